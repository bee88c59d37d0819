// Attacks the companion's server the way a hostile client on the network (or a
// hostile web page) would:
//   - 200 connections opened at once, kept open (and reading);
//   - a client sending 10,000 texts as fast as it can;
//   - a client sending ids of about 1 MiB each;
//   - a client that upgrades and then never reads;
//   - a page using a rebinding Host and Origin;
//   - a 1 MiB binary message and a text that tries to forge a log line.
// The well-behaved client listens in another process (the test that runs this
// script), so this script's own load cannot delay it. At the end one line is
// printed:   result <JSON>
// Usage: node attack.js <port> [--seconds S] [--big-ids N]
const net = require('net');
const WebSocket = require('ws');

const args = process.argv.slice(2);
const port = Number(args.shift());
let seconds = 8;
let bigIds = 300;
while (args.length) {
  const flag = args.shift();
  if (flag === '--seconds') seconds = Number(args.shift());
  else if (flag === '--big-ids') bigIds = Number(args.shift());
}
const url = `ws://127.0.0.1:${port}/ws`;

const result = {
  opened: 0,
  openFailed: 0,
  flooded: 0,
  bigIdsSent: 0,
  rebinding: null,
  neverReaderUpgraded: false,
};

function fail(text) {
  console.log('error ' + text);
}

function opened(ws) {
  return new Promise((resolve) => {
    ws.once('open', () => resolve(true));
    ws.once('error', () => resolve(false));
    ws.once('unexpected-response', () => resolve(false));
  });
}

// Waits until the socket's own buffer has gone out, so a client that sends
// "as fast as it can" is limited by the server, not by this process's memory.
function drained(ws) {
  return new Promise((resolve) => {
    const check = () => (ws.bufferedAmount < (4 << 20) || ws.readyState !== WebSocket.OPEN
      ? resolve() : setTimeout(check, 5));
    check();
  });
}

async function manyAtOnce(count, keep) {
  const clients = [];
  for (let i = 0; i < count; i++) clients.push(new WebSocket(url, { perMessageDeflate: false }));
  const states = await Promise.all(clients.map(opened));
  for (const ok of states) ok ? result.opened++ : result.openFailed++;
  keep.push(...clients);
}

async function flood(keep) {
  const ws = new WebSocket(url);
  keep.push(ws);
  if (!await opened(ws)) return fail('flood client refused');
  for (let i = 0; i < 10000; i++) {
    ws.send(JSON.stringify({
      id: 'flood-' + i, payload: '', type: 'client-copy-text-command',
      wsEventType: 'client-copy-text-command',
    }));
    result.flooded++;
  }
}

async function bigIdClient(keep) {
  const ws = new WebSocket(url);
  keep.push(ws);
  if (!await opened(ws)) return fail('big id client refused');
  const filler = 'x'.repeat(1000 * 1000);
  for (let i = 0; i < bigIds && ws.readyState === WebSocket.OPEN; i++) {
    ws.send(`{"id":"${i}-${filler}","payload":"","type":"keydown-event","wsEventType":"keydown-event"}`);
    result.bigIdsSent++;
    await drained(ws);
  }
}

function neverReader(keep) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write('GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n' +
        'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
        'Sec-WebSocket-Version: 13\r\n\r\n');
    });
    socket.once('data', (chunk) => {
      result.neverReaderUpgraded = chunk.toString().startsWith('HTTP/1.1 101');
      socket.pause(); // from here on nothing is read
      resolve();
    });
    socket.on('error', () => resolve());
    keep.push(socket);
  });
}

function rebinding() {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, {
      origin: `http://evil.example:${port}`,
      headers: { Host: `evil.example:${port}` },
    });
    ws.on('unexpected-response', (req, res) => {
      result.rebinding = res.statusCode;
      resolve();
    });
    ws.on('open', () => {
      result.rebinding = 101;
      ws.close();
      resolve();
    });
    ws.on('error', () => resolve());
  });
}

async function oddMessages(keep) {
  const ws = new WebSocket(url);
  keep.push(ws);
  if (!await opened(ws)) return fail('odd client refused');
  ws.send(Buffer.alloc(1 << 20, 7));
  ws.send('hello\n2026-01-01 00:00:00 [E] forged line\u001b[2J');
}

async function main() {
  const keep = [];
  const attacks = Promise.all([
    manyAtOnce(200, keep), flood(keep), bigIdClient(keep), neverReader(keep), rebinding(),
    oddMessages(keep),
  ]);
  const timer = new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  await Promise.all([attacks, timer]);
  console.log('result ' + JSON.stringify(result));
  for (const c of keep) {
    try {
      if (c.terminate) c.terminate(); else c.destroy();
    } catch (e) { /* already gone */ }
  }
  process.exit(0);
}

main().catch((e) => {
  fail(e.stack || String(e));
  process.exit(1);
});
