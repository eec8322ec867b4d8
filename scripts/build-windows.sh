#!/usr/bin/env bash
# Cross-builds the engine, the platform layer, the file-type lookup and zaruredovezu-cli.exe
# for 64-bit Windows with mingw-w64 into build-windows/bin. Installs what it needs; can be
# run again at any time.
#   scripts/build-windows.sh           build
#   scripts/build-windows.sh --test    build, then run the tests under Wine
# Environment: ZR_LINUX_CLI (a Linux zaruredovezu-cli to compare the Windows one with;
# default build/bin/zaruredovezu-cli when it exists), ZR_JOBS (build jobs).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-windows"
run_tests=0
case "${1:-}" in
    --test) run_tests=1 ;;
    "") ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

# The posix thread model: std::thread and std::mutex need it. GoogleTest comes as sources;
# zlib as the mingw build of it.
PKGS=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 cmake ninja-build googletest gzip)
missing=()
for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "build-windows: need root to install: ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

linux_cli="${ZR_LINUX_CLI:-$ROOT/build/bin/zaruredovezu-cli}"
[ -x "$linux_cli" ] || linux_cli=""
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_GUI=OFF -DZR_WERROR=ON -DZR_LINUX_CLI="$linux_cli" \
    "${launcher[@]}" >/dev/null
ninja -C "$BUILD" -j "${ZR_JOBS:-$(nproc)}"
echo "build-windows: $BUILD/bin/zaruredovezu-cli.exe"
[ "$run_tests" = 1 ] || exit 0

# Wine without a display, in a prefix of its own that goes away afterwards.
prefix="$(mktemp -d)"
cleanup() {
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64 DISPLAY=
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1
(cd "$BUILD" && ctest --output-on-failure -j "${ZR_JOBS:-$(nproc)}")
