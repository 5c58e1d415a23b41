#!/usr/bin/env bash
# Builds filterbench, makes its five pictures once and starts it in their folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh"

pictures="$root/pictures"
mkdir -p "$pictures"
for name in Slunce Hotel Zatisi Dum Planeta; do
  if [[ ! -s "$pictures/$name.jpg" ]]; then
    "$root/build/make_pictures" "$pictures"
    break
  fi
done

# Without an OpenCL graphics processor, run the GPU path on the processor's OpenCL device
# (PoCL) rather than leave choices 2 and 3 unusable; the program itself never falls back.
if [[ -z "${OPENCV_OPENCL_DEVICE+set}" ]] && ! "$root/build/has_opencl_gpu" >/dev/null; then
  export OPENCV_OPENCL_DEVICE=:CPU:
  echo "Graficky procesor s OpenCL nenalezen: volby GPU pobezi na OpenCL zarizeni procesoru (PoCL)."
  # The first screen clears the terminal; leave a moment to read the line.
  [[ -t 1 ]] && sleep 2
fi

cd "$pictures"
exec "$root/build/filterbench"
