#!/usr/bin/env bash
# The Windows build as the platform's loader sees it:
#   check_pe.sh BUILD_DIR    (the cross build, with korvane.exe in it)
# korvane.exe must be a 32-bit executable (PE32) for the GUI subsystem that
# imports only the system's own DLLs: user32, gdi32 and winmm for the
# program, kernel32 and msvcrt for the runtime linked into it.  It must hold
# every resource korvane.rc names, and no winshim file may have taken part
# in the build.
set -u
build=$1
exe=$build/korvane.exe
source=$(cd "$(dirname "$0")/../.." && pwd)
rc=$source/res/korvane.rc
objdump=i686-w64-mingw32-objdump
windres=i686-w64-mingw32-windres
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$exe") || { echo "FAIL: $objdump cannot read $exe"; exit 1; }
grep -q 'file format pei-i386$' <<<"$headers" || fail "not an i386 PE image: $(head -2 <<<"$headers" | tail -1)"
grep -Eq '^Magic[[:space:]]+010b[[:space:]]+\(PE32\)$' <<<"$headers" || fail "optional header is not PE32"
grep -Eq '^Subsystem[[:space:]]+00000002[[:space:]]+\(Windows GUI\)$' <<<"$headers" || fail "subsystem is not windows (GUI)"

expected_dlls="gdi32.dll kernel32.dll msvcrt.dll user32.dll winmm.dll"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')
[ "${dlls% }" = "$expected_dlls" ] || fail "imports '${dlls% }', expected '$expected_dlls'"

# Every name defined in korvane.rc, against the names windres reads back.
wanted=$(sed -nE 's/^([A-Z][A-Z0-9_]*)[[:space:]]+(BITMAP|ICON|MENU|DIALOG)\b.*/\1/p' "$rc" | sort | tr '\n' ' ')
found=$("$windres" -i "$exe" -O rc 2>/dev/null | sed -nE 's|.*Name: "([A-Z0-9_]+)"\..*|\1|p' | sort | tr '\n' ' ')
[ -n "$wanted" ] || fail "no resource names read from $rc"
[ "$found" = "$wanted" ] || fail "resources '$found', expected '$wanted'"

if grep -qF "$source/winshim/" "$build/build.ninja"; then fail "a winshim file takes part in the Windows build"; fi

if [ "$failures" -eq 0 ]; then echo "korvane.exe: PE32, windows GUI, imports $expected_dlls, all resources"; exit 0; fi
exit 1
