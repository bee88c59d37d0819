// A reference WebSocket client for the server tests (npm "ws", with
// permessage-deflate). Prints one line per event on standard output:
//   open <negotiated extensions>, message <text>, close <code>, error <text>
// Usage: node ws_client.js <url> [--send TEXT]... [--send-bytes N] [--expect N]
//        [--origin ORIGIN] [--timeout MS]
const WebSocket = require('ws');

const args = process.argv.slice(2);
const url = args.shift();
const sends = [];
let expect = 0;
let timeout = 10000;
let origin;
while (args.length) {
  const flag = args.shift();
  if (flag === '--send') sends.push(args.shift());
  else if (flag === '--send-bytes') sends.push('x'.repeat(Number(args.shift())));
  else if (flag === '--expect') expect = Number(args.shift());
  else if (flag === '--origin') origin = args.shift();
  else if (flag === '--timeout') timeout = Number(args.shift());
}

const ws = new WebSocket(url, { perMessageDeflate: true, rejectUnauthorized: false, origin });
let received = 0;
const timer = setTimeout(() => { console.log('timeout'); process.exit(2); }, timeout);

ws.on('open', () => {
  console.log('open ' + (ws.extensions || '-'));
  for (const text of sends) ws.send(text);
  if (expect === 0 && sends.length === 0) { ws.close(1000); }
});
ws.on('message', (data, isBinary) => {
  received += 1;
  console.log('message ' + (isBinary ? '(binary)' : data.toString()));
  if (expect && received >= expect) ws.close(1000);
});
ws.on('unexpected-response', (req, res) => {
  console.log('status ' + res.statusCode);
  clearTimeout(timer);
  process.exit(0);
});
ws.on('close', (code) => {
  console.log('close ' + code);
  clearTimeout(timer);
  process.exit(0);
});
ws.on('error', (e) => console.log('error ' + e.message));
