#!/usr/bin/env bash
# Starts a private PipeWire stack for the real-capture tests, beside (and
# like) tests/pulse/start.sh: a D-Bus session bus, pipewire, wireplumber, the
# sine's writer and, unless --no-pulse, pipewire-pulse, with all their state
# in DIR (created if missing):
#   DIR/pipewire-0       PipeWire's socket
#   DIR/pulse/native     pipewire-pulse's socket (not with --no-pulse)
#   DIR/daemon.pid       the process clients talk to (pipewire-pulse, or
#                        pipewire with --no-pulse): tests stop or kill it
#   DIR/sine.fifo        the sine source's pipe, which sox keeps full
#   DIR/pids             every process started, for stop.sh
#   DIR/*.log            their logs
# The graph has a null sink `korvane_null` (Korvane-Null, the default
# output; its monitor records what is played into it) and a 440 Hz sine
# source `korvane_sine` (Korvane-Sine, the default input), as the PulseAudio
# daemon has; here the sine source records in two channels alike.
#
# Prints the environment the tests need, for `eval "$(start.sh DIR)"`:
#   PIPEWIRE_RUNTIME_DIR=DIR        where PipeWire clients connect
#   PULSE_SERVER=unix:DIR/pulse/native   where PulseAudio clients connect
#                                   (with --no-pulse: PULSE_CLIENTCONFIG, a
#                                   client config that forbids starting a
#                                   PulseAudio daemon, so none answers)
#   KORVANE_PULSE_DIR=DIR           for tests that start servers of their own
#   KORVANE_AUDIO_SERVER=pipewire   or pipewire-no-pulse
# Works as root or not; touches nothing of the user's or of a system server.
set -euo pipefail

usage() { echo "usage: $0 DIR [--no-pulse]" >&2; exit 2; }
[ $# -ge 1 ] && [ $# -le 2 ] || usage
pulse=true
if [ $# -eq 2 ]; then
  [ "$2" = --no-pulse ] || usage
  pulse=false
fi
mkdir -p "$1"
dir=$(cd "$1" && pwd)
for p in dbus-daemon pipewire wireplumber sox; do
  command -v "$p" >/dev/null || { echo "start.sh: $p is not installed (make deps installs it)" >&2; exit 1; }
done
if $pulse && ! command -v pipewire-pulse >/dev/null; then
  echo "start.sh: pipewire-pulse is not installed (make deps installs it)" >&2
  exit 1
fi
mkdir -p "$dir/home" "$dir/config/pipewire/pipewire.conf.d" "$dir/state" "$dir/data" "$dir/pulse"
chmod 700 "$dir"
: > "$dir/pids"

# The test devices, made by PipeWire itself so that they exist with or
# without the PulseAudio service; they stay when their last user goes.
# The sine source is a pipe that sox fills, read as the graph runs; it
# follows whichever driver its graph has.  (PipeWire's own test source,
# audiotestsrc, drives its graph with one buffer, and in 0.3.65 a tick that
# finds that buffer still with a slow client stops its timer for good: "out
# of buffers" in the log, and no sound again until the server restarts.
# Under load, test clients are that slow.)
cat > "$dir/config/pipewire/pipewire.conf.d/korvane.conf" <<CONF
context.objects = [
  { factory = adapter
    args = {
      factory.name = support.null-audio-sink
      node.name = korvane_null
      node.description = Korvane-Null
      media.class = Audio/Sink
      audio.position = [ FL FR ]
      priority.session = 2000
      object.linger = true
    }
  }
]
context.modules = [
  { name = libpipewire-module-pipe-tunnel
    args = {
      tunnel.mode = source
      pipe.filename = "$dir/sine.fifo"
      audio.format = S16LE
      audio.rate = 11025
      audio.channels = 2
      audio.position = [ FL FR ]
      node.name = korvane_sine
      node.description = Korvane-Sine
      stream.props = { priority.session = 2000 }
    }
  }
]
CONF
# No real-time scheduling or portal: nothing to ask on a private bus.
cat > "$dir/config/pipewire/pipewire.conf.d/quiet.conf" <<CONF
context.properties = { module.x11.bell = false }
CONF

cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
CONF

cat > "$dir/client.conf" <<CONF
autospawn = no
CONF

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir" PIPEWIRE_RUNTIME_DIR="$dir" \
  XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus" PULSE_RUNTIME_PATH="$dir/pulse" \
  PULSE_CLIENTCONFIG="$dir/client.conf" DISPLAY= WAYLAND_DISPLAY=
unset PULSE_SERVER PIPEWIRE_REMOTE

start() {
  local name=$1; shift
  "$@" </dev/null >"$dir/$name.log" 2>&1 &
  echo "$! $name" >> "$dir/pids"
  last=$!
}

fail() {
  echo "start.sh: $1; the logs:" >&2
  tail -n 20 "$dir"/*.log >&2
  "$(dirname "$0")/stop.sh" "$dir" --keep >/dev/null 2>&1
  exit 1
}

# Ready when $1 succeeds (a few seconds at most) and process $2 lives.
wait_for() {
  for _ in $(seq 100); do
    kill -0 "$2" 2>/dev/null || fail "$3 exited"
    if eval "$1" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  fail "$3 did not start within 5 s"
}

start dbus dbus-daemon --nofork --nopidfile --config-file="$dir/bus.conf"
wait_for "[ -S '$dir/bus' ]" "$last" dbus-daemon
start pipewire pipewire
core=$last
wait_for "[ -S '$dir/pipewire-0' ]" "$core" pipewire
wait_for "[ -p '$dir/sine.fifo' ]" "$core" pipewire
# Without dither (-D), so that both channels carry the same samples; sox
# blocks while the pipe is full, and ends when pipewire does.
start sine sox -q -D -n -t raw -r 11025 -e signed-integer -b 16 -c 2 "$dir/sine.fifo" synth sine 440 vol 0.8
sine=$last
start wireplumber wireplumber
wp=$last
# The session manager has chosen the defaults once both nodes are linked up.
wait_for "pw-metadata 0 default.audio.source 2>/dev/null | grep -q korvane_sine && pw-metadata 0 default.audio.sink 2>/dev/null | grep -q korvane_null" "$wp" wireplumber
kill -0 "$sine" 2>/dev/null || fail "sox, the sine's writer, exited"
daemon=$core
if $pulse; then
  start pipewire-pulse pipewire-pulse
  daemon=$last
  wait_for "PULSE_SERVER=unix:$dir/pulse/native pactl info" "$daemon" pipewire-pulse
fi
echo "$daemon" > "$dir/daemon.pid"

echo "PIPEWIRE_RUNTIME_DIR=$dir"
if $pulse; then
  echo "PULSE_SERVER=unix:$dir/pulse/native"
  echo "KORVANE_AUDIO_SERVER=pipewire"
  echo "export PULSE_SERVER"
else
  echo "PULSE_CLIENTCONFIG=$dir/client.conf"
  echo "KORVANE_AUDIO_SERVER=pipewire-no-pulse"
  echo "unset PULSE_SERVER; export PULSE_CLIENTCONFIG"
fi
echo "KORVANE_PULSE_DIR=$dir"
echo "export PIPEWIRE_RUNTIME_DIR KORVANE_PULSE_DIR KORVANE_AUDIO_SERVER"
