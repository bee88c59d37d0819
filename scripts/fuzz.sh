#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for QV_FUZZ_SECONDS
# (60 by default). Fails when a target crashes, hangs or leaks.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QV_FUZZ_SECONDS:-60}

source scripts/lib/services.sh
trap qv_services_cleanup EXIT
if ! qv_inside_private_services; then
  # The fuzzers need no desktop; they get a private runtime, HOME and session bus all the same.
  qv_private_runtime
  qv_private_home
  unset DISPLAY
  qv_start_session_bus
fi

ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1 || { echo "fuzz: no targets"; exit 0; }
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

status=0
for target in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$corpus/"
  echo "fuzz: $name for ${seconds}s"
  if "$target" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 >"$corpus.log" 2>&1; then
    echo "fuzz: $name passed ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$corpus.log" || true))"
  else
    echo "fuzz: $name FAILED"; tail -40 "$corpus.log"; status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
