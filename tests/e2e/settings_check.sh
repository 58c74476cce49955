#!/usr/bin/env bash
# The choices remembered from the window menu, on real windows (a headless
# run never touches them): build/korvane on a private X server, its window
# menu chosen from by the script's `sysmenu`, the settings file looked at
# afterwards, and the next run's window as the X server sees it (its size
# is the zoom, its place the remembered one).
#   settings_check.sh PATH_TO_KORVANE
set -u
korvane=$(realpath "$1")
work=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }
command -v Xvfb > /dev/null && command -v xdotool > /dev/null && command -v xwininfo > /dev/null || {
  echo "SKIP: needs Xvfb, xdotool and xwininfo"
  exit 77
}

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# run CONFIG_HOME SCRIPT [ARG]...: the program with that config home and
# script (lines joined by '|'), its stderr in $work/stderr, its status back.
run() {
  local config=$1 script=$2
  shift 2
  tr '|' '\n' <<< "$script" > "$work/script"
  XDG_CONFIG_HOME="$config" WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/script" \
    timeout 30 "$korvane" "$@" 2> "$work/stderr"
}

# window CONFIG_HOME ENV [ARG]...: "WIDTHxHEIGHT+X+Y" of the main window of
# a run kept up meanwhile, as the X server has it; ENV is a VAR=VALUE more
# for it, or -.
window() {
  local config=$1 more=$2
  shift 2
  [ "$more" = - ] && more=KORVANE_TEST=1
  printf 'wait 20000\n' > "$work/keep.script"
  env XDG_CONFIG_HOME="$config" WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/keep.script" "$more" \
    "$korvane" "$@" 2> "$work/stderr" &
  local pid=$! got=none
  for _ in $(seq 100); do
    local id
    for id in $(xdotool search --all --pid "$pid" --name '^Korvane$' 2> /dev/null); do
      got=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
            /Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h "+" x "+" y }')
      case "$got" in 1x1*) got=none ;; *) break 2 ;; esac
    done
    sleep 0.1
  done
  kill -TERM "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  echo "$got"
}

# ---- the choices are written, the file's other lines kept, bad lines named
c="$work/c1"
mkdir -p "$c/korvane"
printf '# my own notes\ncolour=blue\nscale=9\n' > "$c/korvane/settings"
run "$c" 'wait 400|sysmenu Zoom/2x|sysmenu Always on top|sysmenu Listen to/The demo signal|wait 200|close'
status=$?
# (The demo signal chosen while it plays changes nothing: not written.  The
# zoom leaves the window's corner where it was on the screen.)
want="# my own notes
colour=blue
scale=2
on-top=yes
position=40,40"
got=$(cat "$c/korvane/settings")
[ "$status" = 0 ] || fail "choosing: status $status ($(cat "$work/stderr"))"
[ "$got" = "$want" ] && pass || fail "choosing: the file holds '$got', not '$want'"
grep -qx "korvane: $c/korvane/settings:3: scale '9' is not a whole number from 1 to 4 (ignored)" "$work/stderr" &&
  pass || fail "the bad line is not named: $(cat "$work/stderr")"

# ---- read at start, below the environment and the command line
# (Each run writes its window's place when it closes, so the file is laid
# down again before each.)
c="$work/c2"
mkdir -p "$c/korvane"
#      arguments      environment     window             written after
cases=(
  "-              -               1536x768+399+300   399,300"
  "-              WINSHIM_SCALE=1 512x256+400+300    400,300"
  "--scale=2      WINSHIM_SCALE=1 1024x512+400+300   400,300"
)
for k in "${cases[@]}"; do
  read -r args env want place <<< "$k"
  [ "$args" = - ] && args=
  printf 'scale=3\nposition=400,300\n' > "$c/korvane/settings"
  # shellcheck disable=SC2086
  got=$(window "$c" "$env" $args)
  [ "$got" = "$want" ] && pass || fail "start with '$args' '$env': window $got, not $want"
  [ "$(cat "$c/korvane/settings")" = "scale=3
position=$place" ] && pass || fail "start with '$args' '$env' wrote '$(cat "$c/korvane/settings")'"
done
# --no-settings reads nothing ...
printf 'scale=3\nposition=400,300\n' > "$c/korvane/settings"
got=$(window "$c" - --no-settings)
case "$got" in 512x256+400+300 | 1536x768*) fail "--no-settings read the file: window $got" ;; 512x256*) pass ;;
  *) fail "--no-settings: window $got" ;; esac

