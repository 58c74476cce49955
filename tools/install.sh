#!/usr/bin/env bash
# Puts Korvane into the desktop, and takes it out again.
#
#   install.sh install BUILD PREFIX     (make install)
#   install.sh uninstall PREFIX         (make uninstall)
#
# Both honour DESTDIR.  What goes where:
#   PREFIX/bin/korvane                                  the program
#   PREFIX/share/applications/org.korvane.korvane.desktop
#   PREFIX/share/metainfo/org.korvane.korvane.metainfo.xml
#   PREFIX/share/icons/hicolor/NxN/apps/korvane.png     N = 32, 64, 128, 256
#   PREFIX/share/man/man1/korvane.1
#   PREFIX/share/korvane/installed                      the manifest
#
# The manifest lists every file installed and every directory the install
# had to make, in the order made; uninstall removes the files and then those
# directories (deepest first, and only when they are empty), so that it
# takes away exactly what install put there.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
manifest_path=share/korvane/installed

usage() { echo "usage: install.sh install BUILD PREFIX | install.sh uninstall PREFIX" >&2; exit 2; }

# Makes DIR (under the root) and its missing parents, noting each one made.
make_dir() {
  local dir=$1
  if [ -z "$dir" ] || [ "$dir" = / ]; then mkdir -p "$root/"; return; fi  # DESTDIR itself is not ours
  [ -d "$root$dir" ] && return
  make_dir "$(dirname "$dir")"
  mkdir "$root$dir"
  echo "dir $dir" >> "$list"
}

put() {  # put MODE SOURCE DEST (DEST relative to the prefix)
  local dest="$prefix/$3"
  [ -f "$2" ] || { echo "install.sh: $2 is missing (run make first)" >&2; exit 1; }
  make_dir "$(dirname "$dest")"
  install -m "$1" "$2" "$root$dest"
  echo "file $dest" >> "$list"
}

do_install() {
  local build=$1
  if [ -f "$root$prefix/$manifest_path" ]; then
    echo "install.sh: Korvane is installed in $root$prefix already; make uninstall first" >&2
    exit 1
  fi
  list=$(mktemp)
  trap 'rm -f "$list"' EXIT
  make_dir "$prefix"
  put 755 "$build/korvane" bin/korvane
  put 644 "$here/desktop/org.korvane.korvane.desktop" share/applications/org.korvane.korvane.desktop
  put 644 "$here/desktop/org.korvane.korvane.metainfo.xml" share/metainfo/org.korvane.korvane.metainfo.xml
  for size in 32 64 128 256; do
    icon="icons/hicolor/${size}x${size}/apps/korvane.png"
    put 644 "$build/$icon" "share/$icon"
  done
  put 644 "$here/docs/korvane.1" share/man/man1/korvane.1
  make_dir "$(dirname "$prefix/$manifest_path")"
  echo "file $prefix/$manifest_path" >> "$list"
  install -m 644 "$list" "$root$prefix/$manifest_path"
  echo "Installed into $root$prefix (the list is in $root$prefix/$manifest_path)"
}

do_uninstall() {
  local manifest="$root$prefix/$manifest_path"
  if [ ! -f "$manifest" ]; then
    echo "install.sh: nothing to uninstall: no $manifest" >&2
    exit 1
  fi
  local kind path dirs=()
  while read -r kind path; do
    case "$kind" in
      file) rm -f "$root$path" ;;
      dir) dirs=("$path" "${dirs[@]}") ;;
    esac
  done < "$manifest"
  for path in "${dirs[@]}"; do rmdir "$root$path" 2>/dev/null || true; done
  echo "Removed Korvane from $root$prefix"
}

[ $# -ge 2 ] || usage
root=${DESTDIR:-}
root=${root%/}
case "$1" in
  install) [ $# -eq 3 ] || usage; prefix=$3 ;;
  uninstall) [ $# -eq 2 ] || usage; prefix=$2 ;;
  *) usage ;;
esac
case "$prefix" in /*) ;; *) echo "install.sh: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;; esac
prefix=${prefix%/}
case "$1" in
  install) do_install "$2" ;;
  uninstall) do_uninstall ;;
esac
