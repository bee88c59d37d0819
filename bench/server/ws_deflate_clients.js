// Many WebSocket clients of npm "ws" in one process, for the fan-out
// benchmark. Each message's "id" holds the sender's steady-clock time in
// nanoseconds (CLOCK_MONOTONIC, as process.hrtime). Prints "ready" once every
// client is open, then, after `expect` messages per client or the time-out,
// one line: "done <messages received> <delays in microseconds, sorted>", and
// ends when the server has closed every client (or 2 s later).
// Usage: node ws_deflate_clients.js <url> <clients> <expect> <timeout ms> <deflate 0|1>
const WebSocket = require('ws');

const [url, countText, expectText, timeoutText, deflateText] = process.argv.slice(2);
const count = Number(countText);
const expect = Number(expectText);
const delays = [];
let received = 0;
let open = 0;
let finished = 0;
let closed = 0;
let reported = false;

function done() {
  if (reported) return;
  reported = true;
  delays.sort((a, b) => a - b);
  process.stdout.write('done ' + received + ' ' + delays.map((d) => d.toFixed(1)).join(' ') + '\n');
  setTimeout(() => process.exit(0), 2000).unref();
}
const timer = setTimeout(done, Number(timeoutText));

for (let i = 0; i < count; ++i) {
  const ws = new WebSocket(url, { perMessageDeflate: deflateText === '1' });
  let mine = 0;
  ws.on('open', () => {
    if (++open === count) console.log('ready');
  });
  ws.on('message', (data) => {
    const now = process.hrtime.bigint();
    const text = data.toString();
    const start = text.indexOf('"id":"');
    if (start >= 0) {
      const sent = BigInt(text.substring(start + 6, text.indexOf('"', start + 6)));
      delays.push(Number(now - sent) / 1000);
    }
    ++received;
    if (++mine === expect && ++finished === count) done();
  });
  ws.on('close', () => {
    if (++closed === count) {
      clearTimeout(timer);
      done();
      process.exit(0);
    }
  });
  ws.on('error', (e) => console.log('error ' + e.message));
}
