#!/usr/bin/env bash
# Runs a Windows test program under Wine with UTF-8 as the ANSI code page (65001), in a private
# prefix. Wine takes UTF-8 for a locale that has no ANSI code page of its own, such as hi_IN;
# the locale is read from LANG when the process starts. No display is started: the programs
# run here open no window.
#   utf8_acp.sh PROGRAM.exe [ARGS...]
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$top/tools/wine/lib.sh"
source "$top/tools/wine/checked.sh"
zw_env
tmpl=$(zw_template) || exit 1
export LANG=hi_IN.UTF-8 LC_ALL=hi_IN.UTF-8 ZAVORA_EXPECT_ACP=65001
prefix=$(mktemp -d /tmp/zavora-prefix.XXXXXX)
cp -a "$tmpl/." "$prefix/"
export WINEPREFIX=$prefix
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$prefix"' EXIT
zw_wine_checked "$@"
