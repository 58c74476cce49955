#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for SECONDS, all at once (each is
# one process on one core), starting from its checked-in seeds, and prints
# each target's executions and speed.  Fails when any target finds a crash;
# its input is left as BUILD_DIR/fuzz-NAME-crash-*.  An input that runs for
# more than 30 seconds counts as a hang and fails the run too
# (BUILD_DIR/fuzz-NAME-timeout-*), rather than holding it up for the
# fuzzer's default twenty minutes.
#
# With FAST_SECONDS, the targets that run thousands of inputs a second stop
# after that long, and the slow ones (a few hundred a second: decoding a
# whole sound file per input) have the cores to themselves for the rest of
# SECONDS: the same wall time, most of it where the inputs are fewest.
#   tests/fuzz/run.sh BUILD_DIR SECONDS [FAST_SECONDS]
set -euo pipefail
build=$1
seconds=$2
fast_seconds=${3:-$seconds}
# The targets that get the whole of SECONDS.
slow_targets=" sound_file "
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=()
pids=()
for bin in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin"); name=${name#fuzz_}
  mkdir -p "$work/$name"
  time=$fast_seconds
  [[ "$slow_targets" == *" $name "* ]] && time=$seconds
  "$bin" -max_total_time="$time" -print_final_stats=1 -rss_limit_mb=2048 -timeout=30 \
    -artifact_prefix="$build/fuzz-$name-" "$work/$name" "$here/corpus/$name" >"$work/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
done
echo "== ${#names[@]} fuzz targets in parallel, $(echo $slow_targets) for ${seconds}s, the others for ${fast_seconds}s: ${names[*]}"
status=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name.log")
    printf 'fuzz_%-10s %12s execs %8s execs/s\n' "$name" "$execs" "$speed"
  else
    tail -n 60 "$work/$name.log"
    echo "fuzz_$name FAILED (artifacts: $build/fuzz-$name-*)"
    status=1
  fi
done
exit $status
