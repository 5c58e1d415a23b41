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

# A generated picture cut short (a generation stopped halfway by an older version) is made
# again rather than measured; an output onto a generated picture is refused before measuring.
pictures="$work/cache/filterbench"
head -c 100000 "$pictures/Dum.jpg" >"$work/cut.jpg" && mv "$work/cut.jpg" "$pictures/Dum.jpg"
filterbench-sweep --units cpu --ops filter2d --min-samples 1 --max-samples 1 --rounds 1 --max-time 0.001 \
  --quiet >/dev/null 2>"$work/remade.txt"
grep -q "making the five pictures" "$work/remade.txt" || { cat "$work/remade.txt"; exit 1; }
test "$(stat -c %s "$pictures/Dum.jpg")" -gt 1000000
cp "$pictures/Slunce.jpg" "$work/slunce-before.jpg"
status=0
filterbench-sweep --units cpu --quiet --csv "$pictures/Slunce.jpg" >/dev/null 2>"$work/clash.txt" || status=$?
test "$status" -eq 2 || { echo "an output onto a generated picture ended $status"; exit 1; }
grep -q "is the input" "$work/clash.txt"
cmp -s "$pictures/Slunce.jpg" "$work/slunce-before.jpg"
! ls -A "$pictures" | grep -q partial

# The installed interactive program reads a picture through the installed plugin.
cd "$work/cache/filterbench"
printf '1\n1\n' | setsid filterbench >"$work/run.txt"
grep -q "Prumerny cas vypracovani Cannyho detektoru hran" "$work/run.txt" || { cat "$work/run.txt"; exit 1; }
echo "install test: passed"
