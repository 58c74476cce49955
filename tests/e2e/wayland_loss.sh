#!/usr/bin/env bash
# build/korvane as a native Wayland client when its compositor goes away
# under it (weston killed, or ended): the process ends by itself, without
# aborting and without spinning, whatever loop is running.  weston's x11
# back end runs on a private X server.
#   wayland_loss.sh PATH_TO_KORVANE
set -u
korvane=$(realpath "$1")
command -v weston > /dev/null && command -v Xvfb > /dev/null || { echo "SKIP: weston or Xvfb is not installed"; exit 77; }
work=$(mktemp -d)
xpid= wpid= kpid=
cleanup() {
  for p in $kpid $wpid $xpid; do kill -KILL "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -f "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> /dev/null &
xpid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done

#      case          weston's end  script (real time: the waits keep the program up)
cases=(
  "main-window   KILL  wait 200|shot SHOT|wait 20000"
  "about-dialog  TERM  wait 200|menu Help/About|wait 300|shot SHOT|wait 20000"
  "device-dialog KILL  wait 200|menu Help/Device Information|wait 300|shot SHOT|wait 20000"
  "open-menu     KILL  wait 200|key Alt+M|wait 300|shot SHOT|wait 20000"
)
for c in "${cases[@]}"; do
  read -r name how script <<< "$c"
  shot="$work/$name.png"
  tr '|' '\n' <<< "${script//SHOT/$shot}" > "$work/$name.script"
  runtime="$work/$name.runtime"
  mkdir -m 700 "$runtime"
  DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$work/config" \
    weston --backend=x11-backend.so --socket=korvane-test --width=800 --height=600 --idle-time=0 \
    > "$work/$name.weston" 2>&1 &
  wpid=$!
  for _ in $(seq 100); do [ -e "$runtime/korvane-test" ] && break; sleep 0.1; done
  [ -e "$runtime/korvane-test" ] || { echo "SKIP: weston did not start"; exit 77; }
  # SDL's own allocations at exit are its own (see weston_check.py).
  env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=korvane-test SDL_VIDEODRIVER=wayland \
    WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/$name.script" \
    LSAN_OPTIONS="detect_leaks=0:${LSAN_OPTIONS:-}" "$korvane" 2> "$work/$name.stderr" &
  kpid=$!
  # The script's shot: the window (and what the case opens) is up.
  for _ in $(seq 100); do [ -s "$shot" ] && break; sleep 0.1; done
  [ -s "$shot" ] || fail "$name: the window did not come up: $(cat "$work/$name.stderr")"
  sleep 0.2
  read -r -a stat < <(cut -d')' -f2- "/proc/$kpid/stat")
  usage="$(( (stat[11] + stat[12]) * 1000 / $(getconf CLK_TCK) )) ms CPU, peak $(awk '/VmHWM/ {print $2}' "/proc/$kpid/status") KiB"
  kill "-$how" "$wpid"
  start=$(date +%s%N)
  # Liveness, not speed: it ends by itself; the time taken is printed.
  # (bash's note of weston's end, when killed, is dropped with the loop's stderr)
  { for _ in $(seq 50); do kill -0 "$kpid" || break; sleep 0.02; done; } 2> /dev/null
  if kill -0 "$kpid" 2> /dev/null; then
    fail "$name: still running 1 s after weston ended ($(ps -o pcpu= -p "$kpid")% CPU)"
    kill -KILL "$kpid"
  fi
  wait "$kpid" 2> /dev/null
  status=$?
  kpid=
  echo "$name: ended with status $status $(( ($(date +%s%N) - start) / 1000000 )) ms after weston's SIG$how (before: $usage)"
  [ "$status" -lt 128 ] || fail "$name: ended by signal $((status - 128)): $(cat "$work/$name.stderr")"
  if grep -q 'terminate called' "$work/$name.stderr"; then fail "$name: $(cat "$work/$name.stderr")"; fi
  wait "$wpid" 2> /dev/null
  wpid=
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
