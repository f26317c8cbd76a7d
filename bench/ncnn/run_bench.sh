#!/bin/sh
# Builds the runtime natively (build-native/) and times a few convolution shapes.
# Usage: bench/ncnn/run_bench.sh [max-threads] [sse2]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
cmake -S "$root" -B "$root/build-native" -G Ninja >/dev/null
cmake --build "$root/build-native" --target ncnn -j8 >/dev/null
g++ -O2 -std=c++17 -fopenmp -I"$root/src/compat/ncnn" "$root/bench/ncnn/conv_bench.cpp" \
  "$root/build-native/src/compat/ncnn/libncnn.a" -o "$root/build-native/ncnn_conv_bench"
"$root/build-native/ncnn_conv_bench" "${1:-8}" ${2:-}
