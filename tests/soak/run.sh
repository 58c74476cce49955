#!/usr/bin/env bash
# The soak run on a stereo and a mono device at once, FRAMES frames each,
# and their figures one after the other.  Fails when either fails.
#   tests/soak/run.sh PATH_TO_SOAK FRAMES
set -uo pipefail
soak=$1
frames=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$(date +%s.%N)
"$soak" "$frames" 2 >"$work/stereo" 2>&1 &
stereo=$!
"$soak" "$frames" 1 >"$work/mono" 2>&1 &
mono=$!
status=0
wait "$stereo" || status=1
wait "$mono" || status=1
cat "$work/stereo" "$work/mono"
awk -v s="$start" -v e="$(date +%s.%N)" -v n="$((2 * frames))" \
  'BEGIN { printf "soak: %d frames in all, %.1f s of real time (both runs at once)\n", n, e - s }'
exit $status
