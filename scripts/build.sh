#!/usr/bin/env bash
# Configures and builds filterbench, its tools and its tests into build/, a line per step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
echo "Configuring the build in $root/build ..."
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "Building (the first time about two minutes on two cores) ..."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
set +e
cmake --build "$root/build" -j "$(nproc)" 2>&1 | tee "$log" | { grep --line-buffered -E '^\[ *[0-9]+%\] (Building|Linking)' || true; }
status=${PIPESTATUS[0]}
set -e
if [[ $status -ne 0 ]]; then
  cat "$log" >&2
  exit "$status"
fi
