#!/usr/bin/env bash
# Puts Korvane into the desktop, and takes it out again.
#
#   install.sh install BUILD PREFIX     (make install)
#   install.sh uninstall PREFIX         (make uninstall)
#   install.sh package BUILD PREFIX     the same files without the manifest,
#                                       for a package manager, which keeps
#                                       its own list (debian/rules)
#
# All honour DESTDIR.  What goes where:
#   PREFIX/bin/korvane                                  the program
#   PREFIX/LIBDIR/korvane/render.so                    what --render loads
#       (LIBDIR as the build was configured: BUILD/module-dir says
#       LIBDIR/korvane, where the program looks; lib, or Debian's
#       multiarch lib/TRIPLET in a package)
#   PREFIX/share/applications/org.korvane.korvane.desktop
#   PREFIX/share/metainfo/org.korvane.korvane.metainfo.xml
#   PREFIX/share/icons/hicolor/NxN/apps/korvane.png     N = 32, 64, 128, 256
#   PREFIX/share/man/man1/korvane.1
#   PREFIX/share/korvane/installed                      the manifest
#
# The manifest lists every file installed and every directory the install
# had to make, in the order made; uninstall removes the files and then those
# directories (deepest first, and only when they are empty), so that it
# takes away exactly what install put there.  An install over an earlier
# one in the same place takes the earlier one out first, by its manifest.
#
# The desktop entry's Exec lines name the installed program by its full
# path, so that the menu finds it whether or not PREFIX/bin is on PATH.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
manifest_path=share/korvane/installed

usage() { echo "usage: install.sh install|package BUILD PREFIX | install.sh uninstall PREFIX" >&2; exit 2; }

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

# PATH as a desktop entry's Exec line writes a program: quoted, with its
# backslashes, quotes, backquotes and dollars escaped, when it holds a
# character the format reserves (and then every backslash doubled again,
# as in any value of the file); % doubled either way.
exec_path() {
  local p=${1//%/%%}
  case "$p" in
    *[!A-Za-z0-9/._+-]*)
      p=${p//\\/\\\\}; p=${p//\"/\\\"}; p=${p//\`/\\\`}; p=${p//\$/\\\$}
      p="\"$p\""
      p=${p//\\/\\\\} ;;  # and the key file's own escape of a backslash
  esac
  printf '%s' "$p"
}

do_install() {
  local build=$1 manifest=$2
  if $manifest && [ -f "$root$prefix/$manifest_path" ]; then
    echo "Replacing the Korvane installed in $root$prefix"
    do_uninstall > /dev/null
  fi
  list=$(mktemp)
  entry=$(mktemp)
  trap 'rm -f "$list" "$entry"' EXIT
  make_dir "$prefix"
  put 755 "$build/korvane" bin/korvane
  [ -f "$build/module-dir" ] || { echo "install.sh: $build/module-dir is missing (run make first)" >&2; exit 1; }
  local module_dir
  module_dir=$(cat "$build/module-dir")
  case "$module_dir" in "" | /* | *..*) echo "install.sh: $build/module-dir: '$module_dir' is not a folder under the prefix" >&2; exit 1 ;; esac
  put 644 "$build/render.so" "$module_dir/render.so"
  # Every Exec line that starts the program by its name.
  local program
  program=$(exec_path "$prefix/bin/korvane")
  program=${program//\\/\\\\}; program=${program//&/\\&}; program=${program//|/\\|}
  sed -e "s|^Exec=korvane\$|Exec=$program|" -e "s|^Exec=korvane |Exec=$program |" \
    "$here/desktop/org.korvane.korvane.desktop" > "$entry"
  put 644 "$entry" share/applications/org.korvane.korvane.desktop
  put 644 "$here/desktop/org.korvane.korvane.metainfo.xml" share/metainfo/org.korvane.korvane.metainfo.xml
  for size in 32 64 128 256; do
    icon="icons/hicolor/${size}x${size}/apps/korvane.png"
    put 644 "$build/$icon" "share/$icon"
  done
  put 644 "$here/docs/korvane.1" share/man/man1/korvane.1
  if ! $manifest; then echo "Installed into $root$prefix"; return; fi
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
  install | package) [ $# -eq 3 ] || usage; prefix=$3 ;;
  uninstall) [ $# -eq 2 ] || usage; prefix=$2 ;;
  *) usage ;;
esac
case "$prefix" in /*) ;; *) echo "install.sh: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;; esac
prefix=${prefix%/}
case "$1" in
  install) do_install "$2" true ;;
  package) do_install "$2" false ;;
  uninstall) do_uninstall ;;
esac
