#!/usr/bin/env bash
# The icon theme's pictures are the program's icon, only larger and not
# blurred: the 32-pixel one is res/korvane.ico as ImageMagick reads it
# (colour and transparency), and each larger one is that image with every
# pixel made a k × k square (ImageMagick's -scale by a whole factor).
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

for size in 32 64 128 256; do
  png="$dir/${size}x${size}/apps/korvane.png"
  if [ ! -f "$png" ]; then fail "no $png"; continue; fi
  [ "$(identify -format '%wx%h' "$png")" = "${size}x${size}" ] || fail "$png is not ${size}x${size}"
  convert "$ico" -scale "${size}x${size}" "png32:$work/ref.png"
  same "$work/ref.png" "$png" "${size}x${size}"
  # Nothing half transparent: the edges are as hard as the icon's mask.
  levels=$(convert "$png" -alpha extract -format '%k' info:)
  [ "$levels" -le 2 ] || fail "${size}x${size} has $levels levels of transparency"
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
