#!/usr/bin/env bash
# Builds the companion and runs every test: installs what is missing, checks
# the README's run command on private services, starts a private display, sound
# server and session bus, runs the Linux tests, the Windows backends under Wine
# and the fuzzers. Exits non-zero when anything fails.
#
# Each step is one `step NAME COMMAND...` line below; a failed step is reported
# and the others still run. Add a step the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

failed=()
# Runs one step, timing it; a failure is remembered, not fatal.
step() {
  local name=$1 started=$SECONDS
  shift
  echo "test: == $name"
  if "$@"; then
    echo "test: $name passed in $((SECONDS - started)) s"
  else
    echo "test: $name FAILED after $((SECONDS - started)) s"
    failed+=("$name")
  fi
}

bash scripts/deps.sh test
if [ -f tests/node/package.json ]; then
  (cd tests/node && npm install --no-audit --no-fund --loglevel=error)
fi

cmake --preset ci >/dev/null
step build cmake --build --preset ci
if [ ${#failed[@]} -ne 0 ]; then exit 1; fi

# The README's run command, with only the programs that the run set of
# scripts/deps.sh installs on PATH (so a program missing from that set fails
# here), on the executable just built.
run_check() {
  local programs
  programs=$(mktemp -d)
  bash scripts/deps.sh programs run "$programs"
  PATH=$programs QV_RUN_CHECK=1 QV_RUN_PRESET=ci /bin/bash scripts/run.sh
  local status=$?
  rm -rf "$programs"
  return $status
}
step "run command" run_check

source scripts/lib/services.sh
trap qv_services_cleanup EXIT
qv_start_all
export QT_QPA_PLATFORM=xcb QV_NODE_MODULES=$root/tests/node/node_modules

# Unit tests in parallel; tests on the shared sound server and display one at a time.
step "unit tests" ctest --preset ci -L unit -j2
step "integration tests" ctest --preset ci -LE unit
step "Windows tests under Wine" bash scripts/test-windows.sh
step fuzzers bash scripts/fuzz.sh

if [ ${#failed[@]} -ne 0 ]; then
  echo "test: failed: ${failed[*]}"
  exit 1
fi
echo "test: all passed in $SECONDS s"
