#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS each, starting from its
# checked-in seeds, and prints each target's executions.
#   tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  work=$(mktemp -d)
  log="$work/log"
  echo "== fuzz_$name for ${seconds}s"
  if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
       -artifact_prefix="$build/fuzz-$name-" "$work" "$here/corpus/$name" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$name FAILED (artifacts: $build/fuzz-$name-*)"
    status=1
  else
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
  fi
  rm -rf "$work"
done
exit $status
