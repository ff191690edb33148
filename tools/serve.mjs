// A small static server for build/www on 127.0.0.1: the web app in a browser
// and the pages of the browser tests. Extensionless paths that name no file
// get the page itself, as the desktop host does.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { contentType, contentSecurityPolicy } from './served.mjs';

// Every answer carries the policy, as the desktop host's do.
const policy = { 'Content-Security-Policy': contentSecurityPolicy };

export function serve(root, port = 0) {
  const top = resolve(root);
  const server = createServer(async (request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      // A malformed address answers 400 and the server keeps serving.
      response.writeHead(400, { ...policy, 'Content-Type': 'text/plain; charset=utf-8' }).end('bad address');
      return;
    }
    if (path === '/') path = '/index';
    const file = normalize(join(top, path));
    if (!file.startsWith(top + '/')) {
      response.writeHead(403, policy).end();
      return;
    }
    let name = path.slice(1);
    let target = file;
    if (!(await isFile(target)) && !/\.[a-z0-9]+$/i.test(name.replace(/\.min$/, ''))) {
      name = 'index';
      target = join(top, 'index');
    }
    try {
      const body = await readFile(target);
      response.writeHead(200, {
        ...policy,
        'Content-Type': contentType(name),
        'Cache-Control': 'no-cache',
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404, { ...policy, 'Content-Type': 'text/plain; charset=utf-8' }).end('not found');
    }
  });
  return new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => {
      server.off('error', fail);
      done(server);
    });
  });
}

async function isFile(path) {
  try {
    return (await stat(path)).isFile();
  } catch {
    return false;
  }
}

// Usage: node tools/serve.mjs [root] [port]; a port that is taken gives way to
// the next free one.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = process.argv[2] ?? 'build/www';
  const asked = process.argv[3] ?? '8080';
  if (!/^\d+$/.test(asked) || Number(asked) > 65535) {
    console.error(`Vemra: "${asked}" is not a port number (0 to 65535).`);
    process.exit(2);
  }
  let port = Number(asked);
  let server;
  while (!server) {
    try {
      server = await serve(root, port);
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || port === 65535) {
        console.error(`Vemra: cannot serve on port ${port}: ${error.message}`);
        process.exit(1);
      }
      port += 1;
    }
  }
  const at = server.address().port;
  if (Number(asked) !== 0 && at !== Number(asked)) console.log(`Vemra: port ${asked} is taken, serving on ${at} instead.`);
  console.log(`Vemra: http://127.0.0.1:${at}/`);
}
