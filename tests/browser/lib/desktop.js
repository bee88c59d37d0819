// The test desktop as a person would use it: sound into the virtual microphone
// and out of the test speaker, the keyboard (XTEST), the clipboard, the
// companion's window and its buttons (through the accessibility tree).
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function run(command, args, options = {}) {
  return execFileSync(command, args, { encoding: 'utf8', stdio: ['pipe', 'pipe', 'pipe'], ...options });
}

function requireDesktop() {
  const missing = ['DISPLAY', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS'].filter((v) => !process.env[v]);
  if (missing.length) {
    throw new Error(`the browser tests need the private desktop of scripts/lib/services.sh (missing ${missing.join(', ')})`);
  }
  run('pactl', ['info']);
}

// Processes started here, ended by their own ids at the end.
const started = new Set();
function startProcess(command, args, options) {
  const child = spawn(command, args, { stdio: ['pipe', 'ignore', 'ignore'], ...options });
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}
function stopProcess(child) {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
}
function stopAll() { for (const child of started) stopProcess(child); }

// A sine tone of `hz` at half amplitude played on a sink ("test_micfeed" speaks
// into the virtual microphone, "test_speaker" is the speaker) until stopped.
function playTone(dir, sink, hz, seconds = 60) {
  const file = path.join(dir, `tone-${hz}.wav`);
  if (!fs.existsSync(file)) {
    run('sox', ['-n', '-r', '16000', '-c', '1', '-b', '16', file, 'synth', String(seconds), 'sine', String(hz), 'vol', '0.5']);
  }
  return startProcess('paplay', ['-d', sink, file]);
}

function key(combination) { run('xdotool', ['key', combination]); }

// Sets the clipboard's text the way a program that copies does. The process
// owns the clipboard until it is stopped or another text is set.
function setClipboard(text) {
  const child = startProcess('xclip', ['-selection', 'clipboard', '-quiet']);
  child.stdin.end(text);
  return child;
}

// The companion's main window, or null while it has none.
function findWindow() {
  try {
    const ids = run('xdotool', ['search', '--onlyvisible', '--name', '^Quorvex AI$']).trim().split('\n').filter(Boolean);
    return ids.length ? ids[0] : null;
  } catch {
    return null;
  }
}

function screenshotWindow(id, file) { run('import', ['-window', id, file]); }

// The accessibility bus lets the test press the companion's buttons by name.
let a11yBus = null;
function startAccessibility() {
  if (a11yBus) return;
  a11yBus = startProcess('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately']);
}

// Presses the push button named `name` in the companion's window. Returns
// false while no such button is in the accessibility tree.
function pressButton(name) {
  try {
    return run('/usr/bin/python3', [path.join(__dirname, 'press_button.py'), name], { timeout: 10000 }).includes('pressed');
  } catch {
    return false;
  }
}

module.exports = {
  requireDesktop, playTone, stopProcess, stopAll, key, setClipboard, findWindow, screenshotWindow,
  startAccessibility, pressButton, run,
};
