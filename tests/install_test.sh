#!/usr/bin/env bash
# Installs into a temporary prefix and runs the installed programs as a user would: on PATH,
# the codec plugin and the picture generator found where they were installed, the generated
# pictures kept in the user's cache folder.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/usr" >/dev/null
export PATH="$work/usr/bin:$PATH" XDG_CACHE_HOME="$work/cache"
cd "$work"

filterbench --version | grep -qx "filterbench [0-9.]*"
filterbench-sweep --version | grep -qx "filterbench-sweep [0-9.]*"
test -s "$work/usr/share/man/man1/filterbench-sweep.1"
test -s "$work/usr/share/bash-completion/completions/filterbench-sweep"

# The five pictures are made into the cache on first use; one quick cell of each.
filterbench-sweep --units cpu --ops filter2d --min-samples 1 --max-samples 1 --rounds 1 --max-time 0.001 \
  --quiet --json run.json >table.txt
test -s "$work/cache/filterbench/Planeta.jpg"
grep -q '"format_version": 2' run.json
grep -q "7680x4320 Planeta.jpg" table.txt

# The installed interactive program reads a picture through the installed plugin.
cd "$work/cache/filterbench"
printf '1\n1\n' | setsid filterbench >"$work/run.txt"
grep -q "Prumerny cas vypracovani Cannyho detektoru hran" "$work/run.txt" || { cat "$work/run.txt"; exit 1; }
echo "install test: passed"
