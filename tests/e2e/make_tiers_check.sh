#!/usr/bin/env bash
# What the README's commands install and build: `make run` and plain `make`
# install only the build tier and build only the program (and its icons);
# `make test` installs the test tier and nothing of the CI tier; neither
# tier holds a sound server, a window manager, a compositor, an X server,
# Wine, MinGW, clang's sanitizers or valgrind; every CI target asks for
# the CI tier.  Read from `make -n` (which runs nothing) and
# tools/deps.sh --list.
#   make_tiers_check.sh SOURCE_DIR
set -u
src=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Packages no one's desktop gets from `make run` or `make test`.
lab='^(pulseaudio|pulseaudio-utils|pipewire.*|wireplumber|libspa-.*|dbus-daemon|xvfb|xauth|xdotool|openbox|xfwm4|mutter|weston|xwayland|wine.*|.*mingw.*|clang|libclang-rt-.*|valgrind)$'
for tier in "" --test; do
  packages=$("$src/tools/deps.sh" --list $tier) || { fail "deps.sh --list $tier failed"; continue; }
  [ -n "$packages" ] || fail "deps.sh --list $tier lists nothing"
  bad=$(grep -E "$lab" <<< "$packages" | tr '\n' ' ')
  [ -z "$bad" ] || fail "the ${tier:-build} tier installs what only CI should: $bad"
done
ci=$("$src/tools/deps.sh" --list --ci)
for p in pulseaudio pipewire wireplumber xvfb openbox weston valgrind; do
  grep -qx "$p" <<< "$ci" || fail "the CI tier lacks $p"
done

# The commands make would run, with a build directory of this test's own.
commands() { make -s -n -C "$src" "$1" BUILD="$work/build" JOBS=2 2>&1; }
for target in run all; do
  out=$(commands "$target")
  grep -Eq 'tools/deps\.sh *$' <<< "$out" || fail "make $target does not install the build tier: $out"
  grep -q 'tools/deps.sh --' <<< "$out" && fail "make $target asks for more than the build tier: $(grep 'deps.sh --' <<< "$out")"
  builds=$(grep 'cmake --build' <<< "$out")
  [ -n "$builds" ] || fail "make $target builds nothing"
  while read -r line; do
    case "$line" in
      *"--target korvane" | *"--target korvane korvane_icons") ;;
      *) fail "make $target builds more than the program: $line" ;;
    esac
  done <<< "$builds"
done
grep -q 'korvane_icons' <<< "$(commands run)" && fail "make run builds the icons too"
out=$(commands test)
grep -q 'tools/deps.sh --test' <<< "$out" || fail "make test does not install the test tier"
grep -q 'tools/deps.sh --ci' <<< "$out" && fail "make test installs the CI tier"
for target in test-audio test-xvfb test-asan test-tsan memcheck fuzz-smoke windows test-wine test-install; do
  grep -q 'tools/deps.sh --ci' <<< "$(commands "$target")" || fail "make $target does not ask for the CI tier"
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
