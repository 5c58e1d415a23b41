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
test -s "$work/usr/share/man/man1/filterbench-sweep.1.gz"
test -s "$work/usr/share/doc/filterbench/copyright"
test -s "$work/usr/share/bash-completion/completions/filterbench-sweep"

# The five pictures are made into the cache on first use; one quick cell of each.
filterbench-sweep --units cpu --ops filter2d --min-samples 1 --max-samples 1 --rounds 1 --max-time 0.02 \
  --quiet --json run.json >table.txt
test -s "$work/cache/filterbench/Planeta.jpg"
grep -q '"format_version": 2' run.json
grep -q "7680x4320 Planeta.jpg" table.txt

# A generated picture cut short (a generation stopped halfway by an older version) is made
# again rather than measured; an output onto a generated picture is refused before measuring.
pictures="$work/cache/filterbench"
head -c 100000 "$pictures/Dum.jpg" >"$work/cut.jpg" && mv "$work/cut.jpg" "$pictures/Dum.jpg"
filterbench-sweep --units cpu --ops filter2d --min-samples 1 --max-samples 1 --rounds 1 --max-time 0.02 \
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

# A picture of a size left there by something else, of another size or no picture at all, is
# made again as its name says rather than measured as that size.
cp "$pictures/Slunce.jpg" "$pictures/size-40x40.jpg"
echo "no picture" >"$pictures/size-48x40.jpg"
filterbench-sweep --sizes 40x40,48x40 --units cpu --ops filter2d --min-samples 1 --max-samples 1 --rounds 1 \
  --max-time 0.02 --quiet --json sized.json >/dev/null 2>"$work/sized.txt" || { cat "$work/sized.txt"; exit 1; }
grep -q '"size": "40x40"' sized.json && grep -q '"size": "48x40"' sized.json || { cat sized.json; exit 1; }
! grep -q '"size": "512x512"' sized.json

# Started outside the pictures' folder, the installed program says where they are and what makes them.
mkdir "$work/elsewhere"
status=0
(cd "$work/elsewhere" && printf '1\n1\n' | setsid filterbench >/dev/null 2>"$work/elsewhere.txt") || status=$?
test "$status" -eq 1
grep -q "$pictures" "$work/elsewhere.txt" || { cat "$work/elsewhere.txt"; exit 1; }
grep -q "libexec/filterbench/make_pictures" "$work/elsewhere.txt"

# Completion offers a subcommand's options after its file, and --help of the generator answers.
source "$work/usr/share/bash-completion/completions/filterbench-sweep"
COMP_WORDS=(filterbench-sweep chart run.json "") COMP_CWORD=3
_filterbench_sweep
[[ " ${COMPREPLY[*]} " == *" -o "* ]] || { echo "no -o after chart FILE: ${COMPREPLY[*]}"; exit 1; }
"$work/usr/libexec/filterbench/make_pictures" --help | grep -q "usage: make_pictures FOLDER"

# The installed interactive program reads a picture through the installed plugin.
cd "$work/cache/filterbench"
printf '1\n1\n' | setsid filterbench >"$work/run.txt"
grep -q "Prumerny cas vypracovani Cannyho detektoru hran" "$work/run.txt" || { cat "$work/run.txt"; exit 1; }
# The .deb, where CPack can build one (dpkg-dev), holds the copyright, the changelog and
# compressed man pages; Debian's lintian, where installed, finds no error in it.
if command -v dpkg-shlibdeps >/dev/null; then
  (cd "$build" && cpack -B "$work/deb" >"$work/cpack.txt" 2>&1) || { cat "$work/cpack.txt"; exit 1; }
  package=$(ls "$work"/deb/filterbench_*.deb)
  dpkg-deb -c "$package" >"$work/contents.txt"
  for file in doc/filterbench/copyright doc/filterbench/changelog.gz man1/filterbench.1.gz man1/filterbench-sweep.1.gz; do
    grep -q "$file" "$work/contents.txt" || { echo "the package lacks $file"; exit 1; }
  done
  if command -v lintian >/dev/null; then
    ! lintian "$package" 2>/dev/null | grep "^E:" || { echo "lintian found errors"; exit 1; }
  fi
fi
echo "install test: passed"
