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

# eventually SECONDS COMMAND...: whether COMMAND comes true within SECONDS
# (the program's script and this one each keep their own time).
eventually() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
is_geometry() { [ "$(geometry)" = "$1" ]; }
is_windowed() { case "$(geometry)" in 512x256+*) return 0 ;; *) return 1 ;; esac; }

# The screen's pixel at (x, y) as RRGGBB, from a shot of the root window.
pixel() { convert "$work/root.png" -format "%[hex:u.p{$1,$2}]" info: 2> /dev/null | tail -c 6 | tr A-F a-f; }

# The silent raw blocks: the picture stands still once drawn.
head -c 102400 /dev/zero | tr '\0' '\200' > "$work/silence"
# Full screen from the start, then F11 (at 4 s), then the window menu's item
# (at 7 s), then F11 again (at 10 s).
printf 'wait 4000\nkey F11\nwait 3000\nsysmenu Full screen\nwait 3000\nkey F11\nwait 20000\n' > "$work/script"
WINSHIM_VIDEO=sdl WINSHIM_WAVEIN="blocks:$work/silence" WINSHIM_SCRIPT="$work/script" \
  "$korvane" --no-settings --fullscreen 2> "$work/stderr" &
kpid=$!
eventually 3 is_geometry 1280x800+0+0 && pass || fail "--fullscreen: window $(geometry), not 1280x800+0+0"
sleep 0.5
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

# F11: back; the window menu's item: full screen again; F11: back where it was.
eventually 5 is_windowed && pass || fail "after F11: window $(geometry), not 512 x 256"
back=$(geometry)
eventually 5 is_geometry 1280x800+0+0 && pass || fail "Full screen from the window menu: window $(geometry)"
eventually 5 is_windowed && [ "$(geometry)" = "$back" ] && pass ||
  fail "after the second F11: window $(geometry), not $back as after the first"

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
  printf 'wait 3000\nsysmenu Always on top\nwait 3000\nsysmenu Always on top\nwait 3000\nkey F11\nwait 20000\n' \
    > "$work/script"
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" "$korvane" --no-settings 2> "$work/stderr" &
  kpid=$!
  above() { case "$(state)" in *_NET_WM_STATE_ABOVE*) return 0 ;; *) return 1 ;; esac; }
  not_above() { [ -n "$(main_window)" ] && ! above; }
  full() { case "$(state)" in *_NET_WM_STATE_FULLSCREEN*) return 0 ;; *) return 1 ;; esac; }
  eventually 3 not_above && pass || fail "openbox: the window starts as '$(state)'"
  eventually 5 above && pass || fail "openbox: on top is '$(state)'"
  eventually 5 not_above && pass || fail "openbox: still on top: '$(state)'"
  eventually 5 full && pass || fail "openbox: full screen is '$(state)'"
  eventually 3 is_geometry 1280x800+0+0 && pass || fail "openbox: full screen window $(geometry)"
  kill -TERM "$kpid" 2> /dev/null
  wait "$kpid" && pass || fail "openbox: status $?"
  kpid=
  printf 'wait 20000\n' > "$work/script"
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" "$korvane" --no-settings --on-top 2> /dev/null &
  kpid=$!
  eventually 5 above && pass || fail "openbox: --on-top is '$(state)'"
  kill -TERM "$kpid" 2> /dev/null
  wait "$kpid"
  kpid=
  kill "$wm"
  wait "$wm" 2> /dev/null
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
