#!/usr/bin/env bash
# Draws the skins' images (small PNGs, committed under resource/) with ImageMagick. Rerun after
# changing a colour below; the palette is the one the skins use:
#   caption #2B3A55, accent #3D7EFF (hot #5A92FF, pushed #2F66D6), danger #E5484D,
#   text #1F2A37, muted #6B7685, border #D9DEE7, panel #F4F6FA.
set -euo pipefail
out=$(cd "$(dirname "$0")/../.." && pwd)/resource
font=$(fc-match -f '%{file}' 'Noto Sans CJK SC:style=Bold')
mkdir -p "$out/common" "$out/main/lang" "$out/login"
im() { convert -size "$1" xc:none "${@:2}"; }

# Caption buttons, 28x28: a white glyph, on a tinted round square when hot.
glyph_close="-stroke white -strokewidth 2 -draw 'line 9,9 19,19' -draw 'line 19,9 9,19'"
glyph_min="-stroke white -strokewidth 2 -draw 'line 9,14 19,14'"
for name in close min; do
  eval "glyph=\$glyph_$name"
  eval "im 28x28 $glyph -strip PNG32:$out/common/${name}_normal.png"
done
eval "im 28x28 -fill '#E5484D' -draw 'roundrectangle 2,2 25,25 5,5' $glyph_close -strip PNG32:$out/common/close_hot.png"
eval "im 28x28 -fill '#FFFFFF33' -draw 'roundrectangle 2,2 25,25 5,5' $glyph_min -strip PNG32:$out/common/min_hot.png"

# The mark beside every title, 20x20: an accent tile with a white Z.
im 20x20 -fill '#3D7EFF' -draw 'roundrectangle 0,0 19,19 5,5' \
  -fill none -stroke white -strokewidth 2 -draw 'polyline 5,5 15,5 5,15 15,15' \
  -strip "PNG32:$out/common/logo.png"

# Check box of the agreement, 16x16.
im 16x16 -fill white -stroke '#9AA4B2' -strokewidth 1 -draw 'roundrectangle 1,1 14,14 3,3' \
  -strip "PNG32:$out/common/check_normal.png"
im 16x16 -fill '#3D7EFF' -stroke '#3D7EFF' -strokewidth 1 -draw 'roundrectangle 1,1 14,14 3,3' \
  -fill none -stroke white -strokewidth 2 -draw 'polyline 4,8 7,11 12,5' \
  -strip "PNG32:$out/common/check_selected.png"

# QR sign-in buttons, 36x36 discs.
im 36x36 -fill '#2DC100' -draw 'circle 18,18 18,1' -fill white \
  -draw 'ellipse 15,16 8,6 0,360' -draw 'ellipse 23,21 7,5 0,360' \
  -fill '#2DC100' -draw 'circle 12,15 12,14' -draw 'circle 18,15 18,14' \
  -strip "PNG32:$out/login/wechat.png"
im 36x36 -fill '#12B7F5' -draw 'circle 18,18 18,1' -fill white \
  -draw 'ellipse 18,17 7,9 0,360' -fill '#12B7F5' -draw 'circle 15,14 15,13' \
  -draw 'circle 21,14 21,13' -fill '#FFC93C' -draw 'ellipse 18,26 8,2 0,360' \
  -strip "PNG32:$out/login/qq.png"

# Language badges, 24x16: the language's short name on the accent colour.
badge() { # file, text
  im 24x16 -fill '#3D7EFF' -draw 'roundrectangle 0,0 23,15 3,3' -fill white -font "$font" \
    -pointsize 10 -gravity center -annotate +0+0 "$2" -strip "PNG32:$out/main/lang/$1.png"
}
badge chs 简; badge cht 繁; badge eng EN; badge fre FR; badge jap 日
badge kor 한; badge por PT; badge rus RU; badge spa ES; badge tha TH

# The settings window's mark, 40x40, and the profile's avatar, 48x48.
im 40x40 -fill '#3D7EFF' -draw 'roundrectangle 0,0 39,39 9,9' \
  -fill none -stroke white -strokewidth 4 -draw 'polyline 11,11 29,11 11,29 29,29' \
  -strip "PNG32:$out/main/logo_big.png"
im 48x48 -fill '#E8F0FE' -draw 'circle 24,24 24,1' -fill '#3D7EFF' -draw 'circle 24,19 24,11' \
  -draw 'ellipse 24,40 14,10 180,360' -strip "PNG32:$out/main/avatar.png"

# Frame of a shortcut button that waits for a combination, 9x9 (drawn as a nine-patch).
im 9x9 -fill none -stroke '#3D7EFF' -strokewidth 2 -draw 'rectangle 1,1 7,7' \
  -strip "PNG32:$out/main/focus_frame.png"
