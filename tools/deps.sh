#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvane need and
# that this machine lacks; does nothing when all are present.
#   deps.sh --bench   also what the whole-program benchmarks run
#                     (bench/program_bench.py): Python and cava, the peer
#                     they measure Korvane against, the xterm cava runs in
#                     and libXdamage, which tells when a pixel changed
#   deps.sh --wine    also 32-bit Wine, the second platform `make test-wine`
#                     runs the Windows build on (about a minute and 1.4 GB
#                     the first time), with the i386 architecture it needs
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libkissfft-dev
  clang libclang-rt-14-dev clang-format-14
  libpng-dev
  libsndfile1-dev libsamplerate0-dev sox libsox-fmt-mp3 flac lame vorbis-tools opus-tools
  libsdl2-dev libpulse-dev pulseaudio pulseaudio-utils
  pipewire pipewire-bin wireplumber pipewire-pulse libspa-0.2-modules dbus-daemon
  libx11-dev libxau-dev xvfb xauth x11-utils imagemagick xdotool
  python3-xlib openbox xfwm4 mutter fluxbox i3-wm dbus-daemon weston xwayland
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  desktop-file-utils appstream groff-base
  valgrind
)
wine=false
for option in "$@"; do
  case "$option" in
    --bench) packages+=(python3 cava xterm libxdamage1) ;;
    --wine) packages+=(wine wine32:i386); wine=true ;;
    *) echo "deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
# Wine is installed with what it recommends (its 32-bit libraries); the
# rest without.
recommends=--no-install-recommends
if $wine; then
  recommends=
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $recommends "${missing[@]}"
