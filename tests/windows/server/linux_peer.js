// Linux peers of the server running under Wine (node's own modules only).
//   node linux_peer.js get <url>    one GET; prints "status <code>", then the body
//   node linux_peer.js hold <port> <folder>
//                                   listens on 0.0.0.0:<port> like another program
//                                   would; prints "listening" once it does and keeps
//                                   the port while <folder> exists (at most 2 minutes)
const fs = require('fs');
const http = require('http');
const net = require('net');

const [command, argument, folder] = process.argv.slice(2);

if (command === 'get') {
  const request = http.get(argument, (response) => {
    let body = '';
    response.setEncoding('utf8');
    response.on('data', (chunk) => { body += chunk; });
    response.on('end', () => {
      console.log('status ' + response.statusCode);
      console.log(body);
    });
  });
  request.setTimeout(10000, () => request.destroy(new Error('timeout')));
  request.on('error', (e) => { console.log('error ' + e.message); process.exitCode = 1; });
} else if (command === 'hold') {
  const server = net.createServer((socket) => socket.destroy());
  server.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
  server.listen({ port: Number(argument), host: '0.0.0.0', exclusive: true }, () => {
    console.log('listening');
  });
  const started = Date.now();
  setInterval(() => {
    if (!fs.existsSync(folder) || Date.now() - started > 120000) process.exit(0);
  }, 20);
} else {
  console.log('usage: linux_peer.js get <url> | hold <port> <folder>');
  process.exit(2);
}
