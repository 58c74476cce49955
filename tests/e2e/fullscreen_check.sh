#!/usr/bin/env bash
# Full screen on real windows: build/korvane on a private X server of
# 1280 x 800, its main window (512 x 256) filling the screen at scale 2 (the
# largest whole one that fits), centred on black, every pixel of the picture
# a 2 x 2 block; F11 and the window menu's item toggling it, and the window
# back at its place and size afterwards.  Then under openbox (when it is
# there), which carries out what a window asks of the window manager: full
# screen again, and Always on top from the window menu and --on-top.
#   fullscreen_check.sh PATH_TO_KORVANE
set -u
korvane=$(realpath "$1")
work=$(mktemp -d)
xpid=
kpid=
trap '[ -n "$kpid" ] && kill "$kpid" 2>/dev/null; [ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
for tool in Xvfb xdotool xwininfo import convert; do
  command -v "$tool" > /dev/null || { echo "SKIP: needs $tool"; exit 77; }
done

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# The main window's WIDTHxHEIGHT+X+Y (not a 1 x 1 helper of the same name).
main_window() {
  local id
  for id in $(xdotool search --name '^Korvane$' 2> /dev/null); do
    [ "$(xwininfo -id "$id" | awk '/Width:/ { print $2 }')" != 1 ] && { echo "$id"; return; }
  done
}
geometry() {
  local id
  id=$(main_window)
  [ -n "$id" ] || { echo none; return; }
  xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }'
}

# The screen's pixel at (x, y) as RRGGBB, from a shot of the root window.
pixel() { convert "$work/root.png" -format "%[hex:u.p{$1,$2}]" info: 2> /dev/null | tail -c 6 | tr A-F a-f; }

# The silent raw blocks: the picture stands still once drawn.
head -c 102400 /dev/zero | tr '\0' '\200' > "$work/silence"
# Full screen from the start, then F11 (at 3 s), then the window menu's item
# (at 5 s), then F11 again (at 7 s).
printf 'wait 3000\nkey F11\nwait 2000\nsysmenu Full screen\nwait 2000\nkey F11\nwait 20000\n' > "$work/script"
WINSHIM_VIDEO=sdl WINSHIM_WAVEIN="blocks:$work/silence" WINSHIM_SCRIPT="$work/script" \
  "$korvane" --no-settings --fullscreen 2> "$work/stderr" &
kpid=$!
sleep 1.5

got=$(geometry)
[ "$got" = "1280x800+0+0" ] && pass || fail "--fullscreen: window $got, not 1280x800+0+0"
# A drag of the caption leaves it where it is, as a window manager does.
xdotool mousemove 400 160 mousedown 1 mousemove 500 300 mousemove 600 400 mouseup 1
sleep 0.3
import -window root "$work/root.png"
# Centred: the 1024 x 512 picture at (128, 144), black around it.
for p in "0 0" "127 400" "640 143" "1152 400" "640 656" "1279 799"; do
  read -r x y <<< "$p"
  [ "$(pixel "$x" "$y")" = "000000" ] && pass || fail "($x, $y) is $(pixel "$x" "$y"), not black"
done
# The frame's light outer edge at its top-left corner, its grey inner edge
# inside the black one at the bottom right.
[ "$(pixel 128 144)" = "c0c0c0" ] && [ "$(pixel 1149 653)" = "808080" ] && pass ||
  fail "the frame's corners are $(pixel 128 144) and $(pixel 1149 653)"
# Pixels exact: the picture at scale 2 is 2 x 2 blocks, each of one colour.
convert "$work/root.png" -crop 1024x512+128+144 +repage "$work/picture.png"
convert "$work/picture.png" -sample 512x256 -sample 1024x512 "$work/blocks.png"
diff=$(compare -metric AE "$work/picture.png" "$work/blocks.png" null: 2>&1)
[ "$diff" = 0 ] && pass || fail "the full-screen picture is not whole 2 x 2 blocks: $diff pixels differ"
# The caption's blue is there, where the window's caption is.
[ "$(pixel 140 150)" = "000080" ] && pass || fail "no caption at (140, 150): $(pixel 140 150)"

sleep 2.5  # F11: back
back=$(geometry)
case "$back" in 512x256+*) pass ;; *) fail "after F11: window $back, not 512 x 256" ;; esac
sleep 2  # the window menu's item: full screen again
got=$(geometry)
[ "$got" = "1280x800+0+0" ] && pass || fail "Full screen from the window menu: window $got"
sleep 2  # F11: back where it was
got=$(geometry)
[ "$got" = "$back" ] && pass || fail "after the second F11: window $got, not $back as after the first"

kill -TERM "$kpid" 2> /dev/null
wait "$kpid"
status=$?
kpid=
# (Without the list of suppressions a LeakSanitizer build adds at exit.)
said=$(sed -e '/^-*$/d' -e '/^Suppressions used:$/d' -e '/^ *count *bytes *template$/d' \
           -e '/^ *[0-9][0-9]* *[0-9][0-9]* .*\.so/d' "$work/stderr")
[ "$status" = 0 ] && pass || fail "status $status: $said"
[ -n "$said" ] && fail "stderr: $said"

# ---- under a window manager
state() {
  local id
  id=$(main_window)
  [ -n "$id" ] && xprop -id "$id" _NET_WM_STATE | sed 's/.*= *//'
}
if command -v openbox > /dev/null && command -v xprop > /dev/null; then
  HOME="$work" XDG_CONFIG_HOME="$work/config" openbox --sm-disable > /dev/null 2>&1 &
  wm=$!
  sleep 1
  printf 'wait 1500\nsysmenu Always on top\nwait 1500\nsysmenu Always on top\nwait 1500\nkey F11\nwait 20000\n' \
    > "$work/script"
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" "$korvane" --no-settings 2> "$work/stderr" &
  kpid=$!
  sleep 1
  [ -z "$(state)" ] && pass || fail "openbox: the window starts as '$(state)'"
  sleep 1.2  # Always on top
  case "$(state)" in *_NET_WM_STATE_ABOVE*) pass ;; *) fail "openbox: on top is '$(state)'" ;; esac
  sleep 1.5  # and off again
  case "$(state)" in *_NET_WM_STATE_ABOVE*) fail "openbox: still on top: '$(state)'" ;; *) pass ;; esac
  sleep 1.5  # F11
  case "$(state)" in *_NET_WM_STATE_FULLSCREEN*) pass ;; *) fail "openbox: full screen is '$(state)'" ;; esac
  [ "$(geometry)" = "1280x800+0+0" ] && pass || fail "openbox: full screen window $(geometry)"
  kill -TERM "$kpid" 2> /dev/null
  wait "$kpid" && pass || fail "openbox: status $?"
  kpid=
  printf 'wait 20000\n' > "$work/script"
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" "$korvane" --no-settings --on-top 2> /dev/null &
  kpid=$!
  sleep 1.2
  case "$(state)" in *_NET_WM_STATE_ABOVE*) pass ;; *) fail "openbox: --on-top is '$(state)'" ;; esac
  kill -TERM "$kpid" 2> /dev/null
  wait "$kpid"
  kpid=
  kill "$wm"
  wait "$wm" 2> /dev/null
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
