#!/usr/bin/env bash
# Builds everything and runs every test. The GPU path runs on PoCL, OpenCL on the processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests
"$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure --timeout 900
