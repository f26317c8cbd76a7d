#!/usr/bin/env bash
# OCR time per frame on rendered subtitle bands: median and p90 of the engine's full detect,
# with one thread and with every core, per language, and where the time goes (stage means).
# Then onnxruntime on the same network inputs, when its npm package can be had.
#   bench/ocr_bench.sh [MODELS_DIR]     (default: resource/models of the checkout)
# Uses the native build (build-native). OCR_BENCH_THREADS (default "1 $(nproc)"),
# OCR_BENCH_LANGS (default all five), OCR_BENCH_REPEATS (default 5) narrow the run. GNU OpenMP
# spins its idle threads: on a loaded machine OMP_WAIT_POLICY=passive changes the many-thread
# figures by an order of magnitude, so run with and without it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
models=${1:-$top/resource/models}
work=$(mktemp -d /tmp/ocr-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake -S "$top" -B "$top/build-native" -G Ninja >/dev/null
cmake --build "$top/build-native" --target ocr_cli >/dev/null
cli=$top/build-native/src/logic/ocr/ocr_cli
/usr/bin/python3 "$top/tests/ocr/bands/render_bands.py" "$work/bands"

repeats=${OCR_BENCH_REPEATS:-5}
for threads in ${OCR_BENCH_THREADS:-1 $(nproc)}; do
  for lang in ${OCR_BENCH_LANGS:-chs eng fre jap kor}; do
    files=()
    for ((r = 0; r < repeats; r++)); do files+=("$work"/bands/"$lang"_*.bmp); done
    "$cli" --lang "$lang" --threads "$threads" --models "$models" "${files[@]}" \
      > "$work/out_${threads}_${lang}.txt"
  done
done
/usr/bin/python3 "$top/bench/summarise.py" "$work"/out_*.txt

if [ "${OCR_BENCH_ORT:-1}" = 1 ]; then
  "$top/bench/ort_bench.sh" "$work" || echo "onnxruntime comparison skipped" >&2
fi
