#!/usr/bin/env bash
# make install and make uninstall into temporary DESTDIRs: what lands where,
# the desktop file and the AppStream metainfo under their validators, the
# manual page under groff, the menu entry starting the installed program by
# its full path, an install over an earlier one replacing it, and that
# uninstall takes away exactly what install put there (and nothing that was
# there before), and the installed program's --render loading its encoder
# module from where it was installed.
#   check_install.sh BUILD
set -u
build=$1
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/korvane-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

install_into() { DESTDIR=$1 "$here/tools/install.sh" install "$build" "$2" > /dev/null; }
uninstall_from() { DESTDIR=$1 "$here/tools/install.sh" uninstall "$2" > /dev/null; }

module_dir=$(cat "$build/module-dir") || exit 1
expected=(
  bin/korvane
  "$module_dir/render.so"
  share/applications/org.korvane.korvane.desktop
  share/metainfo/org.korvane.korvane.metainfo.xml
  share/icons/hicolor/32x32/apps/korvane.png
  share/icons/hicolor/64x64/apps/korvane.png
  share/icons/hicolor/128x128/apps/korvane.png
  share/icons/hicolor/256x256/apps/korvane.png
  share/man/man1/korvane.1
  share/korvane/installed
)

# An empty DESTDIR, for each prefix: everything in place and valid, then
# nothing left.
for prefix in /usr/local /usr /opt/korvane; do
  root="$work/empty${prefix//\//_}"
  install_into "$root" "$prefix" || { fail "install into $root$prefix failed"; continue; }
  at="$root$prefix"
  for f in "${expected[@]}"; do [ -f "$at/$f" ] || fail "$prefix: no $f"; done
  [ "$(find "$root" -type f | wc -l)" -eq "${#expected[@]}" ] || fail "$prefix: other files installed: $(find "$root" -type f)"
  [ -x "$at/bin/korvane" ] || fail "$prefix: bin/korvane is not executable"
  out=$(desktop-file-validate "$at/share/applications/org.korvane.korvane.desktop" 2>&1) && [ -z "$out" ] ||
    fail "$prefix: desktop-file-validate: $out"
  out=$(appstreamcli validate --no-net --pedantic "$at/share/metainfo/org.korvane.korvane.metainfo.xml" 2>&1) ||
    fail "$prefix: appstreamcli validate: $out"
  out=$(groff -man -ww -z "$at/share/man/man1/korvane.1" 2>&1) && [ -z "$out" ] || fail "$prefix: groff: $out"
  grep -qx 'Icon=korvane' "$at/share/applications/org.korvane.korvane.desktop" || fail "$prefix: not Icon=korvane"
  # The menu entry finds the program whether or not PREFIX/bin is on PATH.
  execs=$(grep '^Exec=' "$at/share/applications/org.korvane.korvane.desktop")
  [ -n "$execs" ] || fail "$prefix: the desktop entry has no Exec line"
  while read -r line; do
    case "$line" in
      "Exec=$prefix/bin/korvane" | "Exec=$prefix/bin/korvane "*) ;;
      *) fail "$prefix: $line does not start $prefix/bin/korvane" ;;
    esac
  done <<< "$execs"
  # The menu entry offers the choice of source itself.
  for action in "Exec=$prefix/bin/korvane --input=monitor" 'Name=What the speakers play' \
                "Exec=$prefix/bin/korvane --input=default" 'Name=The microphone'; do
    grep -qx "$action" "$at/share/applications/org.korvane.korvane.desktop" || fail "$prefix: no '$action' action"
  done
  for setting in WINSHIM_VIDEO WINSHIM_WAVEIN WINSHIM_WAVEIN_CAPS WINSHIM_FAULTS WINSHIM_TRACE WINSHIM_TRACE_FILE \
                 WINSHIM_SCRIPT WINSHIM_SCALE; do
    grep -q "^\.B $setting\$" "$at/share/man/man1/korvane.1" || fail "the manual page has no entry for $setting"
  done
  # A second install replaces the first: the same files, listed once.
  before=$(cd "$root" && find . | sort)
  install_into "$root" "$prefix" || fail "$prefix: a second install over the first failed"
  after=$(cd "$root" && find . | sort)
  [ "$before" = "$after" ] || fail "$prefix: the second install left other files: $(diff <(echo "$before") <(echo "$after"))"
  dups=$(sort "$at/share/korvane/installed" | uniq -d)
  [ -z "$dups" ] || fail "$prefix: the second install's list holds twice: $dups"
  uninstall_from "$root" "$prefix" || fail "uninstall from $root$prefix failed"
  left=$(find "$root" -mindepth 1)
  [ -z "$left" ] || fail "$prefix: uninstall left $left"
  uninstall_from "$root" "$prefix" 2>/dev/null && fail "$prefix: uninstall with nothing installed succeeded"
