// Starts the real companion executable on the test desktop (the display, sound
// server and session bus of the environment) with a home folder of its own,
// keeps its console output, and stops it again.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { waitUntil } = require('./wait');

const root = path.resolve(__dirname, '../../..');
const executable = process.env.QV_COMPANION || path.join(root, 'build/ci/src/quorvex-ai');

class Companion {
  constructor() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-browser-home-'));
    fs.mkdirSync(path.join(this.home, 'Documents'), { recursive: true });
    this.lines = [];
    this.child = null;
    this.starts = 0;
  }

  // Starts the executable and waits until it logs the address of its server.
  async start() {
    if (!fs.existsSync(executable)) throw new Error(`companion not built: ${executable}`);
    const env = {
      ...process.env,
      HOME: this.home,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      XDG_DATA_HOME: path.join(this.home, '.local/share'),
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      QT_QPA_PLATFORM: 'xcb',
      QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1',
    };
    const from = this.lines.length;
    this.child = spawn(executable, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.starts += 1;
    const child = this.child;
    const keep = (stream) => {
      let rest = '';
      stream.on('data', (chunk) => {
        const parts = (rest + chunk.toString('utf8')).split('\n');
        rest = parts.pop();
        this.lines.push(...parts);
      });
    };
    keep(child.stdout);
    keep(child.stderr);
    child.on('exit', (code, signal) => this.lines.push(`[companion exited: ${code ?? signal}]`));
    await waitUntil(
      () => {
        if (child.exitCode !== null) throw new Error(`companion exited at start\n${this.tail()}`);
        return this.lines.slice(from).some((l) => /Server address: http:\/\/localhost:\d+/.test(l));
      },
      { timeout: 30000, what: () => `the companion to log its server address\n${this.tail()}` });
    const line = this.lines.slice(from).find((l) => /Server address: http:\/\/localhost:\d+/.test(l));
    this.port = Number(/localhost:(\d+)/.exec(line)[1]);
    return this.port;
  }

  get url() { return `http://localhost:${this.port}`; }
  get secureUrl() { return `https://localhost:${this.port + 1}`; }

  // Ends the process (by its own id) and waits for it to be gone.
  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(timer);
  }

  logged(pattern) { return this.lines.some((l) => pattern.test(l)); }

  tail(n = 40) { return this.lines.slice(-n).map((l) => '  | ' + l).join('\n'); }

  cleanup() { fs.rmSync(this.home, { recursive: true, force: true }); }
}

module.exports = { Companion, root };
