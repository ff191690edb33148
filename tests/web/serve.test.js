// The static server of `make run` and the browser tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { request, createServer } from 'node:http';
import { mkdtemp, writeFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve } from '../../tools/serve.mjs';
import { contentSecurityPolicy } from '../../tools/served.mjs';

const script = new URL('../../tools/serve.mjs', import.meta.url).pathname;

// A raw GET, so that the address reaches the server exactly as written.
function get(port, path) {
  return new Promise((done, fail) => {
    const asking = request({ host: '127.0.0.1', port, path }, (answer) => {
      let body = '';
      answer.on('data', (chunk) => (body += chunk));
      answer.on('end', () => done({ status: answer.statusCode, body, policy: answer.headers['content-security-policy'] }));
    });
    asking.on('error', fail);
    asking.end();
  });
}

async function folder() {
  const root = await mkdtemp(join(tmpdir(), 'vemra-serve-'));
  await writeFile(join(root, 'index'), '<!doctype html>page');
  return root;
}

test('a malformed address gets 400 and the server goes on serving', async () => {
  const root = await folder();
  const server = await serve(root, 0);
  const { port } = server.address();
  try {
    for (const path of ['/%E0%A4%A', '/%', '/a%ZZ'])
      assert.equal((await get(port, path)).status, 400, path);
    assert.deepEqual(await get(port, '/'), { status: 200, body: '<!doctype html>page', policy: contentSecurityPolicy });
    assert.equal((await get(port, '/../../etc/passwd')).status, 200, 'climbing out is kept inside: the page');
  } finally {
    server.close();
    await rm(root, { recursive: true, force: true });
  }
});

test('a taken port is named in one line and the next free one serves', async () => {
  const root = await folder();
  const taken = createServer();
  await new Promise((done) => taken.listen(0, '127.0.0.1', done));
  const { port } = taken.address();
  const child = spawn(process.execPath, [script, root, String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const lines = await new Promise((done, fail) => {
      let out = '';
      child.stdout.on('data', (chunk) => {
        out += chunk;
        if (out.includes('http://')) done(out.trim().split('\n'));
      });
      child.on('exit', (code) => fail(new Error(`server ended with ${code}`)));
    });
    const served = Number(lines.at(-1).match(/:(\d+)\//)[1]);
    assert.notEqual(served, port);
    assert.equal(lines.length, 2);
    assert.match(lines[0], new RegExp(`port ${port} is taken, serving on ${served} instead`));
    assert.equal((await get(served, '/')).status, 200);
  } finally {
    child.kill();
    taken.close();
    await rm(root, { recursive: true, force: true });
  }
});

test('a port that is not a number is refused in one line', async () => {
  const child = spawn(process.execPath, [script, '.', 'eighty'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (chunk) => (err += chunk));
  const code = await new Promise((done) => child.on('exit', done));
  assert.equal(code, 2);
  assert.equal(err.trim(), 'Vemra: "eighty" is not a port number (0 to 65535).');
});

test('every answer carries the one policy of the served files', async () => {
  const root = await folder();
  const server = await serve(root, 0);
  const { port } = server.address();
  try {
    for (const [path, status] of [['/', 200], ['/prep', 200], ['/%', 400], ['/missing.png', 404]]) {
      const answer = await get(port, path);
      assert.equal(answer.status, status, path);
      assert.equal(answer.policy, contentSecurityPolicy, path);
    }
  } finally {
    server.close();
    await rm(root, { recursive: true, force: true });
  }
});
