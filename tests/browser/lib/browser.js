// Debian's Chromium driven by playwright-core, and what the tests read from
// the shipped page.
const { createRequire } = require('node:module');
const fs = require('node:fs');
const path = require('node:path');

// playwright-core lives with the other npm modules of the tests in tests/node.
const requireNode = createRequire(path.resolve(__dirname, '../../node/package.json'));
const { chromium } = requireNode('playwright-core');

const executablePath = process.env.QV_CHROMIUM || '/usr/bin/chromium';
const chromiumArgs = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function launch(options = {}) {
  return chromium.launch({ executablePath, headless: true, args: chromiumArgs, ...options });
}

// A browser with a profile of its own under `home` (its NSS database decides
// which certificate authorities it trusts).
function launchWithHome(home, options = {}) {
  return chromium.launchPersistentContext(path.join(home, 'profile'), {
    executablePath, headless: true, args: chromiumArgs, env: { ...process.env, HOME: home }, ...options,
  });
}

// What the shipped page shows, short enough to print with a failing check.
async function pageSummary(page) {
  try {
    return await page.evaluate(() => {
      const q = window.__qv;
      if (!q) return { url: location.href, text: document.body ? document.body.innerText.slice(0, 600) : '' };
      const stream = (name) => {
        const el = document.querySelector(`.stream[data-stream="${name}"]`);
        return { blocks: q.streams[name].blocks, level: el.dataset.level, live: el.dataset.live };
      };
      return {
        connection: document.querySelector('#conn').textContent + ' / ' + document.querySelector('#conn-detail').textContent,
        opened: q.connection.opened,
        counts: q.counts,
        mic: stream('mic'),
        system: stream('system'),
        screenshots: q.screenshots,
        clipboard: q.clipboard.slice(0, 3),
        keys: q.keys,
        errors: q.errors.slice(0, 3),
        sent: q.sent.length,
      };
    });
  } catch (e) {
    return { unreadable: e.message };
  }
}

// Waits until `predicate` (run in the page with `arg`) holds; a time-out
// reports what the page showed and keeps a picture of it.
async function waitForPage(page, description, predicate, arg, { timeout = 15000, artefacts } = {}) {
  try {
    return await page.waitForFunction(predicate, arg, { timeout, polling: 'raf' });
  } catch (e) {
    let picture = '';
    if (artefacts) {
      picture = path.join(artefacts, `failed-${description.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}.png`);
      await page.screenshot({ path: picture, fullPage: true }).catch(() => {});
      picture = `\npicture: ${picture}`;
    }
    const shown = JSON.stringify(await pageSummary(page), null, 1);
    throw new Error(`${description}: not shown within ${timeout} ms (${e.message.split('\n')[0]})\nthe page showed: ${shown}${picture}`);
  }
}

// The strongest frequency of a block of samples (16 kHz), in Hz, between
// `low` and `high`: a Goertzel scan over a Hann window, 1 Hz steps, then 0.05 Hz
// steps around the best.
function mainFrequency(samples, { rate = 16000, low = 50, high = 4000 } = {}) {
  const n = samples.length;
  const x = new Float64Array(n);
  for (let i = 0; i < n; i++) x[i] = samples[i] * (0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1)));
  const power = (hz) => {
    const w = (2 * Math.PI * hz) / rate;
    const c = 2 * Math.cos(w);
    let s1 = 0, s2 = 0;
    for (let i = 0; i < n; i++) {
      const s0 = x[i] + c * s1 - s2;
      s2 = s1; s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
  };
  let best = low, bestPower = -1;
  for (let hz = low; hz <= high; hz += 1) {
    const p = power(hz);
    if (p > bestPower) { bestPower = p; best = hz; }
  }
  let fine = best;
  for (let hz = best - 1; hz <= best + 1; hz += 0.05) {
    const p = power(hz);
    if (p > bestPower) { bestPower = p; fine = hz; }
  }
  return fine;
}

function artefactsFolder(root) {
  const folder = process.env.QV_BROWSER_ARTEFACTS || path.join(root, 'build/browser-artefacts');
  fs.rmSync(folder, { recursive: true, force: true }); // only this run's pictures
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

module.exports = { launch, launchWithHome, pageSummary, waitForPage, mainFrequency, artefactsFolder };
