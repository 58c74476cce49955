#!/usr/bin/env bash
# frame_pixels run twice on the headless screen must write the same pixels:
# what make test-wine compares with Windows depends on nothing but the table.
#   frame_pixels_twice.sh FRAME_PIXELS COMPARE_PIXELS WORK_DIR
set -eu
mkdir -p "$3"
for run in first second; do
  FRAME_PIXELS_OUT="$3/$run.bin" WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo "$1" >/dev/null
done
"$2" "$3/first.bin" "$3/second.bin" "the first run" "the second run"
rm -f "$3/first.bin" "$3/second.bin"
