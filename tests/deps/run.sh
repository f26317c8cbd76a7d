#!/usr/bin/env bash
# Builds the dependency smoke test with the mingw-w64 toolchain and runs it under Wine in a
# private prefix. Usage: tests/deps/run.sh [gtest args...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${DEPS_SMOKE_BUILD:-$root/build/deps-smoke}

prefix=$("$root/tools/deps/build.sh" | tail -n 1)
cmake -S "$root/tests/deps" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DKR_DEPS_PREFIX="$prefix" >/dev/null
cmake --build "$build" -j 8

export WINEPREFIX=/tmp/deps-wine-$$ WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
cd "$build"
wine "$build/deps_smoke.exe" "$@"
