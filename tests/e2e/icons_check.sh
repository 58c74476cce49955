#!/usr/bin/env bash
# The icon theme's pictures are the program's icon drawn at each size: the
# 32-pixel one is res/korvane.ico as ImageMagick reads it (colour and
# transparency); every one shows the icon's shapes where they are (the
# meter's band green, yellow and red along its arc, the wave's crest, the
# needle, the pivot, the grey rim, the rounded corners left transparent);
# a larger one, averaged down to 32 pixels, is close to the 32-pixel
# picture, and it holds detail finer than that picture's pixels (it is not
# the 32-pixel picture enlarged).
#   icons_check.sh ICON_DIR ICO
set -u
dir=$1
ico="$2[0]"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Colour and alpha separately: compare leaves alpha out when one side lacks it.
same() {  # same A B WHAT
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1) || { fail "$3: $n pixels differ in colour"; return; }
  convert "$1" -alpha extract "$work/a.png"
  convert "$2" -alpha extract "$work/b.png"
  n=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1) || fail "$3: $n pixels differ in transparency"
}

# The pixel of a SIZE picture at (U, V) in the 32-pixel picture's
# coordinates (pixel centres), as "R,G,B,A".
pixel() {  # pixel PNG SIZE U V
  local x y
  x=$(awk -v u="$3" -v n="$2" 'BEGIN { printf "%d", (u + 0.5) * n / 32 }')
  y=$(awk -v v="$4" -v n="$2" 'BEGIN { printf "%d", (v + 0.5) * n / 32 }')
  convert "$1" -crop "1x1+$x+$y" txt:- | sed -n 's/^0,0: (\([0-9,]*\)).*/\1/p'
}

# What must be where, in the 32-pixel picture's coordinates.  The meter
# turns round (15.5, 28); its band spans radii 9 to 12.5.
features=(
  "8.59 19.77 0,255,0,255 the band's green at 130 degrees"
  "17.73 17.48 255,255,0,255 the band's yellow at 78 degrees"
  "23.73 21.09 255,0,0,255 the band's red at 40 degrees"
  "7.83 5.0 0,0,255,255 the wave's first crest"
  "15.5 12.0 0,0,255,255 the wave's trough"
  "15.5 14.3 255,255,255,255 the white between the wave and the band"
  "17.45 24.0 0,0,0,255 the needle"
  "15.5 27.6 0,0,0,255 the pivot"
  "15.5 1.9 128,128,128,255 the rim"
  "0.0 0.0 0,0,0,0 the corner outside the panel"
  "1.3 2.3 0,0,0,0 the panel's rounded corner"
)

small="$dir/32x32/apps/korvane.png"
for size in 32 64 128 256; do
  png="$dir/${size}x${size}/apps/korvane.png"
  if [ ! -f "$png" ]; then fail "no $png"; continue; fi
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
  for feature in "${features[@]}"; do
    read -r u v want what <<< "$feature"
    got=$(pixel "$png" "$size" "$u" "$v")
    [ "$got" = "$want" ] || fail "${size}x${size}: $what at ($u, $v) is ($got), not ($want)"
  done
  if [ "$size" -eq 32 ]; then
    convert "$ico" "png32:$work/ref.png"
    same "$work/ref.png" "$png" "32x32 against the .ico"
    continue
  fi
  # Averaged down, the same picture as at 32 (drawn at pixel centres there,
  # so a fraction of the edge pixels differ by part of their colour).
  convert "$png" -scale 32x32 "png32:$work/down.png"
  rmse=$(compare -metric RMSE "$work/down.png" "$small" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
  awk -v e="$rmse" 'BEGIN { exit !(e < 0.15) }' || fail "${size}x${size} averaged down to 32 is far from the 32-pixel picture (RMSE $rmse)"
  # Finer than the 32-pixel grid: far from its own blocks' averages, which
  # an enlarged 32-pixel picture equals everywhere.
  convert "$png" -scale 32x32 -scale "${size}x${size}" "png32:$work/blocks.png"
  differ=$(compare -metric AE "$work/blocks.png" "$png" null: 2>&1)
  [ "${differ%%.*}" -gt $((size * size / 20)) ] ||
    fail "${size}x${size} is the 32-pixel picture enlarged: only $differ pixels differ from its 32-pixel blocks"
  # Smooth edges: partly transparent pixels along the rounded corners.
  levels=$(convert "$png" -alpha extract -format '%k' info:)
  [ "$levels" -gt 2 ] || fail "${size}x${size} has hard edges only ($levels levels of transparency)"
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
