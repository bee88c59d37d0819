#!/usr/bin/env bash
# Builds the companion and runs every test: installs what is missing, starts a
# private display and sound server, runs the Linux tests, the Windows backends
# under Wine and the fuzzers. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/deps.sh test
if [ -f tests/node/package.json ]; then
  (cd tests/node && npm install --no-audit --no-fund --loglevel=error)
fi

cmake --preset ci >/dev/null
cmake --build --preset ci

source scripts/lib/services.sh
trap qv_services_cleanup EXIT
qv_private_runtime
qv_private_home
qv_start_pulse
qv_start_session_bus
qv_start_x
export QT_QPA_PLATFORM=xcb QV_NODE_MODULES=$root/tests/node/node_modules

status=0
# Unit tests in parallel; tests on the shared sound server and display one at a time.
ctest --preset ci -L unit -j2 || status=1
ctest --preset ci -LE unit || status=1
# The shipped page in Chromium against the real companion on this private desktop.
node --test --test-concurrency=1 tests/browser/ || status=1

if [ -x scripts/test-windows.sh ]; then
  bash scripts/test-windows.sh || status=1
fi
if [ -x scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh || status=1
fi
exit $status
