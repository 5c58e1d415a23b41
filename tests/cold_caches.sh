#!/usr/bin/env bash
# Runs a test as on a machine that has never run OpenCL: PoCL's and OpenCV's kernel caches in
# empty folders of its own, removed afterwards, so that a first call pays what it pays there.
set -uo pipefail
caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
export XDG_CACHE_HOME="$caches" POCL_CACHE_DIR="$caches/pocl" OPENCV_OPENCL_CACHE_DIR="$caches/opencv"
"$@"
