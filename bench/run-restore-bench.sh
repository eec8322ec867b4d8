#!/usr/bin/env bash
# Times restoring through the desktop program's results window against the command line,
# on 5,000 small files and on one file of 500 MB:  run-restore-bench.sh [BUILD]
# Makes the volumes in build-bench/restore (as root: make-restore-volumes.sh). Builds a
# Release tree in build-bench-gui unless BUILD names a built tree. ZR_BENCH_RUNS (3)
# sets the rounds.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
build=${1:-$repo/build-bench-gui}
volumes=$repo/build-bench/restore

"$here/make-restore-volumes.sh" "$volumes"
if [[ -z ${1:-} ]]; then
    echo "== building the Release program in ${build#"$repo"/}" >&2
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZR_TESTS=OFF >/dev/null
    ninja -C "$build" -j2 gui-bench zaruredovezu-cli zr_data >/dev/null
fi
for img in small large; do
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ZARUREDOVEZU_DATA=$build/share/zaruredovezu \
        "$build/bin/gui-bench" "$volumes/$img.img" --restore --runs "${ZR_BENCH_RUNS:-3}"
done
