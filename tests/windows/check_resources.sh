#!/usr/bin/env bash
# The program's resources as the two resource compilers made them from
# res/korvane.rc: windres's, read back from korvane.exe, against korvane-rc's
# table in the Linux build.  They must be the same, byte for byte.
#   check_resources.sh WINDOWS_BUILD_DIR COMPARE_RESOURCES
set -u
exe=$1/korvane.exe
compare=$2
windres=i686-w64-mingw32-windres
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$windres" -i "$exe" -O res -o "$work/korvane.res" || { echo "FAIL: $windres cannot read $exe"; exit 1; }
if ! "$compare" "$work/korvane.res"; then
  echo "FAIL: korvane-rc and windres made different resources of res/korvane.rc"
  exit 1
fi
# The comparison itself sees a difference: the first byte of the first
# resource's data changed (after the empty entry a .res file starts with).
python3 - "$work/korvane.res" "$work/changed.res" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
_, header = struct.unpack_from("<II", data, 0)
at = (header + 3) & ~3
_, header = struct.unpack_from("<II", data, at)
data[at + header] ^= 0xff
open(sys.argv[2], "wb").write(data)
PY
if "$compare" "$work/changed.res" >/dev/null; then
  echo "FAIL: a resource with one byte changed was taken for the same"
  exit 1
fi
