#!/usr/bin/env bash
# Stops the daemon that start.sh started in DIR, by the pid it wrote, and
# any that tests started in folders under DIR, then removes DIR (when it is
# under /tmp).  Quiet and successful when a daemon is already gone (a test
# may have killed it on purpose).
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=${1%/}

# Running, not merely waiting to be reaped.
alive() {
  [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

stop_one() {
  local d=$1 pid
  [ -f "$d/daemon.pid" ] || return 0
  pid=$(cat "$d/daemon.pid")
  # Only our daemon: the pid may have been reused since it exited.
  if [ -n "$pid" ] && grep -qaF -- "$d/daemon.pa" "/proc/$pid/cmdline" 2>/dev/null; then
    kill -CONT "$pid" 2>/dev/null   # a test may have left it stopped
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do
      alive "$pid" || break
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null
  fi
  rm -f "$d/daemon.pid" "$d/native"
}

for nested in "$dir"/*/; do
  [ -d "$nested" ] && stop_one "${nested%/}"
done
stop_one "$dir"
case "$dir" in
  /tmp/?*) rm -rf "$dir" ;;
esac
exit 0
