#!/usr/bin/env bash
# The package make deb built, installed as a user would (apt install ./…)
# and removed again: its files where they belong, the program starting
# from /usr/bin by its menu entry's Exec line, its --render loading the
# encoder module from the multiarch lib folder, the entry and the metainfo
# valid, the hardening in place, and after removal nothing of it left.
# Needs root (or sudo), and a machine where korvane is not installed.
#   check_deb.sh DIR        (DIR holds korvane_*.deb)
set -u
dir=$(cd "$1" && pwd)
debs=("$dir"/korvane_*_"$(dpkg-architecture -qDEB_HOST_ARCH)".deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "check_deb.sh: no package in $dir (make deb)" >&2; exit 2; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
if dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'install ok installed'; then
  echo "check_deb.sh: korvane is installed on this machine already; not touching it" >&2
  exit 2
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
apt=(env DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 -y -qq)

"${apt[@]}" install "$deb" > /dev/null || { echo "FAIL: apt-get install $deb"; exit 1; }
files=$(dpkg -L korvane)
module=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/korvane/render.so
for f in /usr/bin/korvane "$module" /usr/share/applications/org.korvane.korvane.desktop \
         /usr/share/metainfo/org.korvane.korvane.metainfo.xml /usr/share/man/man1/korvane.1.gz \
         /usr/share/icons/hicolor/{32x32,64x64,128x128,256x256}/apps/korvane.png /usr/share/doc/korvane/copyright; do
  grep -qx "$f" <<< "$files" && [ -e "$f" ] || fail "the package did not install $f"
done
grep -q '^/usr/share/korvane' <<< "$files" && fail "the package holds make install's list of files"
entry=/usr/share/applications/org.korvane.korvane.desktop
grep -qx 'Exec=/usr/bin/korvane' "$entry" || fail "the menu entry does not start /usr/bin/korvane: $(grep '^Exec=' "$entry")"
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
if command -v appstreamcli > /dev/null; then
  out=$(appstreamcli validate --no-net /usr/share/metainfo/org.korvane.korvane.metainfo.xml 2>&1) ||
    fail "appstreamcli validate: $out"
fi
version=$(/usr/bin/korvane --version) || fail "/usr/bin/korvane --version failed"
[ "$version" = "korvane $(dpkg-query -W -f='${Version}' korvane)" ] ||
  fail "the program's version ($version) is not the package's ($(dpkg-query -W -f='${Version}' korvane))"
script=$(mktemp)
printf 'wait 200\nmenu Mode/Bar\nwait 200\n' > "$script"
WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$script" /usr/bin/korvane || fail "the installed korvane did not run"
rm -f "$script"
video=$(mktemp -d)
# A tenth of a second of silence: 16-bit mono 44.1 kHz WAV.
{ printf 'RIFF\x98\x22\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00'
  printf 'data\x74\x22\x00\x00'; head -c 8820 /dev/zero; } > "$video/tenth.wav"
loaded=$(LD_DEBUG=files /usr/bin/korvane --render="$video/tenth.mp4" "$video/tenth.wav" 2>&1) ||
  fail "the installed korvane's --render failed: $(grep -v '^ *[0-9]*:' <<< "$loaded")"
[ -s "$video/tenth.mp4" ] || fail "the installed korvane's --render wrote no video"
grep -q "file=$module " <<< "$loaded" || fail "the installed korvane's --render did not load $module"
rm -rf "$video"
if command -v hardening-check > /dev/null; then
  # Control-flow protection is left out of the check: Debian 12's own
  # start-up objects (crt1.o) lack its marking, so no program linked
  # there carries it, whatever it is compiled with.  (Stack clash
  # protection shows as "unknown" where no function's frame is large
  # enough to need probing, which does not fail.)
  out=$(hardening-check --nocfprotection /usr/bin/korvane 2>&1) || fail "hardening-check: $out"
  # The module calls none of the C library's functions with a buffer whose
  # size the compiler knows, so it has no checked forms to show (the
  # program's own hardening_check.sh tells that apart from a build without
  # them).
  out=$(hardening-check --nocfprotection --nofortify "$module" 2>&1) || fail "hardening-check: $out"
fi

"${apt[@]}" purge korvane > /dev/null || fail "apt-get purge korvane failed"
dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'installed' && fail "korvane is still installed"
while read -r f; do
  [ -f "$f" ] && fail "removal left $f"
done <<< "$files"

if [ "$failures" -eq 0 ]; then echo "the package: 1 passed, 0 failed"; exit 0; fi
echo "the package: 0 passed, 1 failed"
exit 1
