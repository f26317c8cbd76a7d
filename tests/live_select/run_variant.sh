#!/usr/bin/env bash
# Runs a Windows test executable like cmake/wine-run.sh does, on a display of another kind:
#   run_variant.sh [--dpi N] [--size WxH] [--screens "WxH WxH ..."] -- EXE ARGS...
# --dpi sets the prefix copy's LogPixels (the display scale) before anything runs in it;
# --size gives the display another size than 1280x800 (a high-DPI display has more pixels);
# --screens gives Wine several monitors: a Xephyr display with one screen each, joined by
# Xinerama (RANDR off, so Wine takes the Xinerama layout), nested in a private Xvfb.
# The test learns what to expect from ZAVORA_EXPECT_DPI and ZAVORA_EXPECT_MONITORS.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../../tools/wine/checked.sh"
dpi=""
screens=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dpi) dpi=$2; shift 2 ;;
    --size) export ZW_XVFB_SIZE=$2; shift 2 ;;
    --screens) screens=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
zw_env
tmpl=$(zw_template) || exit 1
prefix=$(mktemp -d /tmp/zavora-prefix.XXXXXX)
cp -a "$tmpl/." "$prefix/"
export WINEPREFIX=$prefix
ZW_XVFB_PID=""
xephyr_pid=""

cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  [ -n "$xephyr_pid" ] && kill "$xephyr_pid" 2>/dev/null
  [ -n "$ZW_XVFB_PID" ] && kill "$ZW_XVFB_PID" 2>/dev/null
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ -n "$dpi" ]; then
  # Read by the wineserver at start: set it, then let that server end before the test runs.
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 \
    || { echo "run_variant: setting LogPixels failed" >&2; exit 1; }
  wineserver -w
  export ZAVORA_EXPECT_DPI=$dpi
fi

zw_start_xvfb || exit 1
if [ -n "$screens" ]; then
  command -v Xephyr >/dev/null || { echo "run_variant: Xephyr is missing" >&2; exit 1; }
  args=()
  n=0
  for s in $screens; do args+=(-screen "${s}x24"); n=$((n + 1)); done
  fifo=$(mktemp -u /tmp/zavora-xephyr.XXXXXX)
  mkfifo "$fifo"
  Xephyr -displayfd 8 "${args[@]}" +xinerama -extension RANDR -nolisten tcp -noreset \
    8>"$fifo" >/dev/null 2>&1 &
  xephyr_pid=$!
  read -r -t 20 nested <"$fifo" || nested=""
  rm -f "$fifo"
  [ -n "$nested" ] || { echo "run_variant: Xephyr did not start" >&2; exit 1; }
  export DISPLAY=":$nested"
  export ZAVORA_EXPECT_MONITORS=$n
fi
export ZAVORA_TEST_PREFIX=$prefix
zw_wine_checked "$@"
