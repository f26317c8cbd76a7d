#!/usr/bin/env bash
# OCR time per frame on rendered subtitle bands, the native build and the Windows build under
# Wine side by side in one run: median and p90 of the engine's full detect, CPU time per frame,
# with one thread and with every core, per language; then onnxruntime on the same network
# inputs, and one table of the figures the speed work is judged by.
#   bench/ocr_bench.sh [MODELS_DIR]     (default: resource/models of the checkout)
# Builds ocr_cli in build-native and ocr_cli.exe in build (both must be configured, as
# ./test.sh does). OCR_BENCH_THREADS (default "1 $(nproc)"), OCR_BENCH_LANGS (default all
# six), OCR_BENCH_REPEATS (default 3), OCR_BENCH_BUILDS (default "native wine") and
# OCR_BENCH_ORT=0 narrow the run; OCR_BENCH_REGION=WIDTHxHEIGHT (e.g. 1000x480) puts every
# band that fits in the middle of a region of that size, filled with its own edge pixels.
# OCR_BENCH_BEFORE=DIR adds the ocr_cli and ocr_cli.exe found in DIR (copies from an earlier
# build) as the builds native-before and wine-before, each run right beside its current
# counterpart, so that a change is measured in the same conditions.
# The machine's load average is printed with the figures: other work distorts the all-core ones
# most, so compare ratios taken in the same run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
models=${1:-$top/resource/models}
work=$(mktemp -d /tmp/ocr-bench.XXXXXX)
builds=${OCR_BENCH_BUILDS:-native wine}
prefix=""
cleanup() {
  if [ -n "$prefix" ]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$top/tests/ocr/bands/render_bands.py" "$work/bands"
if [ -n "${OCR_BENCH_REGION:-}" ]; then
  /usr/bin/python3 "$top/bench/pad_bands.py" "$work/bands" "$work/region" "$OCR_BENCH_REGION"
  rm -rf "$work/bands"
  mv "$work/region" "$work/bands"
fi
declare -A cli
runs=()
for b in $builds; do
  case $b in
    native)
      cmake --build "$top/build-native" --target ocr_cli >/dev/null
      cli[native]=$top/build-native/src/logic/ocr/ocr_cli ;;
    wine)
      cmake --build "$top/build" --target ocr_cli >/dev/null
      source "$top/tools/wine/lib.sh"
      zw_env
      tmpl=$(zw_template)
      prefix=$(mktemp -d /tmp/ocr-bench-prefix.XXXXXX)
      cp -a "$tmpl/." "$prefix/"
      export WINEPREFIX=$prefix
      unset DISPLAY
      wineserver -p  # one server for every run: a console exe then starts in ~0.1 s
      cli[wine]="wine $top/build/bin/ocr_cli.exe" ;;
  esac
  if [ -n "${OCR_BENCH_BEFORE:-}" ]; then
    case $b in
      native) cli[native-before]=$OCR_BENCH_BEFORE/ocr_cli ;;
      wine) cli[wine-before]="wine $OCR_BENCH_BEFORE/ocr_cli.exe" ;;
    esac
    runs+=("$b-before")
  fi
  runs+=("$b")
done

repeats=${OCR_BENCH_REPEATS:-3}
load=()
for threads in ${OCR_BENCH_THREADS:-1 $(nproc)}; do
  for lang in ${OCR_BENCH_LANGS:-chs cht eng fre jap kor}; do
    for b in "${runs[@]}"; do
      files=()
      for ((r = 0; r < repeats; r++)); do files+=("$work"/bands/"$lang"_*.bmp); done
      load+=("$(cut -d' ' -f1 /proc/loadavg)")
      ${cli[$b]} --lang "$lang" --threads "$threads" --models "$models" "${files[@]}" \
        > "$work/out_${b}_${threads}_${lang}.txt"
    done
  done
done
echo "load average during the runs: ${load[*]} (on $(nproc) cores)"

ort_out=$work/ort.txt
if [ "${OCR_BENCH_ORT:-1}" = 1 ]; then
  ref=$(for b in $builds; do echo "$b"; done | head -n 1)
  "$top/bench/ort_bench.sh" "$work" "$work"/out_"${ref}"_*.txt > "$ort_out" \
    || { echo "onnxruntime comparison skipped" >&2; : > "$ort_out"; }
  cat "$ort_out"
fi
/usr/bin/python3 "$top/bench/summarise.py" --ort "$ort_out" "$work"/out_*.txt
