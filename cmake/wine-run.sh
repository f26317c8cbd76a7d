#!/usr/bin/env bash
# ctest's emulator for Windows executables: every run gets a private Wine prefix copied from a
# booted template and a private Xvfb display, and ends its wineserver and display when done.
# ZAVORA_KEEP_PREFIX=1 keeps the prefix for a look afterwards.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../tools/wine/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../tools/wine/checked.sh"
zw_env
tmpl=$(zw_template) || exit 1
prefix=$(mktemp -d /tmp/zavora-prefix.XXXXXX)
cp -a "$tmpl/." "$prefix/"
export WINEPREFIX=$prefix
ZW_XVFB_PID=""

cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  [ -n "$ZW_XVFB_PID" ] && kill "$ZW_XVFB_PID" 2>/dev/null
  if [ "${ZAVORA_KEEP_PREFIX:-0}" = 1 ]; then
    echo "wine-run: prefix kept at $prefix" >&2
  else
    rm -rf "$prefix"
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [ -z "${ZAVORA_USE_DISPLAY:-}" ]; then
  zw_start_xvfb || exit 1
fi
export ZAVORA_TEST_PREFIX=$prefix
zw_wine_checked "$@"
exit $?
