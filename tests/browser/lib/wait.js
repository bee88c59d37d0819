// Waiting for a condition instead of waiting a fixed time.
const { setTimeout: sleep } = require('node:timers/promises');

// Polls `check` (sync or async) until it returns a truthy value, which is
// returned. On time-out, fails with `what` (a text, or a function giving one).
async function waitUntil(check, { timeout = 15000, interval = 50, what = 'a condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      const text = typeof what === 'function' ? await what() : what;
      throw new Error(`timed out after ${timeout} ms waiting for ${text}`);
    }
    await sleep(interval);
  }
}

module.exports = { waitUntil };