# ... and writes nothing.
run "$c" 'wait 400|sysmenu Zoom/4x|wait 100|close' --no-settings
[ "$(cat "$c/korvane/settings")" = "scale=3
position=400,300" ] && pass || fail "--no-settings wrote '$(cat "$c/korvane/settings")'"

# ---- a place off every monitor comes back onto one; another window of the
# program up: the place is not used
c="$work/c3"
mkdir -p "$c/korvane"
printf 'position=-9000,5000\n' > "$c/korvane/settings"
got=$(window "$c" -)
case "$got" in
  512x256+*) read -r x y <<< "$(sed 's/^512x256+\([0-9-]*\)+\([0-9-]*\)$/\1 \2/' <<< "$got")"
             [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ "$x" -le 1088 ] && [ "$y" -le 944 ] && pass ||
               fail "the place off the screen stays off it: $got" ;;
  *) fail "no window: $got" ;;
esac
# (The first remembers nothing yet, in a config home of its own, and its
# window is up all the same.)
printf 'position=600,500\n' > "$c/korvane/settings"
printf 'wait 20000\n' > "$work/first.script"
XDG_CONFIG_HOME="$work/other" WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/first.script" \
  "$korvane" 2> /dev/null &
first=$!
sleep 1
got=$(window "$c" - --no-on-top)
kill -TERM "$first" 2> /dev/null
wait "$first" 2> /dev/null
case "$got" in *+600+500) fail "the place was used with another window of the program up" ;; 512x256+*) pass ;;
  *) fail "the second window: $got" ;; esac
# Once it is gone, the place is used.  (The second wrote where it was.)
printf 'position=600,500\n' > "$c/korvane/settings"
got=$(window "$c" -)
[ "$got" = "512x256+600+500" ] && pass || fail "alone again: window $got, not at 600,500"

# ---- written through a symbolic link: the link stays, its file changes
c="$work/c4"
mkdir -p "$c/korvane" "$work/dotfiles"
printf 'colour=red\n' > "$work/dotfiles/korvane"
ln -s ../../dotfiles/korvane "$c/korvane/settings"
run "$c" 'wait 400|sysmenu Always on top|sysmenu Always on top|wait 100|menu Exit/Exit'
[ -L "$c/korvane/settings" ] && pass || fail "the symbolic link was replaced"
grep -qx 'on-top=no' "$work/dotfiles/korvane" && grep -qx 'colour=red' "$work/dotfiles/korvane" &&
  pass || fail "the link's file holds '$(cat "$work/dotfiles/korvane")'"

# ---- a file that cannot be written is named once, and the program goes on
printf 'x\n' > "$work/plain"
run "$work/plain" 'wait 400|sysmenu Zoom/2x|sysmenu Always on top|wait 100|close'
status=$?
[ "$status" = 0 ] && [ "$(grep -c 'cannot remember' "$work/stderr")" = 1 ] && pass ||
  fail "unwritable: status $status, stderr '$(cat "$work/stderr")'"

# ---- the zoom changed while the window shows, back and forth: the picture
# kept in the window's shared memory outlives it (it crashed the program)
for i in 1 2 3 4 5; do
  run "$work/c6" 'wait 300|sysmenu Zoom/2x|wait 150|sysmenu Zoom/1x|wait 150|sysmenu Zoom/4x|wait 150|close'
  status=$?
  [ "$status" = 0 ] && pass || fail "zooming: status $status, stderr '$(cat "$work/stderr")'"
done

# ---- a remembered device that is gone: one line, and `default`
c="$work/c5"
mkdir -p "$c/korvane"
printf 'input=device:No Such Microphone\n' > "$c/korvane/settings"
printf 'wait 300\nclose\n' > "$work/script"
XDG_CONFIG_HOME="$c" WINSHIM_VIDEO=sdl WINSHIM_SCRIPT="$work/script" SDL_AUDIODRIVER=dummy \
  timeout 30 "$korvane" 2> "$work/stderr" < /dev/null
status=$?
[ "$status" = 0 ] && [ "$(grep -c 'remembered input device:No Such Microphone' "$work/stderr")" = 1 ] && pass ||
  fail "gone device: status $status, stderr '$(cat "$work/stderr")'"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
