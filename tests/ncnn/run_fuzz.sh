#!/bin/sh
# Builds the model-loading fuzzer with clang (ASan + UBSan + libFuzzer) in build-fuzz/ and runs
# it for SECONDS (default 60) on a generated seed corpus. Exits non-zero when it finds a crash.
# Usage: tests/ncnn/run_fuzz.sh [SECONDS]
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/build-fuzz
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DKR_NCNN_FUZZ=ON >/dev/null
cmake --build "$out" --target fuzz_load fuzz_seeds -j8
mkdir -p "$out/corpus" "$out/artifacts"
"$out/tests/ncnn/fuzz_seeds" "$out/corpus"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
"$out/tests/ncnn/fuzz_load" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=4096 \
  -malloc_limit_mb=2200 -timeout=20 -artifact_prefix="$out/artifacts/" "$out/corpus"
