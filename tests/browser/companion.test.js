// End-to-end: the real companion on a private desktop (Xvfb with a window
// manager and a tray, PulseAudio with a test speaker and a virtual microphone,
// a session bus), its shipped page in Chromium, checked the way a person sees it.
// Run by scripts/test.sh: node --test tests/browser
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const { Companion, root } = require('./lib/companion');
const desktop = require('./lib/desktop');
const { launch, launchWithHome, waitForPage, mainFrequency, artefactsFolder, pageSummary } = require('./lib/browser');
const { waitUntil } = require('./lib/wait');

const CLIPBOARD_TEXT = 'Zeile eins — grüße, ß\n  zweite Zeile: 日本語 ✓ 😀\n\t<b>not bold</b> & "quotes"';

describe('the shipped page against the running companion', { timeout: 240000 }, () => {
  let companion, browser, page, artefacts, scratch;

  const waitPage = (description, predicate, arg, timeout) =>
    waitForPage(page, description, predicate, arg, { timeout, artefacts });
  const blocks = (name) => page.evaluate((n) => window.__qv.streams[n].blocks, name);
  // Waits for `count` blocks of a stream that arrive after this call.
  const freshBlocks = async (name, count) => {
    const from = await blocks(name);
    await waitPage(`${count} new "${name}" blocks`, ([n, b]) => window.__qv.streams[n].blocks >= b, [name, from + count]);
  };
  const level = (name) => page.evaluate((n) => Number(document.querySelector(`.stream[data-stream="${n}"]`).dataset.level), name);
  const meterAbove = (name, min) => waitPage(`the "${name}" meter above ${min}`, ([n, m]) => {
    const el = document.querySelector(`.stream[data-stream="${n}"]`);
    return el.dataset.live === 'true' && Number(el.dataset.level) > m;
  }, [name, min]);
  const meterBelow = (name, max) => waitPage(`the "${name}" meter back below ${max}`, ([n, m]) =>
    Number(document.querySelector(`.stream[data-stream="${n}"]`).dataset.level) < m, [name, max]);
  // The main frequency of the last 8192 samples of a stream, all received after this call.
  const heardFrequency = async (name) => {
    await freshBlocks(name, 9);
    return mainFrequency(await page.evaluate((n) => window.__qv.samples(n, 8192), name));
  };

  before(async () => {
    desktop.requireDesktop();
    artefacts = artefactsFolder(root);
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-browser-'));
    desktop.startAccessibility();
    companion = new Companion();
    await companion.start();
    // Not muted: "Listen" plays through the sound server's default sink, the test speaker.
    browser = await launch({ ignoreDefaultArgs: ['--mute-audio'] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
    page = await context.newPage();
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
    await page.goto(companion.url + '/');
  });

  after(async () => {
    if (page) await page.screenshot({ path: path.join(artefacts, 'page.png'), fullPage: true }).catch(() => {});
    const keep = (what, make) => {
      try { make(); } catch (e) { console.log(`could not keep ${what}: ${e.message}`); }
    };
    const window = desktop.findWindow();
    if (window) keep('the window', () => desktop.screenshotWindow(window, path.join(artefacts, 'companion-window.png')));
    keep('the desktop', () => desktop.run('import', ['-window', 'root', path.join(artefacts, 'desktop.png')]));
    if (companion) fs.writeFileSync(path.join(artefacts, 'companion.log'), companion.lines.join('\n') + '\n');
    desktop.stopAll();
    if (browser) await browser.close();
    if (companion) { await companion.stop(); companion.cleanup(); }
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  it('connects to the WebSocket of its own host and port, and links the certificate and the check page', async () => {
    await waitPage('the connected state', () => document.querySelector('#conn').dataset.state === 'connected');
    const shown = await page.evaluate(() => ({
      url: window.__qv.connection.url,
      text: document.querySelector('#conn').textContent,
      cert: document.querySelector('#cert-link').href,
      check: document.querySelector('#check-link').href,
    }));
    assert.deepEqual(shown, {
      url: `ws://localhost:${companion.port}/ws`,
      text: 'Connected',
      cert: `${companion.url}/quorvex-ai-ca.crt`,
      check: `${companion.secureUrl}/check`,
    });
  });

  it('shows a 440 Hz tone in the microphone on the mic meter, and receives it at 440 Hz', async () => {
    const tone = desktop.playTone(scratch, 'test_micfeed', 440);
    await meterAbove('mic', 0.2);
    const hz = await heardFrequency('mic');
    desktop.stopProcess(tone);
    assert.ok(Math.abs(hz - 440) <= 5, `main frequency of the received mic samples: ${hz.toFixed(2)} Hz`);
    await meterBelow('mic', 0.01);
  });

  it('shows a tone on the test speaker as "system", not as "mic"', async () => {
    const tone = desktop.playTone(scratch, 'test_speaker', 1000);
    await meterAbove('system', 0.2);
    const hz = await heardFrequency('system');
    const micLevel = await level('mic');
    desktop.stopProcess(tone);
    assert.ok(Math.abs(hz - 1000) <= 5, `main frequency of the received system samples: ${hz.toFixed(2)} Hz`);
    assert.ok(micLevel < 0.01, `the mic meter stays quiet while only the speaker plays (level ${micLevel})`);
    await meterBelow('system', 0.01);
  });

  it('plays the microphone through Web Audio at 16 kHz with "Listen", heard on the speaker as "system"', async () => {
    const tone = desktop.playTone(scratch, 'test_micfeed', 660);
    await page.click('.stream[data-stream="mic"] .switch');
    try {
      await meterAbove('system', 0.1);
      const hz = await heardFrequency('system');
      assert.ok(Math.abs(hz - 660) <= 5, `main frequency of the speaker while listening: ${hz.toFixed(2)} Hz`);
      assert.equal(await page.evaluate(() => window.__qv.audioRate), 16000);
    } finally {
      await page.click('.stream[data-stream="mic"] .switch');
      desktop.stopProcess(tone);
    }
    await meterBelow('system', 0.01);
  });

  it('"Take screenshot" and Ctrl+Shift+Space each show a picture of the whole screen', async () => {
    const [width, height] = desktop.run('xdotool', ['getdisplaygeometry']).trim().split(/\s+/).map(Number);
    await page.click('#take-screenshot');
    await waitPage('a screenshot after "Take screenshot"', () => window.__qv.screenshots.length >= 1);
    desktop.key('ctrl+shift+space');
    await waitPage('a second screenshot after Ctrl+Shift+Space', () => window.__qv.screenshots.length >= 2);
    const shown = await page.evaluate(() => ({
      sizes: window.__qv.screenshots.map((s) => `${s.width}x${s.height}`),
      picture: document.querySelector('.shot-frame img') !== null,
      info: document.querySelector('#shot-info').textContent,
      command: window.__qv.sent.find((m) => m.type === 'client-screenshot-command'),
    }));
    assert.deepEqual(shown.sizes, [`${width}x${height}`, `${width}x${height}`]);
    assert.ok(shown.picture, 'the picture is on the page');
    assert.match(shown.info, new RegExp(`^${width} × ${height} · \\d\\d:\\d\\d:\\d\\d`));
    assert.deepEqual(Object.keys(shown.command), ['id', 'payload', 'type', 'wsEventType']);
    assert.match(shown.command.id, /^[A-Za-z0-9_-]{21}$/);
    assert.equal(shown.command.wsEventType, 'client-screenshot-command');
  });

  it('lists a copied text unchanged, and "Read clipboard" brings the present text again', async () => {
    desktop.setClipboard(CLIPBOARD_TEXT);
    await waitPage('the copied text at the top of the clipboard list', (text) =>
      window.__qv.clipboard[0] === text && document.querySelector('#clip-list pre').textContent === text, CLIPBOARD_TEXT);
    const before = await page.evaluate(() => window.__qv.clipboard.length);
    await page.click('#read-clipboard');
    await waitPage('the present text again after "Read clipboard"', ([text, n]) =>
      window.__qv.clipboard.length > n && window.__qv.clipboard[0] === text, [CLIPBOARD_TEXT, before]);
    const shown = await page.evaluate(() => ({
      html: document.querySelector('#clip-list pre').innerHTML.includes('<b>'),
      ids: window.__qv.sent.map((m) => m.id),
      command: window.__qv.sent.find((m) => m.type === 'client-copy-text-command'),
    }));
    assert.equal(shown.html, false, 'copied markup is shown as text');
    assert.equal(new Set(shown.ids).size, shown.ids.length, 'every command has a fresh id');
    assert.equal(shown.command.wsEventType, 'client-copy-text-command');
  });

  it('shows the hot keys Ctrl+Shift+Return, BackSpace, Up and Down as primary, secondary, up and down', async () => {
    const presses = [['Return', 'primary'], ['BackSpace', 'secondary'], ['Up', 'up'], ['Down', 'down']];
    for (const [keyName, expected] of presses) {
      const n = await page.evaluate(() => window.__qv.keys.length);
      desktop.key(`ctrl+shift+${keyName}`);
      await waitPage(`the hot key "${expected}"`, ([count, want]) =>
        window.__qv.keys.length > count && window.__qv.keys[window.__qv.keys.length - 1] === want, [n, expected]);
    }
    const shown = await page.evaluate(() => ({
      keys: window.__qv.keys,
      tiles: [...document.querySelectorAll('.key')].map((t) => `${t.dataset.key}=${t.querySelector('.n').textContent}`),
      log: [...document.querySelectorAll('#key-log li')].map((li) => li.dataset.key),
    }));
    assert.deepEqual(shown.keys, ['primary', 'secondary', 'up', 'down']);
    assert.deepEqual(shown.tiles, ['primary=1', 'secondary=1', 'up=1', 'down=1']);
    assert.deepEqual(shown.log, ['down', 'up', 'secondary', 'primary']);
  });

  it('reconnects by itself after "Restart" in the companion\'s window, and the streams resume', async () => {
    const opened = await page.evaluate(() => window.__qv.connection.opened);
    await waitUntil(() => desktop.pressButton('Restart'), {
      timeout: 20000, interval: 250,
      what: () => `a "Restart" button in the companion's window (window: ${desktop.findWindow() || 'none'})\n${companion.tail(15)}`,
    });
    await waitPage('the page connected again after "Restart"', (n) =>
      window.__qv.connection.opened > n && window.__qv.connection.state === 'connected', opened, 20000);
    await freshBlocks('mic', 5);
    await freshBlocks('system', 5);
  });

  it('reconnects by itself when the companion ends and starts again, and the streams resume', async () => {
    const opened = await page.evaluate(() => window.__qv.connection.opened);
    const delaysBefore = await page.evaluate(() => window.__qv.connection.delays.length);
    await companion.stop();
    await waitPage('four tries to reconnect while the companion is away', (n) =>
      window.__qv.connection.delays.length >= n + 4, delaysBefore);
    const delays = await page.evaluate((n) => window.__qv.connection.delays.slice(n), delaysBefore);
    assert.ok(delays.every((d, i) => i === 0 || d >= delays[i - 1]) && delays[3] > delays[0],
      `the page waits longer after each failed try: ${delays.join(', ')} ms`);
    await companion.start();
    await waitPage('the page connected again after the new start', (n) =>
      window.__qv.connection.opened > n && window.__qv.connection.state === 'connected', opened, 20000);
    await freshBlocks('mic', 5);
    await freshBlocks('system', 5);
  });

  it('refuses the WebSocket to a page from another origin, which receives nothing', async () => {
    const foreign = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html; charset=utf-8');
      res.end(`<!DOCTYPE html><title>elsewhere</title><script>
        window.result = { opened: false, messages: 0, closed: false };
        fetch('${companion.url}/health').then((r) => r.json()).then((j) => { window.result.health = j.data.ok; });
        const ws = new WebSocket('ws://localhost:${companion.port}/ws');
        ws.onopen = () => { window.result.opened = true; };
        ws.onmessage = () => { window.result.messages += 1; };
        ws.onclose = () => { window.result.closed = true; };
      </script>`);
    });
    await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
    const origin = `http://localhost:${foreign.address().port}`;
    const other = await browser.newPage();
    try {
      await other.goto(origin + '/');
      await other.waitForFunction(() => window.result.closed && window.result.health !== undefined);
      const result = await other.evaluate(() => window.result);
      assert.deepEqual(result, { opened: false, messages: 0, closed: true, health: true },
        'the other origin reaches the HTTP routes but not the WebSocket');
      await waitUntil(() => companion.logged(new RegExp(`Refused a WebSocket connection from origin: ${origin}`)), {
        what: () => `the companion's log of the refusal\n${companion.tail(10)}`,
      });
    } finally {
      await other.close();
      foreign.close();
    }
  });

  it('loads https://localhost/check with its certificate trusted in a private NSS database, and connects over wss:', async () => {
    const chain = await new Promise((resolve, reject) => {
      http.get(`${companion.url}/quorvex-ai-ca.crt`, (res) => {
        let body = '';
        res.on('data', (d) => { body += d; });
        res.on('end', () => resolve(body));
      }).on('error', reject);
    });
    const certificates = chain.match(/-----BEGIN CERTIFICATE-----[\s\S]+?-----END CERTIFICATE-----/g) || [];
    assert.ok(certificates.length >= 2, `the download holds the server certificate and its authority:\n${chain.slice(0, 200)}`);
    const home = path.join(scratch, 'trusting-home');
    const nssdb = path.join(home, '.pki/nssdb');
    fs.mkdirSync(nssdb, { recursive: true });
    fs.writeFileSync(path.join(scratch, 'ca.crt'), certificates[certificates.length - 1] + '\n');
    desktop.run('certutil', ['-d', `sql:${nssdb}`, '-N', '--empty-password']);
    desktop.run('certutil', ['-A', '-t', 'C,,', '-n', 'quorvex-ai-test', '-i', path.join(scratch, 'ca.crt'), '-d', `sql:${nssdb}`]);

    // Without the trusted authority the browser refuses the page.
    const untrusting = await browser.newContext();
    try {
      const plain = await untrusting.newPage();
      await assert.rejects(plain.goto(`${companion.secureUrl}/check`), /ERR_CERT/);
    } finally {
      await untrusting.close();
    }

    const trusting = await launchWithHome(home, { viewport: { width: 900, height: 640 } });
    try {
      const check = await trusting.newPage();
      const response = await check.goto(`${companion.secureUrl}/check`);
      assert.equal(response.status(), 200);
      await waitForPage(check, 'the secure WebSocket open on the check page',
        () => document.querySelector('#live').dataset.state === 'connected', undefined, { artefacts });
      assert.equal(await check.evaluate(() => window.__qvCheck.url), `wss://localhost:${companion.port + 1}/ws`);
      assert.match(await check.textContent('h1'), /secure connection works/);
      await check.screenshot({ path: path.join(artefacts, 'check-page.png') });
    } finally {
      await trusting.close();
    }
  });

  it('keeps pictures of the page and of the companion\'s window', async () => {
    const pagePicture = path.join(artefacts, 'page.png');
    await page.screenshot({ path: pagePicture, fullPage: true });
    const window = await waitUntil(() => desktop.findWindow(), { what: 'the companion\'s window' });
    const windowPicture = path.join(artefacts, 'companion-window.png');
    desktop.screenshotWindow(window, windowPicture);
    for (const file of [pagePicture, windowPicture]) {
      assert.ok(fs.statSync(file).size > 1000, `${file} holds a picture`);
    }
    console.log(`artefacts in ${artefacts}; the page: ${JSON.stringify(await pageSummary(page))}`);
  });
});
