#!/usr/bin/env bash
# Installs the Debian packages that building and testing Korvane need and
# that this machine lacks; does nothing when all are present.
#   deps.sh --bench   also what the whole-program benchmarks run
#                     (bench/program_bench.py): Python and cava, the peer
#                     they measure Korvane against
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libkissfft-dev
  clang libclang-rt-14-dev
  libpng-dev
  libsdl2-dev pulseaudio pulseaudio-utils
  libx11-dev xvfb xauth x11-utils imagemagick xdotool
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  desktop-file-utils appstream groff-base
  valgrind
)
if [ "${1:-}" = "--bench" ]; then packages+=(python3 cava); fi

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
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
