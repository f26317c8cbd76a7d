#!/bin/bash
# The engine's real pipeline (ocr_cli, detection included) on the test bands: natural sentences
# of the test half in the test fonts, which neither training nor checkpoint selection saw; and,
# for French, a harder set of the same part (elisions with both apostrophes, lines beginning with
# a capital I, small serif page text on busy backgrounds). Prints the CER per language and per
# style, and the worst bands.
#   tools/train/evaluate.sh OCR_CLI MODELS_DIR WORKDIR [COUNT [PART]]
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 OCR_CLI MODELS_DIR WORKDIR [COUNT [PART]]" >&2
  exit 2
fi
CLI=$(realpath "$1")
MODELS=$(realpath "$2")
WORK=$3
COUNT=${4:-150}
PART=${5:-test}
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/bands" "$WORK/fre-hard"
for lang in rus tha fre; do
  /usr/bin/python3 "$HERE/bands.py" --lang "$lang" --out "$WORK/bands" --count "$COUNT" --seed 7 \
    --part "$PART"
done
/usr/bin/python3 "$HERE/bands.py" --lang fre --out "$WORK/fre-hard" --count "$COUNT" --seed 11 \
  --part "$PART" --hard
read_set() {  # DIR LANG
  (cd "$1" &&
    "$CLI" --lang "$2" --threads 2 --models "$MODELS" --tsv "$2.tsv" \
      $(awk -F'\t' -v l="$2" '$2 == l { print $1 }' manifest.tsv) >/dev/null &&
    /usr/bin/python3 "$HERE/engine_cer.py" --manifest manifest.tsv --tsv "$2.tsv" --lang "$2" --show 5)
}
for lang in rus tha fre; do
  read_set "$WORK/bands" "$lang"
done
echo "French, harder set:"
read_set "$WORK/fre-hard" fre
