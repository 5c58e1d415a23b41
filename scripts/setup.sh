#!/usr/bin/env bash
# Installs what filterbench needs to build and run on Debian 12 (with --tests, also what its tests
# need: a browser for the HTML pages, a PostgreSQL server for the store's), and nothing when it is
# all there already.
set -euo pipefail

packages=(
  g++ cmake make
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libgtest-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev gnuplot-nox zlib1g-dev libsqlite3-dev libpq-dev
  ocl-icd-libopencl1 ocl-icd-opencl-dev opencl-c-headers pocl-opencl-icd
)
[[ "${1:-}" == "--tests" ]] && packages+=(python3 chromium chromium-driver postgresql)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing with apt-get (a minute or a few, with the downloads): ${missing[*]}" >&2
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
