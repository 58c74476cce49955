#!/usr/bin/env bash
# The window menu's "Listen to" with a sound server: build/korvane on a real
# window of a private X server, in real time, recording from a private
# PulseAudio daemon of this test's own (a sine source and a null sink).  The
# menu offers each capture device by name; choosing one, then the
# microphone and what the speakers play, moves the device opened at start-up
# (never opened again) and the last device chosen is remembered.
#   listen_check.sh PATH_TO_KORVANE
# Skips (status 77) without xvfb-run or pulseaudio.
set -u
korvane=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v xvfb-run > /dev/null || { echo "SKIP: no xvfb-run"; exit 77; }
command -v pulseaudio > /dev/null || { echo "SKIP: no pulseaudio"; exit 77; }

work=$(mktemp -d /tmp/korvane-listen.XXXXXX)
cleanup() { "$here/../pulse/stop.sh" "$work/pulse" > /dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT
env=$("$here/../pulse/start.sh" "$work/pulse") || { echo "FAIL: no private sound server"; exit 1; }
eval "$env"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# What the run said on stderr, without the list of suppressions a
# LeakSanitizer build (make test-asan) adds at exit.
said() {
  sed -e '/^-*$/d' -e '/^Suppressions used:$/d' -e '/^ *count *bytes *template$/d' \
      -e '/^ *[0-9][0-9]* *[0-9][0-9]* .*\.so/d' "$work/stderr"
}

cat > "$work/script" << SCRIPT
wait 1000
sysmenu Listen to/Korvane-Sine
wait 500
sysmenu Listen to/What the speakers play
wait 500
sysmenu Listen to/Microphone
wait 500
sysmenu Listen to/Monitor of Korvane-Null
wait 500
close
SCRIPT
XDG_CONFIG_HOME="$work/config" WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" \
  WINSHIM_TRACE=winmm WINSHIM_TRACE_FILE="$work/trace" \
  timeout 60 xvfb-run -a "$korvane" 2> "$work/stderr"
status=$?
[ "$status" = 0 ] || fail "status $status: $(said)"
[ -n "$(said)" ] && fail "stderr: $(said)"
[ "$(grep -c '^waveInOpen(' "$work/trace")" = 1 ] || fail "the device was opened again: $(grep '^waveInOpen(' "$work/trace")"
grep -qx 'input=device:Monitor of Korvane-Null' "$work/config/korvane/settings" ||
  fail "remembered: $(cat "$work/config/korvane/settings" 2> /dev/null)"

# Started again, it listens to what was chosen; a name that is gone by the
# next start gives one line and the microphone.
printf 'wait 500\nclose\n' > "$work/script"
XDG_CONFIG_HOME="$work/config" WINSHIM_VIDEO=sdl WINSHIM_SCRIPT="$work/script" \
  timeout 60 xvfb-run -a "$korvane" 2> "$work/stderr"
status=$?
[ "$status" = 0 ] && [ -z "$(said)" ] || fail "the remembered device: status $status: $(said)"
printf 'input=device:Unplugged Microphone\n' > "$work/config/korvane/settings"
XDG_CONFIG_HOME="$work/config" WINSHIM_VIDEO=sdl WINSHIM_SCRIPT="$work/script" \
  timeout 60 xvfb-run -a "$korvane" 2> "$work/stderr"
status=$?
[ "$status" = 0 ] && [ "$(said | wc -l)" = 1 ] && said | grep -q 'remembered input device:Unplugged Microphone' ||
  fail "a device gone: status $status: $(said)"

[ "$failures" -eq 0 ] && { echo "1 passed, 0 failed"; exit 0; }
echo "0 passed, 1 failed"
exit 1
