#!/usr/bin/env bash
# Stops the processes that start.sh started in DIR, by the pids it wrote
# (in the reverse order), and any stacks or daemons that tests started in
# folders under DIR, then removes DIR (when it is under /tmp, and unless
# --keep).  Quiet and successful when they are already gone (a test may
# have killed one on purpose).
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 DIR [--keep]" >&2
  exit 2
fi
dir=${1%/}
keep=${2:-}

alive() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

stop_pid() {
  local pid=$1
  kill -CONT "$pid" 2>/dev/null   # a test may have left it stopped
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do
    alive "$pid" || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
}

stop_one() {
  local d=$1 pid name
  if [ -f "$d/pids" ]; then
    # Only ours: a pid may have been reused since it exited, so it must
    # still be that program running with this folder as its runtime.
    tac "$d/pids" | while read -r pid name; do
      [ -n "$pid" ] || continue
      if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qxF -- "PIPEWIRE_RUNTIME_DIR=$d" ||
         grep -qaF -- "$d/bus.conf" "/proc/$pid/cmdline" 2>/dev/null; then
        stop_pid "$pid"
      fi
    done
    rm -f "$d/pids" "$d/daemon.pid"
  elif [ -f "$d/daemon.pid" ]; then
    "$(dirname "$0")/../pulse/stop.sh" "$d" >/dev/null 2>&1
  fi
}

for nested in "$dir"/*/; do
  [ -d "$nested" ] && stop_one "${nested%/}"
done
stop_one "$dir"
if [ "$keep" != --keep ]; then
  case "$dir" in
    /tmp/?*) rm -rf "$dir" ;;
  esac
fi
exit 0
