#!/usr/bin/env bash
# Runs ctest with its own output going to a log, and prints a digest: a line
# a failing test as it fails, then the end of each failing test's output,
# the skipped tests with their reasons, the labels left out and the target
# that runs them, and a summary.  On a terminal one line shows progress.
#
#   test_digest.sh [--not-run LABEL,WHAT,TARGET]... -- CTEST_ARGS...
#
# CTEST_ARGS must hold --test-dir DIR.  Each --not-run names a label the
# ctest arguments leave out, what its tests need and the make target that
# runs them.  The whole log is DIR/Testing/test.log, the failing tests'
# whole output DIR/Testing/failed.log.  The status is ctest's.
set -uo pipefail

not_run=()
while [ $# -gt 0 ]; do
  case "$1" in
    --not-run) not_run+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "test_digest.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
dir=
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  [ "${args[i]}" = --test-dir ] && dir=${args[i + 1]:-}
done
[ -n "$dir" ] || { echo "test_digest.sh: the ctest arguments need --test-dir DIR" >&2; exit 2; }
mkdir -p "$dir/Testing"
log="$dir/Testing/test.log"
failed_log="$dir/Testing/failed.log"
results="$dir/Testing/results.txt"   # status TAB name TAB detail, a line a test
tty=false
[ -t 1 ] && tty=true
start=$SECONDS
echo "Running the tests (ctest's own output: $log)"

# A result line: "  12/2039 Test  #15: NAME .....   Passed    0.01 sec".
ctest "${args[@]}" 2>&1 | tee "$log" | awk -v tty="$tty" -v results="$results" '
  BEGIN { printf "" > results; failed = 0 }
  match($0, /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /) {
    head = substr($0, 1, RLENGTH); rest = substr($0, RLENGTH + 1)
    split(head, n, /[\/ ]+/); done = n[1] == "" ? n[2] : n[1]; total = n[1] == "" ? n[3] : n[2]
    # The name ends where the run of dots (or spaces) before the status begins.
    if (!match(rest, / [. ]*(\*\*\*)?(Passed|Failed|Skipped|Timeout|Exception|Not Run|Disabled)/)) next
    name = substr(rest, 1, RSTART - 1); status = substr(rest, RSTART + RLENGTH - 0)
    word = substr(rest, RSTART, RLENGTH); sub(/^ [. ]*(\*\*\*)?/, "", word)
    sub(/^ +/, "", status); gsub(/ +/, " ", status)
    kind = word == "Passed" ? "passed" : (word == "Skipped" || word == "Not Run" || word == "Disabled" ? "skipped" : "failed")
    detail = word (status == "" ? "" : " " status)
    print kind "\t" name "\t" detail >> results
    if (kind == "failed") {
      ++failed
      if (tty == "true") printf "\r\033[K"
      printf "FAILED  %s (%s)\n", name, detail
    }
    if (tty == "true") printf "\r\033[K[%d/%d] %d failed", done, total, failed
    fflush()
  }
  END { if (tty == "true") printf "\r\033[K" }'
status=${PIPESTATUS[0]}
[ "$status" -ne 130 ] || exit 130

passed=$(grep -c '^passed' "$results")
failed=$(grep -c '^failed' "$results")
skipped=$(grep -c '^skipped' "$results")

# One test's own output in ctest's LastTest.log (the last run of it).
output_of() {
  awk -v name="$1" '
    /^[0-9]+\/[0-9]+ Testing: / { inside = substr($0, index($0, ": ") + 2) == name; state = 0; if (inside) out = ""; next }
    !inside { next }
    state == 0 && $0 == "Output:" { state = 1; next }
    state == 1 { state = 2; next }   # the rule under "Output:"
    state == 2 && $0 == "<end of output>" { inside = 0; next }
    state == 2 { out = out $0 "\n" }
    END { printf "%s", out }' "$dir/Testing/Temporary/LastTest.log" 2>/dev/null
}

if [ "$failed" -gt 0 ]; then
  : > "$failed_log"
  shown=0
  while IFS=$'\t' read -r kind name detail; do
    [ "$kind" = failed ] || continue
    out=$(output_of "$name")
    printf '==== %s (%s)\n%s\n\n' "$name" "$detail" "$out" >> "$failed_log"
    if [ "$shown" -lt 5 ]; then
      echo
      echo "---- $name ($detail), the end of its output:"
      if [ -n "$out" ]; then printf '%s\n' "$out" | tail -n 25; else echo "(no output)"; fi
      shown=$((shown + 1))
    fi
  done < "$results"
  echo
  [ "$shown" -lt "$failed" ] && echo "(the output of the first $shown failing tests is shown above)"
  echo "The failing tests' whole output: $failed_log; to run one again: ctest --test-dir $dir --output-on-failure -R 'NAME'"
  echo "Failed ($failed):"
  awk -F '\t' '$1 == "failed" { printf "  %s (%s)\n", $2, $3 }' "$results"
fi

if [ "$skipped" -gt 0 ]; then
  echo "Skipped ($skipped):"
  while IFS=$'\t' read -r kind name detail; do
    [ "$kind" = skipped ] || continue
    out=$(output_of "$name")
    why=$(printf '%s\n' "$out" | sed -n 's/^SKIP: //p' | head -n 1)
    [ -n "$why" ] || why=$(printf '%s\n' "$out" | sed -n '/: Skipped$/{n;p;q}')
    echo "  $name: ${why:-$detail}"
  done < "$results"
fi

left=()
for entry in "${not_run[@]}"; do
  IFS=, read -r label what target <<< "$entry"
  n=$(ctest --test-dir "$dir" -N -L "^$label\$" 2>/dev/null | sed -n 's/^Total Tests: //p')
  [ "${n:-0}" -gt 0 ] && left+=("$n that need $what ($target)")
done

echo
summary="$passed passed, $failed failed, $skipped skipped, in $((SECONDS - start)) s"
if [ ${#left[@]} -gt 0 ]; then
  joined=$(printf '%s; ' "${left[@]}")
  summary="$summary; not run here: ${joined%; }"
fi
if [ "$status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$passed" -eq 0 ] && [ "$skipped" -eq 0 ]; then
  # ctest found nothing to run, or stopped before running anything.
  tail -n 5 "$log"
fi
echo "Tests: $summary"
exit "$status"
