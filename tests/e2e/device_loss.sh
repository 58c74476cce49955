#!/usr/bin/env bash
# A sound server that dies while Korvane records from it: the program, on a
# real window of a private X server and in real time, records the sine
# source of a private sound server of this test's own through `default`
# (PulseAudio; with KORVANE_AUDIO_SERVER=pipewire a PipeWire stack, whose
# PulseAudio service is what dies); the server is killed;
# from then on every re-queueing fails with MMSYSERR_NODRIVER and the program
# says so, one message box at a time, while its menu and dialogs still work
# and Exit ends it with status 0.  Nothing may spin meanwhile.
#   device_loss.sh PATH_TO_KORVANE
# Skips (status 77) without xvfb-run or the server's programs.
set -u
korvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 77; }
server=${KORVANE_AUDIO_SERVER:-pulseaudio}
case "$server" in
  pulseaudio) scripts="$here/../pulse"; need=pulseaudio ;;
  pipewire) scripts="$here/../pipewire"; need=pipewire-pulse ;;
  *) echo "SKIP: device loss is watched through the PulseAudio protocol, which $server lacks"; exit 77 ;;
esac
command -v "$need" >/dev/null || { echo "SKIP: no $need"; exit 77; }

work=$(mktemp -d /tmp/korvane-loss.XXXXXX)
pulse="$work/pulse"
cleanup() { "$scripts/stop.sh" "$pulse" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
# A server of this test's own, whatever else runs: this one is killed.
env=$("$scripts/start.sh" "$pulse") || { echo "FAIL: no private sound server"; exit 1; }
eval "$env"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The daemon dies once recording has begun; SDL notices within about 2 s.
# By 6 s a box is up; it and the next are answered, the device dialog is
# opened over the third, and Exit is chosen from the main window's menu
# with a box open.
cat > "$work/script" <<SCRIPT
wait 6000
key Enter
wait 300
key Enter
wait 300
menu Help/Device Information
wait 300
key Enter
wait 300
menu Exit/Exit
SCRIPT

(
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=default WINSHIM_SCRIPT="$work/script" \
    WINSHIM_TRACE=user,winmm WINSHIM_TRACE_FILE="$work/trace" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$korvane" >"$work/stdout" 2>"$work/stderr"
  echo $? > "$work/status"
  times > "$work/times"
) &
runner=$!
# Killed once the program records (its trace is written out within 100 ms),
# however long the X server and the program take to start.
for _ in $(seq 200); do
  grep -q '^waveInStart(hwavein(1)) = 0$' "$work/trace" 2>/dev/null && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
sleep 0.3
kill -KILL "$(cat "$pulse/daemon.pid")"
# Bounded: a hang fails the test instead of holding CI.
for _ in $(seq 300); do
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$runner" 2>/dev/null; then
  fail "Korvane did not end within 30 s after the server died"
  pkill -KILL -f "$korvane" 2>/dev/null
  wait "$runner"
  echo "stderr:"; cat "$work/stderr"
  exit 1
fi
wait "$runner"

status=$(cat "$work/status")
[ "$status" = 0 ] || fail "Exit ended with status $status: $(cat "$work/stderr")"
trace="$work/trace"
grep -q '^waveInStart(hwavein(1)) = 0$' "$trace" || fail "recording never started"
# Frames were drawn before the loss.
grep -q '^GetDC(hwnd(1)) = hdc(window 1)$' "$trace" || fail "no frame before the loss"
grep -q '^waveInAddBuffer(hwavein(1), &, [0-9]*) = 6$' "$trace" || fail "no re-queueing failed with 6"
boxes=$(grep -c '^MessageBoxA(NULL, "Wave device error.(2-6)", "Device error.", MB_OK) = ' "$trace")
[ "$boxes" -ge 3 ] || fail "expected a message at every tick after the loss, saw $boxes"
[ "$(grep -c '^MessageBoxA(' "$trace")" -eq "$boxes" ] || fail "messages other than the queueing one: $(grep '^MessageBoxA(' "$trace" | sort -u)"
grep -q '^DialogBoxParamA(hinstance(1), "DIALOG_DEVPRO", hwnd(1), &, 0) = 1$' "$trace" ||
  fail "the device dialog did not open and close over the message boxes"
[ "$(grep -c '^waveInClose(hwavein(1)) = 0$' "$trace")" -eq 1 ] || fail "the device was not closed exactly once"
[ "$(grep -c '^PostQuitMessage(0) = void$' "$trace")" -eq 1 ] || fail "not released exactly once"
# CPU: the whole run takes about 7 s of real time; a thread spinning on the
# lost device would use about as much CPU.  `times` gives the children's
# user and system time on its second line, as 0m1.234s 0m0.567s.
cpu=$(sed -n 2p "$work/times" | awk '{
  total = 0
  for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
  printf "%.2f", total }')
echo "CPU of the run: ${cpu}s"
awk -v c="$cpu" 'BEGIN { exit !(c < 3.0) }' || fail "the run used ${cpu}s of CPU in about 7 s: something spins"

if [ "$failures" -ne 0 ]; then
  echo "stderr:"; cat "$work/stderr"
  echo "trace (messages and queueing):"
  grep -E '^(MessageBoxA|waveIn|DialogBoxParamA)' "$trace" | uniq -c | head -40
  exit 1
fi
echo "device loss: $boxes messages, status 0, ${cpu}s CPU"
