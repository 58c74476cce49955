#!/usr/bin/env bash
# The README's pictures: every docs/pictures/NAME.script is played by
# build/korvane on the headless screen in virtual time with the demo signal,
# and the screen it shoots (`shot screen.png`) is cut to the script's
# `# crop WxH+X+Y` line and written as NAME.png.  Headless, virtual time and
# the demo signal make every run draw the same pixels.
#
# A docs/pictures/NAME.render is a frame of a video that --render makes: its
# `# sound SOX-SYNTH-ARGUMENTS` line is made into a stereo 44.1 kHz FLAC with
# sox, rendered with its `# options ...` (the ending of `# video NAME.EXT`
# chooses the container), and its `# frame N` decoded with ffmpeg into
# NAME.png.  The same sound, options and encoder settings give the same
# bytes, and so the same frame.
#
#   pictures.sh KORVANE OUTDIR           make the pictures into OUTDIR
#   pictures.sh --check KORVANE          make them afresh and compare them,
#                                        pixel for pixel, with the checked-in
#                                        docs/pictures/*.png
set -euo pipefail
shopt -s nullglob

check=0
if [ "${1:-}" = "--check" ]; then check=1; shift; fi
korvane=$(realpath "$1")
here=$(cd "$(dirname "$0")/.." && pwd)
pictures="$here/docs/pictures"

work=$(mktemp -d /tmp/korvane-pictures.XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ "$check" -eq 1 ]; then out="$work/made"; else out=$(realpath -m "$2"); fi
mkdir -p "$out"

for script in "$pictures"/*.script; do
  name=$(basename "$script" .script)
  crop=$(sed -n 's/^# crop \([0-9]*x[0-9]*+[0-9]*+[0-9]*\)$/\1/p' "$script")
  if [ -z "$crop" ]; then echo "$script: no '# crop WxH+X+Y' line" >&2; exit 1; fi
  rm -f "$work/screen.png"
  # Only the settings a picture needs: none of the caller's WINSHIM_* count.
  (cd "$work" && env -u WINSHIM_TRACE -u WINSHIM_TRACE_FILE -u WINSHIM_FAULTS -u WINSHIM_WAVEIN_CAPS \
      -u WINSHIM_SCALE WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$script" "$korvane")
  if [ ! -s "$work/screen.png" ]; then echo "$script: no 'shot screen.png'" >&2; exit 1; fi
  convert "$work/screen.png" -crop "$crop" +repage -strip "$out/$name.png"
done

for recipe in "$pictures"/*.render; do
  name=$(basename "$recipe" .render)
  field() { sed -n "s/^# $1 \(.*\)\$/\1/p" "$recipe"; }
  sound=$(field sound) options=$(field options) video=$(field video) frame=$(field frame)
  if [ -z "$sound" ] || [ -z "$video" ] || [ -z "$frame" ]; then
    echo "$recipe: needs '# sound ...', '# video NAME.EXT' and '# frame N' lines" >&2; exit 1
  fi
  rm -f "$work/sound.flac" "$work/$video"
  # shellcheck disable=SC2086 # the lines are word lists
  sox -D -n -r 44100 -c 2 -b 16 "$work/sound.flac" synth $sound  # -D: no dither, whose noise is random
  # shellcheck disable=SC2086
  (cd "$work" && env -u WINSHIM_TRACE -u WINSHIM_TRACE_FILE -u WINSHIM_FAULTS -u WINSHIM_WAVEIN_CAPS \
      -u WINSHIM_SCALE "$korvane" --render="$work/$video" $options "$work/sound.flac")
  ffmpeg -v error -y -i "$work/$video" -vf "select=eq(n\,$frame)" -frames:v 1 "$work/frame.png"
  convert "$work/frame.png" -strip "$out/$name.png"
done

[ "$check" -eq 1 ] || exit 0

failures=0
for made in "$out"/*.png; do
  name=$(basename "$made")
  if [ ! -f "$pictures/$name" ]; then
    echo "FAIL: docs/pictures/$name is not checked in (make pictures)"; failures=$((failures + 1)); continue
  fi
  if ! differ=$(compare -metric AE "$pictures/$name" "$made" null: 2>&1); then
    echo "FAIL: docs/pictures/$name differs from what make pictures makes now ($differ pixels)"
    failures=$((failures + 1))
  fi
done
for kept in "$pictures"/*.png; do
  [ -f "$out/$(basename "$kept")" ] || { echo "FAIL: docs/pictures/$(basename "$kept") has no script or recipe"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "every picture is current"
[ "$failures" -eq 0 ]
