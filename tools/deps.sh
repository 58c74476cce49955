#!/usr/bin/env bash
# Installs the Debian packages this machine lacks for what is asked of it,
# and does nothing when all are there.  The packages come in tiers:
#
#   deps.sh           building and running the program (make, make run,
#                     make install); nothing else
#   deps.sh --test    also what `make test` builds and runs: GoogleTest,
#                     Google Benchmark and its peers, the tools the tests
#                     make and read sound files and pictures with
#   deps.sh --deb     also what `make deb` builds and checks a package with
#   deps.sh --format  also clang-format (make check-format)
#   deps.sh --ci      also everything continuous integration alone runs
#                     (.ci/run): private sound servers, X servers, window
#                     managers and a Wayland compositor, clang and its
#                     sanitizer runtimes, valgrind, MinGW-w64, the desktop
#                     validators; meant for a CI machine or a container,
#                     not a desktop: see below
#   deps.sh --bench   also what the whole-program benchmarks run
#                     (bench/program_bench.py): Python and cava, the peer
#                     they measure Korvane against, the xterm cava runs in
#                     and libXdamage, which tells when a pixel changed
#   deps.sh --wine    also 32-bit Wine, the second platform `make test-wine`
#                     runs the Windows build on (about a minute and 1.4 GB
#                     the first time), with the i386 architecture it needs
#   deps.sh --list    prints the packages of the tiers asked for, one a
#                     line, and installs nothing
#
# Options combine.  The tests start the sound servers, X servers and window
# managers of the CI tier themselves, privately, and never as the user's
# own: where --ci installs a sound server the machine did not have, the
# user services its package enables for every login are disabled again, so
# that it cannot take over from the desktop's own (PulseAudio's and
# PipeWire's PulseAudio service both claim the same socket).
set -euo pipefail

# Building and running.  debian/control's Build-Depends name the same
# (make deb checks that they agree).
build=(
  cmake ninja-build g++ make pkg-config
  libpng-dev libsndfile1-dev libsdl2-dev libpulse-dev libx11-dev libxcb1-dev libxcb-shm0-dev
  # Presenting on native Wayland through wl_shm (libwayland-client).
  libwayland-dev
  # The video renderer (--render) encodes through FFmpeg's libraries (its
  # own colour conversion, several times faster than libswscale's here).
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
)
# make test: the test and benchmark programs' libraries, the programs that
# make and convert the tests' sound files, ImageMagick for the pictures'
# checks, ffprobe for the rendered videos'.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libfftw3-dev libkissfft-dev libsamplerate0-dev
  sox libsox-fmt-mp3 flac lame vorbis-tools opus-tools
  imagemagick
  ffmpeg
)
deb=(debhelper dpkg-dev fakeroot lintian devscripts)
format=(clang-format-14)
# Continuous integration alone.  The sound servers are listed in
# sound_servers below as well.
ci=(
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-bin wireplumber pipewire-pulse libspa-0.2-modules dbus-daemon
  xvfb xauth x11-utils xdotool python3-xlib
  openbox xfwm4 mutter fluxbox i3-wm kwin-x11 weston xwayland
  # A native Wayland client to drag a file from (tests/e2e/drag_source.py).
  python3-pyqt5 qtwayland5
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  desktop-file-utils appstream groff-base
  valgrind
)
# Each sound server's package and the user units it enables for every login.
declare -A sound_servers=(
  [pulseaudio]="pulseaudio.service pulseaudio.socket"
  [pipewire]="pipewire.service pipewire.socket"
  [pipewire-pulse]="pipewire-pulse.service pipewire-pulse.socket"
  [wireplumber]="wireplumber.service"
)

packages=("${build[@]}")
wine=false
list=false
for option in "$@"; do
  case "$option" in
    --list) list=true ;;
    --test) packages+=("${test[@]}") ;;
    --deb) packages+=("${deb[@]}") ;;
    --format) packages+=("${format[@]}") ;;
    --ci) packages+=("${test[@]}" "${deb[@]}" "${format[@]}" "${ci[@]}") ;;
    # The players whose streams the program bench feeds in (mpd is left to
    # the user: its package starts a system service).
    --bench) packages+=("${test[@]}" python3 cava xterm libxdamage1 mpv
                        gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good) ;;
    --wine) packages+=(wine wine32:i386); wine=true ;;
    *) echo "deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

if $list; then printf '%s\n' "${packages[@]}" | awk '!seen[$0]++'; exit 0; fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
declare -A seen=()
for p in "${packages[@]}"; do
  [ -z "${seen[$p]:-}" ] || continue
  seen[$p]=1
  installed "$p" || missing+=("$p")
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
# Another apt (an unattended upgrade, a second make) is waited for.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock[@]}" install -y -qq $recommends "${missing[@]}"

# The sound servers installed just now start for nobody's login.
units=()
for p in "${missing[@]}"; do
  [ -z "${sound_servers[$p]:-}" ] || units+=(${sound_servers[$p]})
done
if [ ${#units[@]} -gt 0 ] && command -v systemctl >/dev/null; then
  echo "Disabling the user services of the test sound servers just installed: ${units[*]}"
  $sudo systemctl --global disable "${units[@]}" 2>/dev/null || true
fi
