#!/usr/bin/env bash
# Builds a release of the companion and starts it. Without a display or a
# sound server of its own, the machine gets private ones for this run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release

source scripts/lib/services.sh
trap qv_services_cleanup EXIT
need_x=; need_pulse=
[ -n "${DISPLAY:-}" ] || need_x=1
pactl info >/dev/null 2>&1 || need_pulse=1
if [ -n "$need_x$need_pulse" ]; then
  qv_private_runtime
fi
if [ -n "$need_x" ]; then
  qv_start_x
  echo "run: no display found; started a private virtual display $DISPLAY"
fi
if [ -n "$need_pulse" ]; then
  qv_start_pulse
  echo "run: no sound server found; started a private PulseAudio server (test speaker and microphone)"
fi

echo "run: starting Quorvex AI (logs in ~/Documents/quorvex_ai-logs); Ctrl+C ends it"
# Echo the companion's output and point out the addresses to open.
build/release/src/quorvex-ai | while IFS= read -r line; do
  printf '%s\n' "$line"
  case "$line" in
    "Server address: "*) echo "run: open ${line#Server address: }" ;;
  esac
done
