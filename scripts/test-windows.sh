#!/usr/bin/env bash
# Cross-builds the portable library, the Win32 backends and their tests with
# mingw-w64 and runs the tests under Wine, in a private Wine prefix.
# scripts/test.sh calls it after the Linux tests, inside its private runtime
# folder, HOME, PulseAudio server, session bus and Xvfb; run alone, it starts
# private ones of its own every time, so a developer's desktop, sound server and
# HOME are never touched (the Wine prefix goes away with the private HOME).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/services.sh
trap qv_services_cleanup EXIT
if ! qv_inside_private_services; then
  bash scripts/deps.sh test
  qv_start_all
fi

# Wine keeps its prefix under the private HOME: its Documents folder links to
# $HOME, so a prefix is only valid for the HOME it was made with.
export WINEPREFIX=$HOME/.wine-qv WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
# A wineserver that outlives every test program: CTest waits on the pipes a
# freshly started server would inherit.
wineserver -p 60 </dev/null >/dev/null 2>&1 &
QV_WINESERVER_STARTED=1
wine winecfg -v win10 >/dev/null 2>&1
# A Windows installation carries a machine identifier; the config route reads it.
wine reg add 'HKLM\SOFTWARE\Microsoft\SQMClient' /v MachineId /t REG_SZ \
  /d '{5C3B7E59-4B1E-4D2A-9F0E-7A1C2D3E4F50}' /f /reg:64 >/dev/null 2>&1

# The server's tests use node's "ws" as a Linux client.
if [ ! -d tests/node/node_modules ]; then
  (cd tests/node && npm install --no-audit --no-fund --loglevel=error)
fi
export QV_NODE_MODULES=${QV_NODE_MODULES:-$PWD/tests/node/node_modules}

cmake --preset mingw >/dev/null
cmake --build --preset mingw

status=0
ctest --preset mingw -L unit -j2 || status=1
ctest --preset mingw -LE unit || status=1
exit $status
