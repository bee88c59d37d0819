#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the companion needs.
# Idempotent: asks dpkg first and only touches apt when something is missing.
# Usage: scripts/deps.sh [build|run|test]   (default: test, the full set)
#        scripts/deps.sh programs SET DIR   fills DIR with links to every program that a fresh
#                                           Debian 12 with only SET installed would have (the
#                                           base system, SET's packages and what they depend
#                                           on), so a script run with PATH=DIR finds nothing
#                                           else: its set's completeness is checked by running it.
set -euo pipefail

build_pkgs=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools
  libboost1.81-dev libboost-json1.81-dev libssl-dev
  libpulse-dev libxcb1-dev libxcb-keysyms1-dev libxcb-shm0-dev libxcb-randr0-dev
  libxcb-xfixes0-dev libxcb-xtest0-dev libturbojpeg0-dev libqrencode-dev libdragonbox-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# scripts/run.sh and scripts/lib/services.sh: the display (Xvfb, xdpyinfo, openbox, trayer),
# the sound server (pulseaudio, pactl), the session bus (dbus-launch) and the check (curl).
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

# The packages of a set: each set holds the ones before it.
set_packages() {
  case "$1" in
  build) echo "${build_pkgs[@]}" ;;
  run) echo "${build_pkgs[@]}" "${run_pkgs[@]}" ;;
  test) echo "${build_pkgs[@]}" "${run_pkgs[@]}" "${test_pkgs[@]}" ;;
  *) echo "usage: $0 [build|run|test] | programs SET DIR" >&2; exit 2 ;;
  esac
}

# Links in $2 to the programs of the base system and of set $1's packages with
# everything they depend on (recommendations are never installed here).
link_programs() {
  local set=$1 dir=$2 file arch
  arch=$(dpkg --print-architecture)
  read -r -a pkgs <<<"$(set_packages "$set")"
  mkdir -p "$dir"
  # What the packages depend on comes from apt's lists, which a machine whose
  # packages were all installed already may not have.
  if ! apt-cache show cmake >/dev/null 2>&1; then
    $([ "$(id -u)" -eq 0 ] || echo sudo) apt-get -o DPkg::Lock::Timeout=900 update -qq
  fi
  {
    # The base system: what a minimal Debian installs before anything is asked for.
    dpkg-query -W -f='${binary:Package}\t${Essential}\t${Priority}\n' |
      awk -F'\t' '$2 == "yes" || $3 == "required" { print $1 }'
    echo apt
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
      --no-replaces --no-enhances "${pkgs[@]}" 2>/dev/null | grep -v '^[ <]'
  } | sort -u | sed -e "s|^\(.*\)$|/var/lib/dpkg/info/\1.list\n/var/lib/dpkg/info/\1:$arch.list|" |
    xargs cat 2>/dev/null | grep -E '^(/usr)?/s?bin/[^/]+$' | grep -v '/X11$' | sort -u |
    xargs ln -sf -t "$dir" || true
  # Names that update-alternatives gives those programs (c++, cc, x-window-manager, ...).
  for file in /etc/alternatives/*; do
    [ -e "$dir/$(basename "$(readlink -f "$file")")" ] && [ -e "/usr/bin/${file##*/}" ] &&
      ln -sf "/usr/bin/${file##*/}" "$dir/${file##*/}"
  done
  true
}

if [ "${1:-}" = programs ]; then
  [ $# -eq 3 ] || { echo "usage: $0 programs SET DIR" >&2; exit 2; }
  link_programs "$2" "$3"
  exit 0
fi

what=${1:-test}
read -r -a pkgs <<<"$(set_packages "$what")"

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
