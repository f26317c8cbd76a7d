#!/bin/bash
# The engine's real pipeline (ocr_cli, detection included) on held-out subtitle bands: natural
# sentences from the packages' translations in fonts no training step saw. Prints the CER per
# language and per style, and the worst bands.
#   tools/train/evaluate.sh OCR_CLI MODELS_DIR WORKDIR [COUNT]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 OCR_CLI MODELS_DIR WORKDIR [COUNT]" >&2
  exit 2
fi
CLI=$(realpath "$1")
MODELS=$(realpath "$2")
WORK=$3
COUNT=${4:-150}
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK"
for lang in rus tha fre; do
  /usr/bin/python3 "$HERE/bands.py" --lang "$lang" --out "$WORK" --count "$COUNT" --seed 7
done
cd "$WORK"
for lang in rus tha fre; do
  "$CLI" --lang "$lang" --threads 2 --models "$MODELS" --tsv "$lang.tsv" \
    $(awk -F'\t' -v l="$lang" '$2 == l { print $1 }' manifest.tsv) >/dev/null
  /usr/bin/python3 "$HERE/engine_cer.py" --manifest manifest.tsv --tsv "$lang.tsv" --lang "$lang" --show 5
done
