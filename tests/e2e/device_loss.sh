#!/usr/bin/env bash
# A sound server that dies while Korvane records from it, and comes back:
# the program, on a real window of a private X server and in real time,
# records the sine source of a private sound server of this test's own
# through `default` (PulseAudio; with KORVANE_AUDIO_SERVER=pipewire a
# PipeWire stack, whose PulseAudio service is what dies and restarts; with
# pipewire-no-pulse one without that service, whose PipeWire itself dies
# and restarts, with its session manager, as a restart of the user's
# pipewire service does).
#   device_loss.sh PATH_TO_KORVANE long    the server is back 7 s after it
#       died: one re-queueing fails with MMSYSERR_NODRIVER once 3 s have
#       passed without it, and the program says so once; the menu and the
#       dialogs still work; pictures come again once the server is back;
#       Exit ends it with status 0.
#   device_loss.sh PATH_TO_KORVANE short   the server is back 1 s after it
#       died: no failure and no message at all, and pictures again.
# Nothing may spin meanwhile.  Skips (status 77) without xvfb-run or the
# server's programs.
set -u
korvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mode=${2:-long}
here=$(cd "$(dirname "$0")" && pwd)
command -v xvfb-run >/dev/null || { echo "SKIP: no xvfb-run"; exit 77; }
server=${KORVANE_AUDIO_SERVER:-pulseaudio}
case "$server" in
  pulseaudio) scripts="$here/../pulse"; need=pulseaudio ;;
  pipewire) scripts="$here/../pipewire"; need=pipewire-pulse ;;
  pipewire-no-pulse) scripts="$here/../pipewire"; need=pipewire; start_options=--no-pulse ;;
  *) echo "SKIP: no sound server of kind $server to start"; exit 77 ;;
esac
command -v "$need" >/dev/null || { echo "SKIP: no $need"; exit 77; }

work=$(mktemp -d /tmp/korvane-loss.XXXXXX)
pulse="$work/pulse"
cleanup() { "$scripts/stop.sh" "$pulse" >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
# A server of this test's own, whatever else runs: this one is killed.
env=$("$scripts/start.sh" "$pulse" ${start_options:-}) || { echo "FAIL: no private sound server"; exit 1; }
eval "$env"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The daemon dies once recording has begun; SDL notices within about 2 s.
# long: 3 s later a box is up; it is answered, the device dialog is
# opened and closed, and Exit is chosen once the server has been back a
# while.  short: nothing to answer.
if [ "$mode" = long ]; then
  back_after=7
  cat > "$work/script" <<SCRIPT
wait 8000
key Enter
wait 300
menu Help/Device Information
wait 300
key Enter
wait 4000
menu Exit/Exit
SCRIPT
else
  back_after=1
  cat > "$work/script" <<SCRIPT
wait 7000
menu Exit/Exit
SCRIPT
fi

# The server again in the same place, as a restarted service is.
restart() {
  if [ "$server" = pulseaudio ]; then
    "$scripts/start.sh" "$pulse" >/dev/null || fail "the server did not start again"
  else
    ( export HOME="$pulse/home" XDG_RUNTIME_DIR="$pulse" PIPEWIRE_RUNTIME_DIR="$pulse" \
        XDG_CONFIG_HOME="$pulse/config" XDG_STATE_HOME="$pulse/state" XDG_DATA_HOME="$pulse/data" \
        DBUS_SESSION_BUS_ADDRESS="unix:path=$pulse/bus" PULSE_RUNTIME_PATH="$pulse/pulse" \
        PULSE_CLIENTCONFIG="$pulse/client.conf" DISPLAY= WAYLAND_DISPLAY=
      unset PULSE_SERVER PIPEWIRE_REMOTE
      again() { "$@" </dev/null >"$pulse/$1-again.log" 2>&1 & echo "$! $1" >> "$pulse/pids"; last=$!; }
      if [ "$server" = pipewire ]; then
        again pipewire-pulse
        echo "$last" > "$pulse/daemon.pid"
      else
        # PipeWire, its sine's writer and its session manager, as start.sh
        # starts them (the writer and the session manager end with it).
        again pipewire
        echo "$last" > "$pulse/daemon.pid"
        for _ in $(seq 100); do [ -p "$pulse/sine.fifo" ] && break; sleep 0.05; done
        again sox -q -D -n -t raw -r 11025 -e signed-integer -b 16 -c 2 "$pulse/sine.fifo" synth sine 440 vol 0.8
        again wireplumber
      fi )
  fi
}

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
sleep "$back_after"
# The trace's length when the server is back: what is drawn after it.
restart
back_at=$(wc -l < "$work/trace")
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
failed=$(grep -c '^waveInAddBuffer(hwavein(1), &, [0-9]*) = 6$' "$trace")
boxes=$(grep -c '^MessageBoxA(NULL, "Wave device error.(2-6)", "Device error.", MB_OK) = ' "$trace")
if [ "$mode" = long ]; then
  [ "$failed" -eq 1 ] || fail "expected one re-queueing to fail with 6, saw $failed"
  [ "$boxes" -eq 1 ] || fail "expected one message after the loss, saw $boxes"
  grep -q '^DialogBoxParamA(hinstance(1), "DIALOG_DEVPRO", hwnd(1), &, 0) = 1$' "$trace" ||
    fail "the device dialog did not open and close after the message"
else
  [ "$failed" -eq 0 ] || fail "a server back within 3 s failed $failed re-queueings"
fi
[ "$(grep -c '^MessageBoxA(' "$trace")" -eq "$boxes" ] || fail "messages other than the queueing one: $(grep '^MessageBoxA(' "$trace" | sort -u)"
# Pictures again once the server is back: frames drawn after that moment
# (a second's worth of blocks, at the least, before Exit).
again=$(tail -n +"$((back_at + 1))" "$trace" | grep -c '^GetDC(hwnd(1)) = hdc(window 1)$')
[ "$again" -ge 20 ] || fail "only $again frames drawn after the server was back"
[ "$(grep -c '^waveInClose(hwavein(1)) = 0$' "$trace")" -eq 1 ] || fail "the device was not closed exactly once"
[ "$(grep -c '^PostQuitMessage(0) = void$' "$trace")" -eq 1 ] || fail "not released exactly once"
# CPU: the whole run takes about 7 to 13 s of real time; a thread spinning on the
# lost device would use about as much CPU.  `times` gives the children's
# user and system time on its second line, as 0m1.234s 0m0.567s.
cpu=$(sed -n 2p "$work/times" | awk '{
  total = 0
  for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); total += p[1] * 60 + p[2] }
  printf "%.2f", total }')
echo "CPU of the run: ${cpu}s"
awk -v c="$cpu" 'BEGIN { exit !(c < 3.0) }' || fail "the run used ${cpu}s of CPU: something spins"

if [ "$failures" -ne 0 ]; then
  echo "stderr:"; cat "$work/stderr"
  echo "trace (messages and queueing):"
  grep -E '^(MessageBoxA|waveIn|DialogBoxParamA)' "$trace" | uniq -c | head -40
  exit 1
fi
echo "device loss ($mode): $boxes messages, $again frames after the server was back, status 0, ${cpu}s CPU"
