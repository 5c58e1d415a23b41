#!/usr/bin/env bash
# Runs the README's command lines as written, in a folder laid out as the project's root, with
# only placeholder file names substituted. Each line must still stand in the README as checked.
set -euo pipefail
root=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$build" "$work/build"
mkdir "$work/pictures"
"$build/make_pictures" "$work/pictures" >/dev/null

# Runs `line` from the README in the work folder, with "placeholder=substitute" pairs applied.
run_readme_line() {
  local line=$1
  shift
  grep -qxF "    $line" "$root/README.md" || { echo "the README no longer has the line: $line" >&2; exit 1; }
  local command=$line pair
  for pair in "$@"; do command=${command//${pair%%=*}/${pair#*=}}; done
  echo "README: $command" >&2
  (cd "$work" && eval "$command")
}

# The default sweep with every output (the line above it is the same sweep without them).
run_readme_line "build/filterbench-sweep --json run.json --csv run.csv --chart run.png" >"$work/table.txt"
grep -q "Speed-ups" "$work/table.txt"
test -s "$work/run.csv" && test -s "$work/run.png"
cp "$work/run.json" "$work/this-machine.json" && cp "$work/run.json" "$work/that-machine.json"
run_readme_line "build/filterbench-sweep compare this-machine.json that-machine.json" >"$work/compared.txt"
grep -q "B against A:" "$work/compared.txt"
run_readme_line "build/filterbench-sweep chart run.json -o run.svg"
grep -q "<svg" "$work/run.svg"
run_readme_line "build/filterbench-sweep --picture photo.jpg --units gpu --device all --max-time 30" \
  "photo.jpg=pictures/Slunce.jpg" >"$work/devices.txt"
grep -q "gpu0" "$work/devices.txt"
run_readme_line "cd pictures && printf '3\n3\n' | OPENCV_OPENCL_DEVICE=:CPU: setsid ../build/filterbench" \
  >"$work/comparison.txt"
grep -q "Zrychleni" "$work/comparison.txt"
# The store's worked example, in the test's own data folder: two sweeps kept short, then their
# history and the gate. The gate may find the short sweeps' cells undecided (1) or one slower
# (4); what it must not do is refuse the command line.
quick="--store --max-rounds 2 --max-time 1 --label"
run_readme_line 'build/filterbench-sweep --store --label "before update"' "--store --label=$quick" >/dev/null
run_readme_line 'build/filterbench-sweep --store --label "after update"' "--store --label=$quick" >/dev/null
run_readme_line "build/filterbench-sweep history" >"$work/history.txt"
grep -q "before update" "$work/history.txt" && grep -q "after update" "$work/history.txt"
run_readme_line "build/filterbench-sweep history 3840x2160 gpu0 canny" >"$work/cell.txt"
test "$(grep -c '^@' "$work/cell.txt")" -eq 2
gate=0
run_readme_line 'build/filterbench-sweep compare --baseline "before update" --fail-on-slower' >"$work/gate.txt" || gate=$?
[[ $gate -eq 0 || $gate -eq 1 || $gate -eq 4 ]] || { echo "the gate ended $gate" >&2; exit 1; }
grep -q "B against A:" "$work/gate.txt"
echo "README test: passed"
