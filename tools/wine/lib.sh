# Shared Wine helpers, sourced by cmake/wine-run.sh and run.sh.
# A booted prefix with our registry settings is kept as a template outside the checkout;
# every run copies it (cp -a is ~1 s, a fresh wineboot ~15 s).

ZAVORA_WINE_CACHE=${ZAVORA_WINE_CACHE:-$HOME/.cache/zavora-wine}
_zw_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

zw_env() {
  export WINEDEBUG=${WINEDEBUG:--all}
  export WINEARCH=win64
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
  # ANSI code page 936, as on the users' systems.
  export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
}

# Prints the template prefix path, creating it once (under a lock) when missing.
zw_template() {
  local key tmpl
  key=$(cat "$_zw_dir/prefix.reg.txt" "$_zw_dir/lib.sh" <(wine --version 2>/dev/null) | sha256sum | cut -c1-12)
  tmpl="$ZAVORA_WINE_CACHE/template-$key"
  mkdir -p "$ZAVORA_WINE_CACHE"
  (
    flock 9
    if [ ! -f "$tmpl/.ready" ]; then
      rm -rf "$tmpl.tmp"
      mkdir -p "$tmpl.tmp"
      zw_env
      local reg="$tmpl.tmp/../prefix-$key.reg"
      # regedit reads UTF-16LE with a BOM; that keeps the Chinese font names intact.
      { printf '\xff\xfe'; iconv -f UTF-8 -t UTF-16LE "$_zw_dir/prefix.reg.txt"; } > "$reg"
      WINEPREFIX="$tmpl.tmp" wineboot -i >/dev/null 2>&1
      WINEPREFIX="$tmpl.tmp" wine regedit /S "$(winepath_of "$reg")" >/dev/null 2>&1
      WINEPREFIX="$tmpl.tmp" wineserver -w
      rm -f "$reg"
      touch "$tmpl.tmp/.ready"
      rm -rf "$tmpl"
      mv "$tmpl.tmp" "$tmpl"
    fi
  ) 9>"$ZAVORA_WINE_CACHE/.lock"
  echo "$tmpl"
}

# Wine maps Z: to /, so a Unix path becomes Z:\path.
winepath_of() {
  local p
  p=$(readlink -f "$1")
  echo "Z:${p//\//\\}"
}

# Starts a private Xvfb; sets ZW_XVFB_PID and DISPLAY.
zw_start_xvfb() {
  local fifo dpy
  fifo=$(mktemp -u /tmp/zavora-xvfb.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 7 -screen 0 "${ZW_XVFB_SIZE:-1280x800}x24" -nolisten tcp 7>"$fifo" >/dev/null 2>&1 &
  ZW_XVFB_PID=$!
  read -r -t 20 dpy <"$fifo" || dpy=""
  rm -f "$fifo"
  if [ -z "$dpy" ]; then
    echo "wine-run: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$dpy"
}
