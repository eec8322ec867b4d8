#!/usr/bin/env bash
# Builds and runs every test: once normally (and a device read through UDisks2 as an
# unprivileged user, with the real daemons, and the damaged-volume test on that build's
# command line), once under AddressSanitizer and UndefinedBehaviorSanitizer, the unit tests
# once more built with clang, the Windows build's tests under Wine, then a short fuzz run.
# Warnings are errors in every build. Needs root
# (FUSE test volumes).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    ninja -C "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== normal build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_WERROR=ON
echo "== a device read as nobody through UDisks2 and polkit (real daemons)"
bash tests/udisks/udisks-test.sh build
echo "== damaged volumes"
damaged_dir=$(mktemp -d)
python3 tests/damaged/damaged_volumes.py build/bin/zaruredovezu-cli "$damaged_dir"
rm -rf "$damaged_dir"
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DZR_SANITIZE=ON -DZR_WERROR=ON
# Everything is compiled, so clang's warnings count; the window and real-volume tests
# already ran above and would double the time, so only the unit tests (ctest label unit,
# tests/CMakeLists.txt) run again. Clang warns before it optimises: without optimisation
# and debug information it builds faster.
echo "== clang build"
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 \
    -DCMAKE_CXX_COMPILER=clang++ -DZR_WERROR=ON >/dev/null
ninja -C build-clang -j "$jobs"
(cd build-clang && ctest -L unit --no-tests=error --output-on-failure -j "$jobs")
echo "== Windows build (mingw-w64), tests under Wine"
ZR_LINUX_CLI="$PWD/build/bin/zaruredovezu-cli" bash scripts/build-windows.sh --test
if [ -f scripts/fuzz.sh ] && [ "${ZR_SKIP_FUZZ:-0}" != 1 ]; then
    echo "== fuzz (short run)"
    bash scripts/fuzz.sh "${ZR_FUZZ_SECONDS:-30}"
fi
