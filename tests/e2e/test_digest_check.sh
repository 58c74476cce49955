#!/usr/bin/env bash
# What `make test` prints (tools/test_digest.sh), on a small ctest project
# of this test's own: a passing test, two failing ones (one by its status,
# one by a timeout), two skipping ones (by SKIP_RETURN_CODE, and by
# GoogleTest's skip line under a SKIP_REGULAR_EXPRESSION) and one whose
# label is left out.  Expected: a line a failing test and the end of its
# output, the skipped ones with their reasons, the left-out label with the
# target that runs it, one summary line, ctest's status; and none of
# ctest's dotted result lines.
#   test_digest_check.sh SOURCE_DIR
set -u
src=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(digest NONE)
enable_testing()
add_test(NAME good COMMAND true)
add_test(NAME bad COMMAND sh -c "echo the first line; echo what went wrong; exit 1")
add_test(NAME slow COMMAND sleep 10)
set_tests_properties(slow PROPERTIES TIMEOUT 1)
add_test(NAME by_status COMMAND sh -c "echo SKIP: no widget here; exit 77")
set_tests_properties(by_status PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME "Cases/Suite.Case/One  # GetParam() = one" COMMAND sh -c
  "echo /x.cpp:3: Skipped; echo no private server; echo '[  SKIPPED ] Suite.Case'")
set_tests_properties("Cases/Suite.Case/One  # GetParam() = one" PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME elsewhere COMMAND true)
set_tests_properties(elsewhere PROPERTIES LABELS lab)
CMAKE
cmake -S "$work" -B "$work/b" -G Ninja > /dev/null || { echo "FAIL: cannot configure the fixture"; exit 1; }
out=$("$src/tools/test_digest.sh" --not-run lab,"a lab","make test-lab" -- --test-dir "$work/b" -j 4 -LE lab 2>&1)
status=$?

[ "$status" -ne 0 ] || fail "the status is 0 with failing tests"
grep -qx 'FAILED  bad (Failed.*)' <<< "$out" || fail "no line for the failing test"
grep -qx 'FAILED  slow (Timeout.*)' <<< "$out" || fail "no line for the test that timed out"
grep -qx 'what went wrong' <<< "$out" || fail "the failing test's output is not shown"
grep -q 'what went wrong' "$work/b/Testing/failed.log" || fail "the failing test's output is not in failed.log"
grep -qx '  by_status: no widget here' <<< "$out" || fail "no reason for the test skipped by its status"
grep -qx '  Cases/Suite.Case/One  # GetParam() = one: no private server' <<< "$out" ||
  fail "no reason for the GoogleTest case that skipped"
grep -qx 'Tests: 1 passed, 2 failed, 2 skipped, in [0-9]* s; not run here: 1 that need a lab (make test-lab)' <<< "$out" ||
  fail "no summary line, or a wrong one: $(tail -n 1 <<< "$out")"
grep -q '\.\.\.\.\.' <<< "$out" && fail "ctest's dotted lines are printed"
grep -q 'Test *#' "$work/b/Testing/test.log" || fail "ctest's own output is not in test.log"
[ "$(wc -l <<< "$out")" -le 40 ] || fail "$(wc -l <<< "$out") lines for six tests"

# All passing: status 0 and the summary alone.
out=$("$src/tools/test_digest.sh" -- --test-dir "$work/b" -R '^good$' 2>&1)
[ $? -eq 0 ] || fail "the status is not 0 when every test passes"
grep -qx 'Tests: 1 passed, 0 failed, 0 skipped, in [0-9]* s' <<< "$out" || fail "passing run: $out"
grep -q 'FAILED\|Skipped' <<< "$out" && fail "a passing run names failures or skips: $out"

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
echo "$out"
exit 1
