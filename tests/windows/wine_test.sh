#!/usr/bin/env bash
# korvane.exe on a second, independent implementation of the platform:
# 32-bit Wine, on the X server in DISPLAY (a private one, with no window
# manager: make test-wine) and the private sound server in PULSE_SERVER
# (tests/pulse/start.sh).
#   wine_test.sh BUILD_DIR LINUX_TESTS
# BUILD_DIR is the Windows build, with korvane.exe, transform_bits.exe and
# frame_pixels.exe in it; LINUX_TESTS the Linux build's tests/ folder, with
# the Linux builds of the same checks and compare_pixels.
#
# 0. The spectrum tables and transform give the same bits on Windows as on
#    Linux (tests/windows/transform_bits.cpp), and the program's frames in
#    every mode and a table of single lines give the same pixels
#    (tests/windows/frame_pixels.cpp): the first picture that differs is
#    reported with its first differing pixel.
# 1. A stereo tone is played into the server's null sink and its monitor is
#    the default source.  The window "Korvane" comes up drawing the
#    oscilloscope; Mode > Bar, chosen with the menu's access keys, turns it
#    into the two LED bars the tone's levels light; Help > Device
#    Information opens and closes; Exit > Exit ends with status 0.
# 2. With no sound server the "Wave device error" message box comes up, and
#    the program ends with status 1 once it is dismissed.
# The screenshots and Wine's output are left in BUILD_DIR/wine-test/.
set -u
build=$(cd "$1" && pwd)
exe=$build/korvane.exe
linux_tests=$(cd "$2" && pwd)
linux_bits=$linux_tests/transform_bits
out=$build/wine-test
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/korvane-wine.XXXXXX)
failures=0
pacat_pid=
wine_pid=

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A private prefix, home and 32-bit Wine; no downloads of add-ons, no menu
# entries written for the desktop, only PulseAudio as the sound driver.
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"

