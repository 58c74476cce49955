#!/usr/bin/env bash
# build/korvane under valgrind's memcheck: ten seconds of virtual time on the
# headless screen with the demo signal, through all five modes and both
# dialogs, then Exit.  Fails on any error, on any block definitely lost, and
# when the trace shows the run did not go where the script sends it.
# Headless, SDL is never started, and nothing outside our code reports
# anything, so there is no suppression file.
#   tests/memcheck/run.sh PATH_TO_KORVANE
set -euo pipefail
korvane=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$here/modes.script" \
  WINSHIM_TRACE=user WINSHIM_TRACE_FILE="$work/trace" \
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite \
  --show-leak-kinds=definite --error-exitcode=99 --num-callers=30 \
  --log-file="$work/log" "$korvane" || status=$?
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|in use at exit|total heap usage' \
  "$work/log" || true
if [ "$status" -ne 0 ]; then
  cat "$work/log"
  echo "memcheck: korvane ended with status $status"
  exit 1
fi
# Each mode checked (Oscilloscope at start-up too), both dialogs ended by
# their default button, the window closed by Exit.
failures=0
for id in 10010 10011 10012 10013 10014; do
  grep -q "^CheckMenuItem(menu(1), $id, MF_CHECKED) = " "$work/trace" || { echo "mode $id never chosen"; failures=1; }
done
for dialog in DIALOG_ABOUT DIALOG_DEVPRO; do
  grep -q "^DialogBoxParamA(hinstance(1), \"$dialog\", hwnd(1), &, 0) = 1$" "$work/trace" ||
    { echo "$dialog was not opened and closed"; failures=1; }
done
[ "$(grep -c '^PostQuitMessage(0) = void$' "$work/trace")" -eq 1 ] || { echo "no single PostQuitMessage(0)"; failures=1; }
[ "$failures" -eq 0 ] || exit 1
echo "memcheck: clean"
