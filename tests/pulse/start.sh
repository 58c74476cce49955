#!/usr/bin/env bash
# Starts a private PulseAudio daemon for the real-capture tests, with all its
# state in DIR (created if missing):
#   DIR/native      the daemon's socket
#   DIR/daemon.pid  its process id, for stop.sh
#   DIR/daemon.log  its log
# The daemon has a clocked null sink `korvane_null` (the default output; its
# monitor records what is played into it) and a 440 Hz sine source
# `korvane_sine` at 11025 Hz mono (the default input).
#
# Prints the environment the tests need, for `eval "$(start.sh DIR)"`:
#   PULSE_SERVER=unix:DIR/native   where clients connect
#   KORVANE_PULSE_DIR=DIR          for tests that stop the daemon themselves
# Works as root or not: the daemon's runtime, state and home are DIR, so it
# touches nothing of the user's or of a system sound server's.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
mkdir -p "$1"
dir=$(cd "$1" && pwd)
mkdir -p "$dir/home" "$dir/state"
chmod 700 "$dir"

if ! command -v pulseaudio >/dev/null; then
  echo "start.sh: pulseaudio is not installed (make deps installs it)" >&2
  exit 1
fi

cat > "$dir/daemon.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=korvane_null sink_properties=device.description=Korvane-Null
set-default-sink korvane_null
load-module module-sine-source source_name=korvane_sine rate=11025 frequency=440 source_properties=device.description=Korvane-Sine
set-default-source korvane_sine
PA

rm -f "$dir/native" "$dir/daemon.pid"
# The daemon's own notion of home and runtime directories, so that running
# as root needs no system mode and finds no other server's files.
HOME="$dir/home" XDG_RUNTIME_DIR="$dir" PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir/state" \
XDG_CONFIG_HOME="$dir/home" \
  pulseaudio --system=false --daemonize=no -n --file="$dir/daemon.pa" \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --realtime=no --high-priority=no --no-cpu-limit \
    --log-target=stderr --log-level=notice \
    </dev/null >"$dir/daemon.log" 2>&1 &
pid=$!
echo "$pid" > "$dir/daemon.pid"

# Ready when a client can talk to it (a few seconds at most).
for _ in $(seq 100); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "start.sh: the daemon exited; its log:" >&2
    cat "$dir/daemon.log" >&2
    exit 1
  fi
  if [ -S "$dir/native" ] && PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
    echo "PULSE_SERVER=unix:$dir/native"
    echo "KORVANE_PULSE_DIR=$dir"
    echo "export PULSE_SERVER KORVANE_PULSE_DIR"
    exit 0
  fi
  sleep 0.05
done
echo "start.sh: the daemon did not answer within 5 s; its log:" >&2
cat "$dir/daemon.log" >&2
kill "$pid" 2>/dev/null || true
exit 1
