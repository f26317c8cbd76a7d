#!/usr/bin/env bash
# ocr_cli on the recognisers trained here: bands in fonts the training never saw, with
# sentences it never saw, read through the whole pipeline (detection included); the character
# error rate of each language must stay within its bound, and with a share given, every band
# must read at least that share of its characters (no line lost or cut short).
#   trained_cli_test.sh BANDS_DIR MODELS_DIR BOUNDS COMMAND...
# BOUNDS: "LANG MAX_CER [MIN_SHARE]" entries separated by commas; COMMAND starts ocr_cli, maybe
# through Wine.
set -u
bands=$1
models=$2
IFS=, read -r -a entries <<<"$3"
shift 3
here=$(cd "$(dirname "$0")" && pwd)
cer="$here/../../tools/train/engine_cer.py"
cd "$bands" || exit 1
fail=0
for entry in "${entries[@]}"; do
  read -r lang bound share <<<"$entry"
  tsv=$(mktemp -p . trained.XXXXXX)
  files=$(awk -F'\t' -v l="$lang" '$2 == l { print $1 }' manifest.tsv)
  if [ -z "$files" ]; then echo "FAILED: no $lang bands"; fail=1; continue; fi
  # shellcheck disable=SC2086
  if ! out=$("${@}" --lang "$lang" --threads 2 --models "$models" --tsv "$(basename "$tsv")" $files); then
    echo "FAILED: ocr_cli --lang $lang: $out" | tail -n 5
    fail=1
  elif ! /usr/bin/python3 "$cer" --manifest manifest.tsv --tsv "$tsv" --lang "$lang" \
      --max-cer "$bound" ${share:+--min-share "$share"} --show 3; then
    fail=1
  fi
  rm -f "$tsv"
done
[ $fail -eq 0 ] && echo "trained recognisers: all within their bounds"
exit $fail
