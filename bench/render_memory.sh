#!/usr/bin/env bash
# --render's memory over the file's length: peak RSS for a 1-, 10- and
# 60-minute file at the default scale 2 and 60 fps, in each container.  The
# files are sparse WAVs (silence that takes no room on disk), so the
# sweep costs little besides the encoding; a container that keeps an index
# of every frame shows it here as RSS growing with the length.  With
# SOURCE=tone the file is a FLAC of two tones and a sweep instead (every
# frame a new picture, the video at its full rate: slower, and what a
# container holds of the pictures themselves shows too).
#   [SOURCE=tone] [CONTAINERS="mp4 mkv webm"] render_memory.sh PATH_TO_KORVANE [CPU] [MINUTES...]
# CPU is a taskset list (default 2); MINUTES default to 1 10 60.
set -euo pipefail
korvane=$(realpath "$1")
cpu=${2:-2}
shift $(($# >= 2 ? 2 : $#))
minutes=("$@")
[ ${#minutes[@]} -gt 0 ] || minutes=(1 10 60)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sparse 16-bit stereo 44.1 kHz WAV of `seconds` of silence.
sparse_wav() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
path, seconds = sys.argv[1], int(sys.argv[2])
rate, channels = 44100, 2
data = rate * seconds * channels * 2
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate,
            rate * channels * 2, channels * 2, 16) + b"data" + struct.pack("<I", data))
    f.truncate(f.tell() + data)
PY
}

source=${SOURCE:-silence}
echo "render_memory: $source, stereo 44.1 kHz, 60 fps, scale 2, pinned to CPU $cpu"
for m in "${minutes[@]}"; do
  if [ "$source" = tone ]; then
    song="$work/song.flac"
    sox -n -r 44100 -c 2 -b 16 "$song" synth $((m * 60)) sine 220 sine 330-1760
  else
    song="$work/song.wav"
    sparse_wav "$song" $((m * 60))
  fi
  for c in ${CONTAINERS:-mp4 mkv webm}; do
    /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cpu" "$korvane" --render="$work/out.$c" "$song"
    read -r wall rss < "$work/time"
    size=$(stat -c %s "$work/out.$c")
    printf "%-5s %3d min  peak RSS %3d MB  wall %7.1f s  file %6.1f MB\n" "$c" "$m" $((rss / 1024)) "$wall" \
      "$(echo "$size / 1048576" | bc -l)"
    rm -f "$work/out.$c"
  done
  rm -f "$song"
done
