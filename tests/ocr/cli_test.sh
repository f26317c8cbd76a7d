#!/usr/bin/env bash
# ocr_cli end to end on the real models: a two-line band, the same band again, another band,
# an empty band. Checks the TSV columns and the unchanged flags the engine decided.
#   cli_test.sh BANDS_DIR MODELS_DIR COMMAND...   (COMMAND starts ocr_cli, maybe through Wine)
set -u
bands=$1
models=$2
shift 2
cd "$bands" || exit 1
tsv=$(mktemp -p . cli_test.XXXXXX)
trap 'rm -f "$tsv"' EXIT
out=$("$@" --lang chs --threads 2 --models "$models" --tsv "$(basename "$tsv")" \
  chs_04.bmp chs_04.bmp chs_05.bmp empty.bmp) || { echo "ocr_cli failed: $out"; exit 1; }
fail=0
check() { if ! eval "$1"; then echo "FAILED: $2"; fail=1; fi; }
tr -d '\r' < "$tsv" > "$tsv.lf" && mv "$tsv.lf" "$tsv"
check '[ "$(wc -l < "$tsv")" -eq 4 ]' "four TSV lines"
check '[ "$(awk -F"\t" "NF != 4" "$tsv" | wc -l)" -eq 0 ]' "four tab-separated columns"
check '[ "$(cut -f1,2 "$tsv" | tr "\t\n" ":,")" = "chs_04.bmp:0,chs_04.bmp:1,chs_05.bmp:0,empty.bmp:0," ]' \
  "file names and unchanged flags"
first=$(sed -n 1p "$tsv" | cut -f3)
check '[ -n "$first" ] && [ "$first" = "$(sed -n 2p "$tsv" | cut -f3)" ]' "the repeated band keeps its text"
check '[ -z "$(sed -n 4p "$tsv" | cut -f3)" ]' "the empty band has no text"
check 'awk -F"\t" "\$4 + 0 <= 0 { exit 1 }" "$tsv"' "a positive time per file"
check 'grep -q "Init Models Success!" <<<"$out"' "the engine's progress lines on stdout"
check 'grep -q "=====Start detect=====ScaleParam(sw:" <<<"$out"' "the detect progress lines"
check '[ "$(grep -c "^\[ocr_cli\] time: dbNet" <<<"$out")" -eq 4 ]' "a stage line per file"
# ZAVORA_NCNN_PROFILE: per-layer figures on stderr at the end, and the same text read.
prof=$(mktemp -p . cli_prof.XXXXXX)
trap 'rm -f "$tsv" "$prof"' EXIT
pout=$(ZAVORA_NCNN_PROFILE=1 "$@" --lang chs --threads 2 --models "$models" chs_04.bmp chs_04.bmp 2>"$prof") \
  || echo "FAILED: ocr_cli with the profile switch"
pout=${pout//$'\r'/}
tr -d '\r' < "$prof" > "$prof.lf" && mv "$prof.lf" "$prof"
check '[ "$(grep "^\[ocr_cli\] text:" <<<"$pout" | head -n 1)" = "[ocr_cli] text: $first" ]' "the same text while profiling"
# net 0 is the detector (one pass a frame), net 1 the recogniser (one pass per line: two).
check 'awk "/^ncnn profile: 0 [0-9]+ Convolution / { n++; if (\$6 != 2) bad = 1 } END { exit !(n > 0 && !bad) }" "$prof"' \
  "every detector convolution once a frame"
check 'awk "/^ncnn profile: 1 [0-9]+ Convolution / { n++; if (\$6 != 4) bad = 1 } END { exit !(n > 0 && !bad) }" "$prof"' \
  "every recogniser convolution once a line"
check 'grep -q "^ncnn profile by type: 1 InnerProduct " "$prof"' "the totals by layer type"
check '! grep -q "^ncnn profile" <<<"$out"' "no profile without the switch"
[ $fail -eq 0 ] && echo "ocr_cli: all checks passed"
exit $fail
