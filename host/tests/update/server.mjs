// The updater tests' server: https on 127.0.0.1 with a certificate of a CA
// made at start (openssl), and plain http beside it. Each path answers from
// routes.json in the folder, in turn (the last answer repeats); every request
// is logged to the file "log". Usage: node server.mjs <folder>
// An answer: { status, headers, body | file, delay (ms before the head),
// stall (bytes sent before the connection goes quiet), redirect (an address) }.
import { execFileSync } from 'node:child_process';
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { join } from 'node:path';

const folder = process.argv[2];
const at = (name) => join(folder, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });

openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
  '-subj', '/CN=vusk test CA', '-keyout', at('ca.key'), '-out', at('ca.pem'));
openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=127.0.0.1',
  '-keyout', at('server.key'), '-out', at('server.csr'));
const names = at('names.ext');
execFileSync('sh', ['-c', `printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > '${names}'`]);
openssl('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'),
  '-CAcreateserial', '-days', '2', '-extfile', names, '-out', at('server.pem'));

const turns = new Map();
const sockets = new Set();

function answer(request, response) {
  const path = request.url;
  appendFileSync(at('log'), `${request.method} ${path} ${request.headers['user-agent'] ?? ''}\n`);
  const routes = JSON.parse(readFileSync(at('routes.json'), 'utf8'));
  const answers = routes[path];
  if (!answers) {
    response.writeHead(404).end();
    return;
  }
  const turn = turns.get(path) ?? 0;
  turns.set(path, turn + 1);
  const a = answers[Math.min(turn, answers.length - 1)];
  setTimeout(() => {
    const headers = { ...(a.headers ?? {}) };
    if (a.redirect) headers.Location = a.redirect;
    const body = a.file ? readFileSync(a.file) : Buffer.from(a.body ?? '');
    headers['Content-Length'] = String(body.length);
    response.writeHead(a.status ?? 200, headers);
    if (a.stall !== undefined) {
      response.write(body.subarray(0, a.stall));  // and nothing more
      return;
    }
    response.end(body);
  }, a.delay ?? 0);
}

const https = createHttps({ key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) }, answer);
const http = createHttp(answer);
for (const server of [https, http]) {
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
}
// As a proxy it only notes the tunnel asked for, and refuses it.
http.on('connect', (request, socket) => {
  appendFileSync(at('log'), `CONNECT ${request.url}\n`);
  socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
});
await new Promise((done) => https.listen(0, '127.0.0.1', done));
await new Promise((done) => http.listen(0, '127.0.0.1', done));
console.log(JSON.stringify({ https: https.address().port, http: http.address().port, ca: at('ca.pem') }));

// Ends with its parent: the test closes standard input.
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
