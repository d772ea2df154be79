#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a contact sheet of the rendered artwork for a visual check (ImageMagick).
#   resources/contact-sheet.sh BUILD_DIR [OUT.png]
# Row 1 and 2: every picture over the idle picture, at the window's picture size (207 x 206), on
# the window colour and on white. Row 3: the icons at their real sizes on light and dark panels,
# the tray picture, the close-button picture, and the 256 px icon.
set -euo pipefail
bundle="${1:?usage: $0 BUILD_DIR [OUT.png]}/resources/bundle"
out="${2:-contact-sheet.png}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
idle="$bundle/pictures/no_touch_image.png"

row() {  # row BACKGROUND -> $tmp/row-BACKGROUND.png
  local cells=()
  for p in no_touch_image touch_image left_click_image right_click_image triple_click_image \
           scroll_up_image scroll_down_image; do
    convert -size 256x256 "xc:$1" "$idle" -composite "$bundle/pictures/$p.png" -composite \
            -resize '207x206!' -bordercolor "$1" -border 6 "$tmp/$p.png"
    cells+=("$tmp/$p.png")
  done
  convert "${cells[@]}" +append "$tmp/row-$1.png"
}
row '#edeceb'
row white

panel() {  # panel BACKGROUND -> $tmp/panel-BACKGROUND.png
  convert -size 230x64 "xc:$1" \
    "$bundle/icons/glidewisp-16.png" -geometry +8+24 -composite \
    "$bundle/icons/glidewisp-24.png" -geometry +36+20 -composite \
    "$bundle/icons/glidewisp-32.png" -geometry +72+16 -composite \
    "$bundle/icons/glidewisp-48.png" -geometry +116+8 -composite \
    "$bundle/icons/tray.png" -geometry +176+16 -composite "$tmp/panel-$1.png"
}
panel '#edeceb'
panel '#303030'
convert "$tmp/panel-#edeceb.png" "$tmp/panel-#303030.png" -append -scale 200% "$tmp/panels.png"
convert -size 64x64 'xc:#edeceb' "$bundle/icons/close.png" -gravity center -composite \
        -scale 200% "$tmp/close.png"
convert -size 268x268 'xc:#edeceb' "$bundle/icons/glidewisp-256.png" -gravity center -composite \
        "$tmp/icon.png"
convert "$tmp/panels.png" "$tmp/close.png" "$tmp/icon.png" -background '#edeceb' -gravity center \
        +append "$tmp/row-icons.png"
convert "$tmp/row-#edeceb.png" "$tmp/row-white.png" "$tmp/row-icons.png" -background '#edeceb' \
        -gravity west -append "$out"
echo "$out"