cleanup() {
  [ -n "$pacat_pid" ] && kill "$pacat_pid" 2>/dev/null
  [ -n "$wine_pid" ] && kill "$wine_pid" 2>/dev/null
  wineserver -k 2>/dev/null   # this prefix's server and its processes only
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Helpers

# Waits up to 60 s for a visible window titled exactly $1 and prints its id.
wait_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# Waits up to 20 s for the window titled $1 to go.
wait_window_gone() {
  for _ in $(seq 100); do
    [ -z "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ] && return 0
    sleep 0.2
  done
  return 1
}

# Waits up to 20 s for the program to end; sets status to its exit status.
wait_exit() {
  status="still running"
  for _ in $(seq 100); do
    if ! kill -0 "$wine_pid" 2>/dev/null; then
      wait "$wine_pid"
      status=$?
      wine_pid=
      return 0
    fi
    sleep 0.2
  done
}

# Keys, as a user types them, to the window $1 given the keyboard focus.
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" && xdotool key --delay 100 "$@"
}

# Pixels of a PNG as lines "x y r g b".
pixels() { convert "$1" -depth 8 txt:- | sed -nE 's/^([0-9]+),([0-9]+): *\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3 \4 \5/p'; }

# Counts pixels of colour "r g b" in a PNG.
count_colour() { pixels "$1" | awk -v c="$2" '$3 " " $4 " " $5 == c { n++ } END { print n + 0 }'; }

# Takes shots of window $1 into $2 until one shows colour $3 (up to 10 s);
# fails if none does.
shot_showing() {
  for _ in $(seq 50); do
    import -window "$1" "$2" 2>/dev/null && [ "$(count_colour "$2" "$3")" -gt 0 ] && return 0
    sleep 0.2
  done
  return 1
}

# The whole screen cut to what is on it (the background is black).
screen_shot() { import -window root png:- | convert - -trim +repage "$1"; }

BLUE="0 0 255" RED="255 0 0" GREEN="0 255 0" YELLOW="239 206 16" WHITE="255 255 255"

# ---- Setup: the prefix and the sound

t0=$(date +%s)
if ! wineboot -i >"$out/wineboot.log" 2>&1; then
  echo "FAIL: wineboot -i: $(tail -3 "$out/wineboot.log")"
  exit 1
fi
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >>"$out/wineboot.log" 2>&1
echo "prefix ready in $(($(date +%s) - t0)) s"

# ---- Run 0: the numerics, against the Linux build's

"$linux_bits" >"$out/transform-bits-linux.txt" 2>&1 || fail "the Linux build's transform check failed: $(cat "$out/transform-bits-linux.txt")"
wine "$build/transform_bits.exe" 2>&1 | tr -d '\r' >"$out/transform-bits-windows.txt"
[ "${PIPESTATUS[0]}" -eq 0 ] || fail "the Windows build's transform check failed: $(cat "$out/transform-bits-windows.txt")"
if ! diff -u "$out/transform-bits-linux.txt" "$out/transform-bits-windows.txt" >"$out/transform-bits.diff"; then
  fail "the spectrum numerics differ between the builds:"$'\n'"$(cat "$out/transform-bits.diff")"
else
  echo "spectrum numerics: the same bits as the Linux build ($(tr '\n' ';' <"$out/transform-bits-windows.txt"))"
fi

# The same pixels: the Linux run on the headless screen, the Windows run in
# a window of Wine's, each writing every picture it reads back.
t1=$(date +%s)
if ! FRAME_PIXELS_OUT="$out/pixels-linux.bin" WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo "$linux_tests/frame_pixels" >"$out/pixels-linux.log" 2>&1; then
  fail "the Linux build's frame_pixels failed: $(cat "$out/pixels-linux.log")"
elif ! (cd "$out" && FRAME_PIXELS_OUT=pixels-windows.bin wine "$build/frame_pixels.exe" >pixels-windows.log 2>&1); then
  fail "the Windows build's frame_pixels failed: $(cat "$out/pixels-windows.log")"
elif ! report=$("$linux_tests/compare_pixels" "$out/pixels-windows.bin" "$out/pixels-linux.bin" Windows winshim); then
  fail "compare_pixels: $report"
else
  echo "pictures: $report ($(tr -d '\r' <"$out/pixels-windows.log" | tail -1); $(($(date +%s) - t1)) s)"
  rm -f "$out/pixels-windows.bin" "$out/pixels-linux.bin"
fi

# 120 s of 440 Hz, 8-bit stereo at 11,025 Hz: the left channel at amplitude
# 97, the right at 47.  The peaks of a block come out a little lower (its
# samples miss the crests by up to 3 or so), and a bar lights block k while
# its peak exceeds 10 k: the left bar shows 10 blocks (six green, four
# yellow) for any peak within 91...100, the right 5 (green) within 41...50.
LEFT_AMPLITUDE=97 RIGHT_AMPLITUDE=47 LEFT_BLOCKS=10 RIGHT_BLOCKS=5
LC_ALL=C awk -v l=$LEFT_AMPLITUDE -v r=$RIGHT_AMPLITUDE 'BEGIN {
  for (i = 0; i < 11025 * 120; i++) { s = sin(2 * 3.14159265358979 * 440 * i / 11025); printf "%c%c", 128 + int(l * s), 128 + int(r * s) }
}' > "$work/tone.raw"
pactl set-default-source korvane_null.monitor || fail "cannot make the null sink's monitor the default source"
pacat --playback --raw --format=u8 --rate=11025 --channels=2 "$work/tone.raw" &
pacat_pid=$!

# ---- Run 1: with the sound server

wine "$exe" >"$out/run1.log" 2>&1 &
wine_pid=$!
if ! main=$(wait_window Korvane); then
  echo "FAIL: no window \"Korvane\" within 60 s; $(cat "$out/run1.log")"
  exit 1
fi
echo "window up in $(($(date +%s) - t0)) s"

shot_showing "$main" "$out/1-oscilloscope.png" "$BLUE" || fail "the oscilloscope draws no blue trace"
keys "$main" alt+m b
# The first bar frame: green blocks and every trace gone.
for _ in $(seq 50); do
  shot_showing "$main" "$out/2-bar.png" "$GREEN" && [ "$(count_colour "$out/2-bar.png" "$BLUE")" -eq 0 ] && break
  sleep 0.2
done

