#!/bin/bash
# Times the OCR networks on our runtime (under Wine and natively) and on onnxruntime.
#   bench/models/run.sh BUILD_DIR [REPEATS]
# MODELS_BENCH_THREADS (e.g. "1 6"; default one thread and every core) picks the thread counts;
# MODELS_BENCH_BEFORE=DIR adds the runners copied into DIR from an earlier build (ncnn_run and
# ncnn_run.exe), each timed right after its current counterpart.
# Builds the models into BUILD_DIR/resource/models, the native model runner into
# BUILD_DIR/models-runner and, with mingw-w64 and wine present, the Windows one into
# BUILD_DIR/models-runner-win.
set -euo pipefail
BUILD=$(mkdir -p "$1" && cd "$1" && pwd)
REPEATS=${2:-15}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
CACHE=${ZAVORA_MODELS_CACHE:-$HOME/.cache/zavora-models}
ORT_VERSION=1.22.0
ORT="$CACHE/onnxruntime-$ORT_VERSION"

"$ROOT/tools/models/build.sh" "$BUILD/resource/models"
if [ ! -f "$ORT/.complete" ]; then
  rm -rf "$ORT"
  mkdir -p "$ORT"
  npm install --prefix "$ORT" --ignore-scripts --no-audit --no-fund --silent "onnxruntime-node@$ORT_VERSION"
  touch "$ORT/.complete"
fi
cmake -S "$ROOT/tools/models/runner" -B "$BUILD/models-runner" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/models-runner" -j8 >/dev/null
args=(--models "$BUILD/resource/models" --packages "$CACHE/packages"
      --ort "$ORT/node_modules/onnxruntime-node" --work "$BUILD/models-bench"
      --native "$BUILD/models-runner/ncnn_run" --repeats "$REPEATS")
if [ -n "${MODELS_BENCH_THREADS:-}" ]; then
  args+=(--threads "$MODELS_BENCH_THREADS")
fi
if [ -n "${MODELS_BENCH_BEFORE:-}" ]; then
  args+=(--before "$MODELS_BENCH_BEFORE")
fi

cleanup() { :; }
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake -S "$ROOT/tools/models/runner" -B "$BUILD/models-runner-win" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$BUILD/models-runner-win" -j8 >/dev/null
  # A private prefix; its wineserver is ended when the bench ends.
  export WINEPREFIX="$BUILD/models-bench-wineprefix" WINEDEBUG=-all WINEARCH=win64 \
    WINEDLLOVERRIDES=winemenubuilder.exe=d
  if [ ! -f "$WINEPREFIX/.booted" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.booted"
  fi
  cleanup() { wineserver -k 2>/dev/null || true; }
  args+=(--wine "$BUILD/models-runner-win/ncnn_run.exe")
fi
trap cleanup EXIT
/usr/bin/python3 "$HERE/bench.py" "${args[@]}"
