#!/usr/bin/env bash
# Builds the companion and starts it. Without a display, a sound server or a
# session bus of its own, the machine gets private ones for this run.
#
# QV_RUN_CHECK=1: start in a private runtime folder, HOME (without a Documents
#   folder, as on a fresh machine), display, sound server and session bus; wait
#   until /health answers on HTTP and HTTPS; print the addresses; end the
#   companion and exit 0. Exits non-zero when it does not come up in
#   QV_RUN_TIMEOUT seconds (60).
# QV_RUN_PRESET: the CMake preset whose executable runs (release). The test
#   command passes its own "ci" preset, so CI compiles the program once.
set -euo pipefail
cd "$(dirname "$0")/.."

check=${QV_RUN_CHECK:-}
preset=${QV_RUN_PRESET:-release}
timeout=${QV_RUN_TIMEOUT:-60}

bash scripts/deps.sh run
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target quorvex-ai
program=$PWD/build/$preset/src/quorvex-ai

source scripts/lib/services.sh
trap qv_services_cleanup EXIT

if [ -n "$check" ]; then
  qv_private_runtime
  qv_private_home
  rmdir "$HOME/Documents" # the companion makes the folders it writes to
  unset DISPLAY DBUS_SESSION_BUS_ADDRESS PULSE_SERVER
  export TMPDIR=$XDG_RUNTIME_DIR # the single-instance guard's socket: none of another copy
  need_x=1 need_pulse=1 need_bus=1
else
  need_x=; need_pulse=; need_bus=
  [ -n "${DISPLAY:-}" ] || need_x=1
  pactl info >/dev/null 2>&1 || need_pulse=1
  # A display of our own has no desktop behind it: give it a bus of its own too.
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -z "$need_x" ] || need_bus=1
  if [ -n "$need_x$need_pulse$need_bus" ]; then
    qv_private_runtime
  fi
fi
if [ -n "$need_bus" ]; then
  qv_start_session_bus
fi
if [ -n "$need_x" ]; then
  qv_start_x
  echo "run: no display found; started a private virtual display $DISPLAY"
fi
if [ -n "$need_pulse" ]; then
  qv_start_pulse
  echo "run: no sound server found; started a private PulseAudio server (test speaker and microphone)"
fi

# Prints the companion's output and, after each "Server address: <url>" line,
# where to go. The first local HTTP address is also the page's.
announce() {
  local line url
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
    "Server address: "*)
      url=${line#Server address: }
      echo "run: address $url"
      case "$url" in
      http://localhost:*) echo "run: open http://127.0.0.1:${url##*:}/ for the page" ;;
      esac
      ;;
    esac
  done
}

if [ -z "$check" ]; then
  echo "run: starting Quorvex AI (logs in ~/Documents/quorvex_ai-logs); Ctrl+C ends it"
  "$program" 2>&1 | announce
  exit 0
fi

# The check: the companion in the background, its output in a file.
log=$XDG_RUNTIME_DIR/companion.log
"$program" >"$log" 2>&1 &
pid=$!
QV_PIDS+=("$pid")

# The port from a "Server address: http(s)://localhost:PORT..." line of the log.
logged_port() {
  sed -n "s|^Server address: $1://localhost:\([0-9]*\).*|\1|p" "$log" | head -n 1
}

http= https= up=
for _ in $(seq $((timeout * 10))); do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "run: the companion ended before its service answered:" >&2
    cat "$log" >&2
    exit 1
  fi
  http=$(logged_port http)
  https=$(logged_port https)
  if [ -n "$http" ] && [ -n "$https" ] &&
    curl -fsS -o /dev/null --max-time 5 "http://127.0.0.1:$http/health" &&
    curl -fsS -o /dev/null --max-time 5 --insecure "https://127.0.0.1:$https/health"; then
    up=1
    break
  fi
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "run: no answer from /health on HTTP and HTTPS within ${timeout}s:" >&2
  cat "$log" >&2
  exit 1
fi

announce <"$log" | grep '^run: '
# The folders of a fresh HOME were made by the companion itself.
for made in "$HOME/Documents/quorvex_ai-logs" \
  "$HOME/Documents/storage-61f76cb0-842b-4318-a644-e245f50a0b5a.json"; do
  if [ ! -e "$made" ]; then
    echo "run: the companion did not create $made" >&2
    exit 1
  fi
done
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "run: check passed: /health answered on http://127.0.0.1:$http and https://127.0.0.1:$https"
