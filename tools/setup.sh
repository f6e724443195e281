#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages the project needs, as root or through sudo.
# Only what is missing is installed; a machine that has everything is left alone.
set -euo pipefail

usage() {
    cat <<'USAGE'
Usage: tools/setup.sh [--with-windows] [--with-fuzz] [--with-vm] [--with-release] [--help]

Installs the Debian packages (Debian 12) needed to build and run Zarn Delay Demo and
its board simulator (compiler, CMake, Ninja, Qt 6, GoogleTest, Google Benchmark,
libsndfile, SDL2, Xvfb tools and a small window manager, Orca with speech-dispatcher for the screen-reader test, a PulseAudio server for the live sound's test). Runs apt-get as root, or through sudo.

  --with-windows  also the MinGW-w64 cross compiler, Wine, NSIS and unzip
                  (Windows tests, the installer and the zip)
  --with-fuzz     also clang and its runtime (the simulator's fuzzers)
  --with-vm       also QEMU, a Debian kernel, busybox and the accessibility
                  tools (tools/test-serial-vm.sh: real serial drivers in a VM)
  --with-release  also the package checkers (lintian, appstream, debootstrap
                  for the install test of the .deb)
  --help          this text
USAGE
}

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libgtest-dev googletest
          libbenchmark-dev libsndfile1-dev libsdl2-dev libqt6svg6 xvfb xauth xdotool imagemagick
          fonts-dejavu-core python3 nlohmann-json3-dev libasound2-dev
          clang-format git librsvg2-bin
          pulseaudio pulseaudio-utils)
# A small window manager, to look at the windows with their title bars under Xvfb.
packages+=(openbox)
# The screen-reader test: a D-Bus session, the accessibility bus, pyatspi.
packages+=(dbus-daemon dbus-bin at-spi2-core python3-pyatspi gir1.2-atspi-2.0)
# The Orca test: Orca itself, and speech-dispatcher with its dummy module.
packages+=(orca speech-dispatcher)
with_windows=0
for arg in "$@"; do
    case "$arg" in
        --with-windows) packages+=(g++-mingw-w64-x86-64 wine wine64 fonts-wine librsvg2-bin nsis locales unzip); with_windows=1 ;;
        --with-fuzz) packages+=(clang libclang-rt-dev) ;;
        --with-vm) packages+=(qemu-system-x86 linux-image-amd64 busybox-static kmod cpio file
                              python3-pyatspi gir1.2-atspi-2.0 at-spi2-core dbus-daemon libx11-6
                              alsa-utils) ;;
        --with-release) packages+=(dpkg-dev file lintian appstream debootstrap) ;;
        --help|-h) usage; exit 0 ;;
        *) echo "setup.sh: unknown argument '$arg' (see --help)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$p")
    fi
done
# The Windows tests read a system message in a Russian locale.
need_ru_locale=0
if [ "$with_windows" -eq 1 ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
    need_ru_locale=1
fi
if [ ${#missing[@]} -eq 0 ] && [ "$need_ru_locale" -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup.sh: need root or sudo to install: ${missing[*]}" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup.sh: installing ${missing[*]}" >&2
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$need_ru_locale" -eq 1 ]; then
    echo "setup.sh: generating the ru_RU.UTF-8 locale" >&2
    "${as_root[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8 ||
        { echo "setup.sh: could not generate ru_RU.UTF-8 (package locales)" >&2; exit 1; }
fi
