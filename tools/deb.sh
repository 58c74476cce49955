#!/usr/bin/env bash
# make deb: the Debian package, built the Debian way (dpkg-buildpackage and
# debhelper, from debian/) in a copy of the source tree under OUT, so that
# neither the tree nor the folder above it gets the build's files; the
# package and its .buildinfo and .changes are moved into OUT, and lintian
# checks them (any error fails; warnings are shown).
#   deb.sh OUT [JOBS]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "$1" && cd "$1" && pwd)
jobs=${2:-$(nproc)}
cd "$here"

# debian/control builds with the packages tools/deps.sh installs for
# building; the two lists must not drift apart.
build_tier=$(sed -n '/^build=(/,/^)/p' tools/deps.sh | sed 's/#.*//' | tr ' ' '\n' | grep -E '^[a-z0-9][a-z0-9.+-]+$' || true)
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' debian/control | sed 's/^Build-Depends://; s/([^)]*)//g' | tr ',' '\n' |
  sed 's/^ *//; s/ *$//' | grep -v '^$' || true)
for p in $build_tier; do
  case "$p" in g++ | make) continue ;; esac  # build-essential
  grep -qx "$p" <<< "$build_depends" || { echo "deb.sh: $p (tools/deps.sh) is not in debian/control's Build-Depends" >&2; exit 1; }
done

version=$(dpkg-parsechangelog -S Version)
# Only this build's package in OUT, so that korvane_*.deb names one file.
rm -f "$out"/korvane_*.deb "$out"/korvane-dbgsym_*.deb "$out"/korvane_*.buildinfo "$out"/korvane_*.changes
src="$out/src"
tree="$src/korvane-$version"
rm -rf "$src"
mkdir -p "$tree"
# The files of the tree as it stands (changes not yet committed included),
# without what builds leave in it.
if git -C "$here" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git -C "$here" ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"
  done | tar -C "$here" --null -T - -cf - | tar -C "$tree" -xf -
else
  tar -C "$here" --exclude='./build' --exclude='./build-*' -cf - . | tar -C "$tree" -xf -
fi

echo "Building korvane $version in $tree"
(cd "$tree" && dpkg-buildpackage -b -us -uc -j"$jobs") > "$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  echo "deb.sh: dpkg-buildpackage failed; its whole output: $out/build.log" >&2
  exit 1
}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
changes="korvane_${version}_${arch}.changes"
# What the .changes lists, and the .changes itself, into OUT.
files=$(sed -n '/^Files:/,/^[A-Z]/p' "$src/$changes" | awk 'NF == 5 { print $5 }')
for f in $files "$changes"; do mv -f "$src/$f" "$out/"; done
rm -rf "$src"

deb="$out/korvane_${version}_${arch}.deb"
echo "Built $deb ($(dpkg-deb -f "$deb" Installed-Size) KiB installed)"
if command -v lintian > /dev/null; then
  status=0
  report=$(lintian --fail-on error --display-info "$out/$changes" 2>&1) || status=$?
  report=$(grep -v 'running with root privileges is not recommended' <<< "$report" || true)
  if [ -n "$report" ]; then echo "lintian:"; echo "$report" | sed 's/^/  /'; else echo "lintian: nothing to report"; fi
  [ "$status" -eq 0 ] || { echo "deb.sh: lintian found errors" >&2; exit 1; }
fi
