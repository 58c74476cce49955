#!/usr/bin/env bash
# --render's speed and memory: a 60-second stereo 44.1 kHz FLAC (two tones
# and a sweep, so that every block draws a new picture) rendered at 60 fps
# on one core (taskset -c CPU): .mp4 at scale 1 and 2, lossless FFV1 at
# scale 1 and 2, .mkv H.264 and .webm VP9 at 2.  Prints, per run, the speed
# as a multiple of real time, where the CPU time went (the encoder's stages
# from WINSHIM_BENCH's render-cpu line: the colour conversion, the video
# encoder, the sound's resampling and encoder, and within the last two the
# container's writing; "drawing" is the rest: the program drawing, the
# window system, decoding and resampling the file) and the peak RSS.
#   render_bench.sh PATH_TO_KORVANE [CPU]
set -euo pipefail
korvane=$(realpath "$1")
cpu=${2:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
length=60
sox -n -r 44100 -c 2 -b 16 "$work/song.flac" synth "$length" sine 220 sine 330-1760 remix 1v0.5,2v0.5 1,2 2>/dev/null ||
  sox -n -r 44100 -c 2 -b 16 "$work/song.flac" synth "$length" sine 220 sine 330-1760

run() {
  local label=$1 out=$2
  shift 2
  rm -f "$work/bench.txt"
  WINSHIM_BENCH="$work/bench.txt" /usr/bin/time -f "%e %M" -o "$work/time" \
    taskset -c "$cpu" "$korvane" --render="$work/$out" "$@" "$work/song.flac"
  read -r wall rss < "$work/time"
  awk -v label="$label" -v wall="$wall" -v rss="$rss" -v seconds="$length" '/^render-cpu/ {
      total = $3 / 1e9; convert = $5 / 1e9; video = $7 / 1e9; audio = $9 / 1e9; mux = $11 / 1e9
      drawing = total - convert - video - audio
      printf "%-24s %5.1fx real time  wall %5.2f s  cpu %5.2f s: drawing %4.2f  colour %4.2f  video %4.2f  sound %4.2f (container %4.2f of these two)  peak RSS %d MB\n",
        label, seconds / wall, wall, total, drawing, convert, video, audio, mux, rss / 1024 }' "$work/bench.txt"
}

echo "render_bench: ${length} s stereo 44.1 kHz FLAC, 60 fps, pinned to CPU $cpu"
run "mp4 H.264+AAC scale 1" s1.mp4 --scale=1
run "mp4 H.264+AAC scale 2" s2.mp4
run "mkv FFV1+FLAC scale 1" l1.mkv --lossless --scale=1
run "mkv FFV1+FLAC scale 2" l2.mkv --lossless
run "mkv H.264+FLAC scale 2" s2.mkv
run "webm VP9+Opus scale 2" s2.webm
