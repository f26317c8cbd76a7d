#!/bin/bash
# Conformance of the built OCR models: our networks against onnxruntime on the originals.
#   tools/models/conformance/run.sh BUILD_DIR [RUNNER | --reference]
# Uses BUILD_DIR/resource/models (built here when missing or stale). Our side is the model
# runner of tools/models/runner, built natively from our runtime into BUILD_DIR/models-runner
# (or the RUNNER given), or with --reference the numpy reference interpreter of the converter.
# Exits non-zero on any mismatch.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [RUNNER]" >&2
  exit 2
fi
BUILD=$(mkdir -p "$1" && cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../../.." && pwd)
CACHE=${ZAVORA_MODELS_CACHE:-$HOME/.cache/zavora-models}
ORT_VERSION=1.22.0

# Rendered test lines need Pillow and the fonts.
for p in python3-pil libraqm0 fonts-dejavu-core fonts-noto-cjk fonts-thai-tlwg-ttf; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y python3-pil libraqm0 fonts-dejavu-core \
      fonts-noto-cjk fonts-thai-tlwg-ttf
    break
  fi
done
# The tool's own tests first: they need no package.
/usr/bin/python3 -m unittest discover -s "$ROOT/tests/models"
"$ROOT/tools/models/build.sh" "$BUILD/resource/models"

# onnxruntime-node ships its CPU binaries in the package; its install script only fetches
# GPU extras, so it is skipped.
ORT="$CACHE/onnxruntime-$ORT_VERSION"
if [ ! -f "$ORT/.complete" ]; then
  rm -rf "$ORT"
  mkdir -p "$ORT"
  npm install --prefix "$ORT" --ignore-scripts --no-audit --no-fund --silent "onnxruntime-node@$ORT_VERSION"
  touch "$ORT/.complete"
fi

args=(--source-root "$ROOT" --packages "$CACHE/packages" --models "$BUILD/resource/models"
      --ort "$ORT/node_modules/onnxruntime-node" --work "$BUILD/models-conformance")
if [ $# -eq 2 ] && [ "$2" = --reference ]; then
  :
elif [ $# -eq 2 ]; then
  args+=(--runner "$2")
else
  cmake -S "$ROOT/tools/models/runner" -B "$BUILD/models-runner" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD/models-runner" -j8 >/dev/null
  args+=(--runner "$BUILD/models-runner/ncnn_run")
fi
exec /usr/bin/python3 "$HERE/compare.py" "${args[@]}"
