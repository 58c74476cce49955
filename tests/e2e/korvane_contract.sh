#!/usr/bin/env bash
# The program as tools outside it see it: build/korvane run on the headless
# screen with a script, its exit status and its trace.
#   korvane_contract.sh PATH_TO_KORVANE
set -u
korvane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A tone as raw stereo blocks: every recording takes the next 512 bytes.
awk 'BEGIN { for (i = 0; i < 65536; i++) printf "%c", 128 + int(90 * sin(i / 5)) }' > "$work/tone.raw"

cat > "$work/modes.script" <<'SCRIPT'
wait 300
menu Mode/Bar
wait 300
shot SHOT client
menu Help/About
wait 100
key Enter
menu Exit/Exit
SCRIPT
sed -i "s|SHOT|$work/bar.png|" "$work/modes.script"

WINSHIM_VIDEO=headless WINSHIM_WAVEIN="blocks:$work/tone.raw" WINSHIM_SCRIPT="$work/modes.script" \
  WINSHIM_TRACE=user,winmm WINSHIM_TRACE_FILE="$work/trace" "$korvane" 2>"$work/stderr"
status=$?
[ "$status" -eq 0 ] || fail "Exit from the menu ended with status $status: $(cat "$work/stderr")"
grep -q '^SetTimer(hwnd(1), 1490, 1, NULL) = 1490$' "$work/trace" || fail "no tick timer in the trace"
grep -q '^CheckMenuItem(menu(1), 10014, MF_CHECKED) = ' "$work/trace" || fail "Bar never checked"
grep -q '^DialogBoxParamA(hinstance(1), "DIALOG_ABOUT", hwnd(1), &, 0) = 1$' "$work/trace" || fail "About did not end with 1"
[ "$(grep -c '^waveInClose(hwavein(1)) = 0$' "$work/trace")" -eq 1 ] || fail "the device was not closed exactly once"
[ -s "$work/bar.png" ] || fail "no client shot"

# Platform settings that are wrong stop the process with status 2 and one line.
for setting in "WINSHIM_TRACE=sound" "WINSHIM_FAULTS=CreatePen" "WINSHIM_WAVEIN=file:$work/missing.wav" \
               "WINSHIM_SCALE=9" "WINSHIM_VIDEO=teletype" \
               $'WINSHIM_TRACE=gdi\nsound' $'WINSHIM_VIDEO=tele\ntype' $'WINSHIM_WAVEIN=mic\r\nrophone'; do
  env WINSHIM_VIDEO=headless "$setting" "$korvane" >/dev/null 2>"$work/stderr"
  status=$?
  [ "$status" -eq 2 ] || fail "$setting gave status $status, not 2"
  [ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "$setting printed $(wc -l < "$work/stderr") lines"
  grep -q "${setting%%=*}" "$work/stderr" || fail "$setting: the message does not name the variable: $(cat "$work/stderr")"
done

# The messages begin with the name the program was started by, whatever it is.
ln -s "$(readlink -f "$korvane")" "$work/scope"
WINSHIM_VIDEO=teletype "$work/scope" >/dev/null 2>"$work/stderr"
grep -q '^scope: WINSHIM_VIDEO: ' "$work/stderr" || fail "started as scope, the message begins otherwise: $(cat "$work/stderr")"

# A script command that cannot be carried out: status 3, the line named.
printf 'wait 100\nmenu Mode/Nothing\n' > "$work/bad.script"
WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/bad.script" "$korvane" 2>"$work/stderr"
status=$?
[ "$status" -eq 3 ] || fail "a bad script command gave status $status, not 3"
grep -q 'line 2' "$work/stderr" || fail "the bad script line is not named: $(cat "$work/stderr")"

# A live source under a script's virtual time: status 2 and one line, at
# once, whether or not anything writes to the FIFO.
mkfifo "$work/player.fifo"
printf 'wait 100\n' > "$work/short.script"
WINSHIM_VIDEO=headless WINSHIM_WAVEIN="pcm:$work/player.fifo" WINSHIM_SCRIPT="$work/short.script" \
  timeout 10 "$korvane" >/dev/null 2>"$work/stderr"
status=$?
[ "$status" -eq 2 ] || fail "a live source under a script gave status $status, not 2"
[ "$(wc -l < "$work/stderr")" -eq 1 ] && grep -q 'virtual time' "$work/stderr" ||
  fail "a live source under a script is not refused in one line: $(cat "$work/stderr")"

# The first run where no capture device can be found (here: no sound
# server): the demo signal is shown, one line on stderr says so, and the
# Device Information dialog names it.  Chosen on purpose, it is not announced.
printf 'wait 300\nmenu Help/Device Information\nwait 100\nkey Enter\nmenu Exit/Exit\n' > "$work/devinfo.script"
for wavein in unset demo; do
  env -u WINSHIM_WAVEIN $([ "$wavein" = unset ] || echo "WINSHIM_WAVEIN=$wavein") SDL_AUDIODRIVER=pulseaudio \
    PULSE_SERVER=unix:$work/no-such-server WINSHIM_VIDEO=headless WINSHIM_SCRIPT="$work/devinfo.script" \
    WINSHIM_TRACE=user WINSHIM_TRACE_FILE="$work/trace" "$korvane" 2>"$work/stderr"
  status=$?
  [ "$status" -eq 0 ] || fail "WINSHIM_WAVEIN $wavein without a sound server: status $status: $(cat "$work/stderr")"
  grep -q '^SetDlgItemTextA(hwnd(2), 10102, "Korvane demo signal") = 1$' "$work/trace" ||
    fail "WINSHIM_WAVEIN $wavein: the Device Information dialog does not name the demo signal"
  if [ "$wavein" = unset ]; then
    [ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "no capture device: $(wc -l < "$work/stderr") lines on stderr"
    grep -q 'no capture device found: showing the built-in demo signal, not a microphone' "$work/stderr" ||
      fail "no capture device: stderr does not say the demo signal is shown: $(cat "$work/stderr")"
  else
    [ ! -s "$work/stderr" ] || fail "WINSHIM_WAVEIN=demo printed: $(cat "$work/stderr")"
  fi
done

# No display and no choice made: status 2 and how to run without one.
env -u DISPLAY -u WAYLAND_DISPLAY -u WINSHIM_VIDEO WINSHIM_WAVEIN=demo "$korvane" 2>"$work/stderr"
status=$?
[ "$status" -eq 2 ] || fail "no display gave status $status, not 2"
grep -q 'WINSHIM_VIDEO=headless' "$work/stderr" || fail "no hint how to run headless: $(cat "$work/stderr")"

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
