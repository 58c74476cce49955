#!/usr/bin/env bash
# build/korvane when its X server goes away under it (the session ends):
# the process ends by itself, without aborting, whatever loop is running,
# with status 1 and one line saying so.
#   x_server_loss.sh PATH_TO_KORVANE
set -u
korvane=$(realpath "$1")
work=$(mktemp -d)
xpid=
trap '[ -n "$xpid" ] && kill "$xpid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

#      case            script (real time: the waits keep the program up)
cases=(
  "main-window     wait 20000"
  "about-dialog    wait 300|menu Help/About|wait 20000"
)
for c in "${cases[@]}"; do
  read -r name script <<< "$c"
  tr '|' '\n' <<< "$script" > "$work/$name.script"
  # A private server on a free display; its number comes back on fd 3.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
  xpid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(cat "$work/display")"
  WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/$name.script" "$korvane" 2> "$work/stderr" &
  kpid=$!
  want='^Korvane$'
  [ "$name" = about-dialog ] && want='^About$'
  for _ in $(seq 100); do xdotool search --name "$want" > /dev/null 2>&1 && break; sleep 0.1; done
  xdotool search --name "$want" > /dev/null 2>&1 || fail "$name: no window '$want' appeared"
  kill "$xpid"
  wait "$xpid" 2>/dev/null
  xpid=
  wait "$kpid"
  status=$?
  [ "$status" -lt 128 ] || fail "$name: ended by signal $((status - 128)): $(cat "$work/stderr")"
  if grep -q 'terminate called' "$work/stderr"; then fail "$name: $(cat "$work/stderr")"; fi
  # The platform cannot go on without its server: status 1 and one line.
  [ "$status" -eq 1 ] || fail "$name: status $status, not 1: $(cat "$work/stderr")"
  grep -v '^korvane: ' "$work/stderr" | grep -q . && fail "$name: more than the program's one line: $(cat "$work/stderr")"
  [ "$(grep -c '^korvane: ' "$work/stderr")" -eq 1 ] || fail "$name: not one line: $(cat "$work/stderr")"
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
