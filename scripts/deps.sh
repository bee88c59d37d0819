#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the companion needs.
# Idempotent: asks dpkg first and only touches apt when something is missing.
# Usage: scripts/deps.sh [build|run|test]   (default: test, the full set)
set -euo pipefail

what=${1:-test}

build_pkgs=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev
  libboost1.81-dev libboost-json1.81-dev libssl-dev
  libpulse-dev libxcb1-dev libxcb-keysyms1-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-xfixes0-dev libxcb-xtest0-dev libturbojpeg0-dev libqrencode-dev libdragonbox-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
run_pkgs=(
  qt6-qpa-plugins libqt6svg6 fonts-dejavu-core xdg-utils
  pulseaudio pulseaudio-utils xvfb xauth x11-utils openbox trayer dbus-x11 curl
)
test_pkgs=(
  xdotool xclip xsel x11-apps imagemagick espeak-ng sox zbar-tools libnss3-tools
  libjpeg-turbo-progs at-spi2-core python3-pyatspi
  chromium clang libclang-rt-14-dev procps lsof
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
)

pkgs=("${build_pkgs[@]}")
case "$what" in
  build) ;;
  run) pkgs+=("${run_pkgs[@]}") ;;
  test) pkgs+=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [build|run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js and npm drive the browser tests and the reference WebSocket client.
if [ "$what" = test ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
