# Private services for running and testing the companion, each in a runtime
# folder of its own so that a developer's desktop is never touched.
# Source this file; call qv_services_cleanup on exit.

QV_PIDS=()

# A private runtime folder (XDG_RUNTIME_DIR) and HOME for everything started here.
qv_private_runtime() {
  QV_RUNTIME=$(mktemp -d /tmp/qv-runtime-XXXXXX)
  chmod 700 "$QV_RUNTIME"
  export XDG_RUNTIME_DIR=$QV_RUNTIME
}

qv_private_home() {
  export HOME=$QV_RUNTIME/home
  mkdir -p "$HOME/Documents"
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
}

# PulseAudio with a null sink as the speaker and a virtual microphone fed
# through a second null sink ("paplay -d test_micfeed" speaks into "test_mic").
qv_start_pulse() {
  unset PULSE_SERVER
  ( unset DISPLAY
    pulseaudio -D -n --exit-idle-time=-1 --disallow-exit \
      --log-target=file:"$XDG_RUNTIME_DIR/pa.log" --load=module-native-protocol-unix \
      --load="module-null-sink sink_name=test_speaker sink_properties=device.description=Test_Speaker" \
      --load="module-null-sink sink_name=test_micfeed sink_properties=device.description=Test_Mic_Feed" \
      --load="module-remap-source master=test_micfeed.monitor source_name=test_mic source_properties=device.description=Test_Mic" )
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null
  pactl set-default-sink test_speaker
  pactl set-default-source test_mic
  QV_PULSE_STARTED=1
}

# Xvfb on a free display number, with a tray so the tray icon has a home.
qv_start_x() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
  done
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$XDG_RUNTIME_DIR/xvfb.log" 2>&1 &
  QV_PIDS+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  xdpyinfo >/dev/null
  # A window manager: focus, activation and the close button behave as on a desktop.
  if command -v openbox >/dev/null 2>&1; then
    openbox >/dev/null 2>&1 &
    QV_PIDS+=($!)
  fi
  if command -v trayer >/dev/null 2>&1; then
    trayer --edge bottom --align right --widthtype pixel --width 200 --heighttype pixel \
      --height 32 >/dev/null 2>&1 &
    QV_PIDS+=($!)
  fi
}

# A private session bus (desktop notifications, accessibility) for everything started here.
qv_start_session_bus() {
  # Without DISPLAY, so nothing about the bus is left on another X server.
  eval "$(env -u DISPLAY dbus-launch --sh-syntax)"
  QV_PIDS+=("$DBUS_SESSION_BUS_PID")
}

# Everything a test needs: private runtime folder, HOME, sound server, session
# bus and display. Scripts started from here see QV_SERVICES_RUNTIME and use
# these instead of starting their own (qv_inside_private_services).
qv_start_all() {
  qv_private_runtime
  qv_private_home
  qv_start_pulse
  qv_start_session_bus
  qv_start_x
  export QV_SERVICES_RUNTIME=$QV_RUNTIME
}

# True in a script that a script which ran qv_start_all started.
qv_inside_private_services() {
  [ -n "${QV_SERVICES_RUNTIME:-}" ] && [ "${XDG_RUNTIME_DIR:-}" = "$QV_SERVICES_RUNTIME" ] &&
    [ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]
}

qv_services_cleanup() {
  local pid
  for pid in "${QV_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${QV_PULSE_STARTED:-}" ]; then pulseaudio --kill 2>/dev/null || true; fi
  if [ -n "${QV_WINESERVER_STARTED:-}" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "${QV_RUNTIME:-}" ]; then rm -rf "$QV_RUNTIME"; fi
}
