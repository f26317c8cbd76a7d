#!/bin/bash
# Trains the Russian, Thai and French recognisers from scratch, in parallel, each with THREADS
# threads for the network (default 1) and WORKERS processes rendering lines (default 1), then
# puts the ONNX networks and key lists into tools/train/models, where the build takes them from.
#   tools/train/train_all.sh WORKDIR MINUTES [THREADS [WORKERS]]
# The networks have the committed ones' design: net.py's network with the global context, each
# language's key list, text and styles, checkpoints selected on the validation part. The
# committed ones had more time, in runs that went on from earlier ones (MANIFEST.md lists each
# run, its command and commit). Logs, checkpoints and the CER curves (log.tsv) stay in
# WORKDIR/<lang>; a run goes on from its last checkpoint with train.py --resume.
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 WORKDIR MINUTES [THREADS [WORKERS]]" >&2
  exit 2
fi
WORK=$(mkdir -p "$1" && cd "$1" && pwd)
MINUTES=$2
THREADS=${3:-1}
WORKERS=${4:-1}
HERE=$(cd "$(dirname "$0")" && pwd)

missing=()
for p in $(grep -oP '^\| `\K[a-z0-9.+-]+(?=`)' "$HERE/MANIFEST.md"); do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi

# The OpenMP build of OpenBLAS for the training only; torch sets its own thread count.
export LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/openblas-openmp
export OPENBLAS_NUM_THREADS=1
pids=()
for lang in rus tha fre; do
  mkdir -p "$WORK/$lang"
  /usr/bin/python3 "$HERE/train.py" --lang "$lang" --out "$WORK/$lang" --minutes "$MINUTES" \
    --threads "$THREADS" --workers "$WORKERS" >"$WORK/$lang/train.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
[ $status -eq 0 ] || { echo "a training failed: see $WORK/*/train.log" >&2; exit 1; }
for lang in rus tha fre; do
  cp "$WORK/$lang/$lang.onnx" "$WORK/$lang/${lang}_keys.txt" "$HERE/models/"
done
(cd "$HERE/models" && sha256sum ./*.onnx ./*_keys.txt)