# The client area's origin in the shot: the left bar's first block has its
# top-left corner at client (34, 40), and nothing above or left of it is
# green.
read -r ox oy < <(pixels "$out/2-bar.png" | awk -v c="$GREEN" '
  $3 " " $4 " " $5 == c { if (minx == "" || $1 < minx) minx = $1; if (miny == "" || $2 < miny) miny = $2 }
  END { if (minx != "") print minx - 34, miny - 40 }')
if [ -z "${ox:-}" ]; then
  fail "no green block after Mode > Bar"
else
  echo "client area at ($ox, $oy) in the window shot"
  # Block k of the bar at y is the 34 x 20 picture at (34 + 34 k, y): a
  # border in its colour (green for k < 6, yellow for k < 10, red after),
  # dots of it at even x and y from 2 inside, black between.  The 12 rows
  # the 34 x 32 copy reaches below the picture are left out.  Unlit blocks
  # and the rest of the client area: white.  Every pixel is checked; the
  # first few that differ are reported.
  report=$(pixels "$out/2-bar.png" | awk -v ox="$ox" -v oy="$oy" -v lb=$LEFT_BLOCKS -v rb=$RIGHT_BLOCKS \
      -v green="$GREEN" -v yellow="$YELLOW" -v red="$RED" -v white="$WHITE" '
    function expected(x, y,   top, lit, k, bx, by, c) {
      if (y >= 40 && y < 72) { top = 40; lit = lb } else if (y >= 140 && y < 172) { top = 140; lit = rb } else return white
      if (x < 34) return white
      k = int((x - 34) / 34)
      if (k >= lit) return white
      if (y >= top + 20) return "any"
      c = k < 6 ? green : k < 10 ? yellow : red
      bx = x - 34 - 34 * k; by = y - top
      if (bx == 0 || bx == 33 || by == 0 || by == 19) return c
      return bx % 2 == 0 && by % 2 == 0 ? c : "0 0 0"
    }
    {
      x = $1 - ox; y = $2 - oy
      if (y < 0) next                         # the menu bar
      want = expected(x, y); got = $3 " " $4 " " $5
      if (want != "any" && got != want && ++bad <= 5) printf "client (%d, %d) is %s, not %s\n", x, y, got, want
    }
    END { if (bad > 5) printf "... %d pixels in all\n", bad }')
  [ -z "$report" ] || fail "the Bar picture is not the two bars of $LEFT_BLOCKS and $RIGHT_BLOCKS blocks:"$'\n'"$report"

  # The oscilloscope before: each channel's line swings about y = 100 by its
  # amplitude (within the 4 the bars allow), the left in blue, the right in red.
  for channel in "$BLUE:$LEFT_AMPLITUDE:left" "$RED:$RIGHT_AMPLITUDE:right"; do
    IFS=: read -r colour amplitude name <<<"$channel"
    read -r top bottom < <(pixels "$out/1-oscilloscope.png" | awk -v oy="$oy" -v c="$colour" '
      $3 " " $4 " " $5 == c && $2 >= oy { y = $2 - oy; if (n++ == 0 || y < lo) lo = y; if (y > hi) hi = y }
      END { print (n ? lo " " hi : "none none") }')
    echo "$name channel's line: y $top...$bottom"
    if [ "$top" = none ] || [ $((top - (100 - amplitude))) -lt -4 ] || [ $((top - (100 - amplitude))) -gt 4 ] ||
       [ $((bottom - (100 + amplitude))) -lt -4 ] || [ $((bottom - (100 + amplitude))) -gt 4 ]; then
      fail "the $name channel's line spans y $top...$bottom, not $((100 - amplitude))...$((100 + amplitude))"
    fi
  done
fi

keys "$main" alt+h d
if dialog=$(wait_window "Device information"); then
  sleep 0.5
  screen_shot "$out/3-device-information.png"
  keys "$dialog" Return
  wait_window_gone "Device information" || fail "Device information did not close on Enter"
else
  fail "Help > Device Information opened no dialog"
fi

keys "$main" alt+e x
wait_exit
[ "$status" = 0 ] || fail "Exit > Exit ended with status $status, not 0"
kill "$pacat_pid" 2>/dev/null
pacat_pid=

# ---- Run 2: no sound server

PULSE_SERVER=unix:$work/no-server wine "$exe" >"$out/run2.log" 2>&1 &
wine_pid=$!
if box=$(wait_window "Wave device error"); then
  sleep 0.5
  screen_shot "$out/4-no-sound-server.png"
  keys "$box" Return
  wait_exit
  [ "$status" = 1 ] || fail "dismissing the message ended with status $status, not 1"
else
  fail "no \"Wave device error\" message box without a sound server"
fi

echo "screenshots: $out/*.png ($(($(date +%s) - t0)) s in all)"
if [ "$failures" -eq 0 ]; then echo "wine: 1 passed, 0 failed"; exit 0; fi
echo "wine: 0 passed, 1 failed"
exit 1
