#!/usr/bin/env bash
# Runs the screenshot benchmark on private Xvfb screens of 1920x1080 and
# 3840x2160, one after the other. Usage: bench/screenshot/run.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/ci}
bench=$build/bench/screenshot/bench_screenshot
[ -x "$bench" ] || { echo "build the bench_screenshot target first" >&2; exit 2; }

runtime=$(mktemp -d /tmp/qv-bench-XXXXXX)
chmod 700 "$runtime"
xvfb=
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$runtime"; }
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime HOME=$runtime QT_QPA_PLATFORM=xcb

for size in 1920x1080 3840x2160; do
  for n in $(seq 150 199); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
  xvfb=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  echo "== screen $size"
  "$bench" --benchmark_min_time=0.5
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true; xvfb=
done
