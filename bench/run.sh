#!/usr/bin/env bash
# Benchmarks filterbench itself: fidelity of its averages, overhead, memory and start-up, and
# filterbench-sweep against the same references, with how well its figures hold on a re-run.
# Writes a Markdown table to standard output and to bench/RESULTS.md. Takes about 90 minutes;
# `bench/run.sh --only sweep` measures the sweep's sections alone (about half an hour), `--only
# history` the store's (about twenty minutes, eight of them real sweeps), `--only drift` whether
# figures and verdicts hold between sweeps and in A/B runs (bench/DRIFT.md, 55 to 120 minutes),
# `--only scan` where the device wins across kernel sizes and Canny settings (bench/SCANS.md,
# about 40 minutes), `--only store` the store on SQLite and on a PostgreSQL server of its own
# (bench/STORE.md, about 25 minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
echo "bench/run.sh: rebuilds build/ with the benchmark programs (FILTERBENCH_BENCH=ON), then rewrites" \
     "bench/RESULTS.md, docs/sweep.json and docs/sweep-chart.png (tracked files: commit or discard them after)." >&2
"$root/scripts/setup.sh"
command -v python3 >/dev/null || { sudo=(); [[ $(id -u) -eq 0 ]] || sudo=(sudo); "${sudo[@]}" apt-get install -y -qq python3 >/dev/null; }
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DFILTERBENCH_BENCH=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" >/dev/null
mkdir -p "$root/pictures"
[[ -s "$root/pictures/Planeta.jpg" ]] || "$root/build/make_pictures" "$root/pictures"
if [[ -z "${OPENCV_OPENCL_DEVICE+set}" ]] && ! "$root/build/has_opencl_gpu" >/dev/null; then
  export OPENCV_OPENCL_DEVICE=:CPU:
fi
if [[ "${1:-}" == "--only" && "${2:-}" == "drift" ]]; then
  exec python3 "$root/bench/drift.py" "$root"
fi
if [[ "${1:-}" == "--only" && "${2:-}" == "scan" ]]; then
  exec python3 "$root/bench/scan.py" "$root"
fi
if [[ "${1:-}" == "--only" && "${2:-}" == "store" ]]; then
  "$root/scripts/setup.sh" --tests
  exec python3 "$root/bench/store.py" "$root"
fi
exec python3 "$root/bench/measure.py" "$root" "$@"
