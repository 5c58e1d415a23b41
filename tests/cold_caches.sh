#!/usr/bin/env bash
# Runs a test as on a machine that has never run OpenCL nor filterbench: a home, PoCL's and
# OpenCV's kernel caches, the pictures' cache and the store's folder in empty folders of its own,
# removed afterwards, so that a first call pays what it pays there and nothing lands in the
# user's home.
set -uo pipefail
caches=$(mktemp -d)
trap 'rm -rf "$caches"' EXIT
mkdir "$caches/home"
export HOME="$caches/home" XDG_CACHE_HOME="$caches" XDG_DATA_HOME="$caches/data" XDG_CONFIG_HOME="$caches/config" \
  POCL_CACHE_DIR="$caches/pocl" OPENCV_OPENCL_CACHE_DIR="$caches/opencv"
"$@"