done

# A prefix that holds other things already: they stay, with their folders.
root="$work/busy"
mkdir -p "$root/usr/local/bin" "$root/usr/local/share/icons/hicolor/32x32/apps" "$root/usr/local/share/man/man1"
touch "$root/usr/local/bin/other" "$root/usr/local/share/icons/hicolor/32x32/apps/other.png"
before=$(cd "$root" && find . | sort)
install_into "$root" /usr/local || fail "install into a busy prefix failed"
uninstall_from "$root" /usr/local || fail "uninstall from a busy prefix failed"
after=$(cd "$root" && find . | sort)
[ "$before" = "$after" ] || fail "uninstall from a busy prefix: before and after differ: $(diff <(echo "$before") <(echo "$after"))"

# An install over an earlier one that put a file this one does not: the
# earlier one is taken out by its list, that file with it.
root="$work/earlier"
install_into "$root" /usr/local
mkdir -p "$root/usr/local/share/icons/hicolor/48x48/apps"
touch "$root/usr/local/share/icons/hicolor/48x48/apps/korvane.png"
{ echo "dir /usr/local/share/icons/hicolor/48x48"; echo "dir /usr/local/share/icons/hicolor/48x48/apps"
  echo "file /usr/local/share/icons/hicolor/48x48/apps/korvane.png"; } >> "$root/usr/local/share/korvane/installed"
install_into "$root" /usr/local || fail "install over an earlier, different install failed"
[ ! -e "$root/usr/local/share/icons/hicolor/48x48" ] || fail "install over an earlier one left the earlier one's own file"
uninstall_from "$root" /usr/local
left=$(find "$root" -mindepth 1)
[ -z "$left" ] || fail "after an install over an earlier one, uninstall left $left"

# The installed program runs.
root="$work/run"
install_into "$root" /usr/local
printf 'wait 100\n' > "$work/short.script"
WINSHIM_VIDEO=headless WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$work/short.script" "$root/usr/local/bin/korvane" ||
  fail "the installed korvane did not run"
# Its --render, with the module from PREFIX/LIBDIR/korvane (none is beside
# the installed program).
# A tenth of a second of silence: 16-bit mono 44.1 kHz WAV.
{ printf 'RIFF\x98\x22\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00'
  printf 'data\x74\x22\x00\x00'; head -c 8820 /dev/zero; } > "$work/tenth.wav"
loaded=$(LD_DEBUG=files "$root/usr/local/bin/korvane" --render="$work/tenth.mkv" "$work/tenth.wav" 2>&1) ||
  fail "the installed korvane's --render failed: $(grep -v '^ *[0-9]*:' <<< "$loaded")"
[ -s "$work/tenth.mkv" ] || fail "the installed korvane's --render wrote no video"
grep -q "file=$root/usr/local/$module_dir/render.so " <<< "$loaded" ||
  fail "the installed korvane's --render did not load $root/usr/local/$module_dir/render.so"

if [ "$failures" -eq 0 ]; then echo "install and uninstall: 1 passed, 0 failed"; exit 0; fi
echo "install and uninstall: 0 passed, 1 failed"
exit 1
