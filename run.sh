#!/usr/bin/env bash
# Builds the client and starts it under Wine against the local stand-in service, on the user's
# X display, or on a virtual one when there is none. Installs what is missing first.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
jobs=$(( $(nproc) > 12 ? 12 : $(nproc) ))

deps=$(tools/setup.sh | tail -n 1)
cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DKR_DEPS_PREFIX="$deps" >/dev/null
cmake --build build -j "$jobs" --target zavora resources

source tools/wine/lib.sh
zw_env
# A prefix of its own that lives on between runs, so the registry (device id) persists.
export WINEPREFIX=${WINEPREFIX:-$ZAVORA_WINE_CACHE/run-prefix}
if [ ! -d "$WINEPREFIX" ]; then
  cp -a "$(zw_template)/." "$WINEPREFIX/"
fi
ZW_XVFB_PID=""
service_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$ZW_XVFB_PID" ] && kill "$ZW_XVFB_PID" 2>/dev/null
  true
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  zw_start_xvfb
  echo "run: no X display; using the virtual display $DISPLAY" >&2
fi

if [ -z "${ZAVORA_API_BASE:-}" ]; then
  portfile=$(mktemp)
  /usr/bin/python3 tools/service/server.py --port 0 --port-file "$portfile" --quiet \
    >build/service.log 2>&1 &
  service_pid=$!
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
  port=$(cat "$portfile")
  rm -f "$portfile"
  export ZAVORA_API_BASE="http://127.0.0.1:$port/pcapi"
  export ZAVORA_TRANSLATE_URL=${ZAVORA_TRANSLATE_URL:-http://127.0.0.1:$port/api}
  # The stand-in's own test values (tools/service/README.md), not those of a real service.
  export ZAVORA_TRANSLATE_APP_KEY=${ZAVORA_TRANSLATE_APP_KEY:-a1b2c3d4e5f60718}
  export ZAVORA_TRANSLATE_APP_SECRET=${ZAVORA_TRANSLATE_APP_SECRET:-LocalStandInSecretForTests012345}
  echo "run: local stand-in service on port $port" >&2
fi
wine build/bin/zavora.exe
