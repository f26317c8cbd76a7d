#!/usr/bin/env bash
# Mark-up layout time by text length under Wine (see markup_bench.cpp).
#   bench/markup/run.sh [BUILD_DIR]
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target markup_bench >/dev/null || exit 1
"$top/cmake/wine-run.sh" "$build/bin/markup_bench.exe"
