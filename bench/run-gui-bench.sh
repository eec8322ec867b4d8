#!/usr/bin/env bash
# Times a scan through the desktop program's controller and results window against
# the command line's scan of the same image, then checks a synthetic list of a million
# rows:  run-gui-bench.sh [IMG]
# IMG defaults to build-bench/bench-volume.img (bench/make-bench-volume.sh builds it,
# as root). Builds a Release tree in build-bench-gui. ZR_BENCH_RUNS (3)
# sets the rounds, ZR_BENCH_ROWS (1000000) the synthetic rows.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$repo/build-bench-gui
img=${1:-$repo/build-bench/bench-volume.img}

if [[ ! -f $img ]]; then
    echo "== making the volume" >&2
    mkdir -p "$(dirname "$img")"
    "$here/make-bench-volume.sh" "$img"
fi

echo "== building the Release program in ${build#"$repo"/}" >&2
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_TESTS=OFF >/dev/null
ninja -C "$build" -j2 gui-bench zaruredovezu-cli zr_data >/dev/null

QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ZARUREDOVEZU_DATA=$build/share/zaruredovezu \
    "$build/bin/gui-bench" "$img" --runs "${ZR_BENCH_RUNS:-3}" --rows "${ZR_BENCH_ROWS:-1000000}"
