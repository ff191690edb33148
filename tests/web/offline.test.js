// The offline worker's asset list and cache name as the build writes them,
// and the web app manifest with its icons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cp, mkdtemp, readdir, readFile, rm, appendFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { writeWorker } from '../../tools/offline.mjs';

const www = fileURLToPath(new URL('../../build/www', import.meta.url));

// The worker's list and cache name, read by running its script.
async function worker(folder) {
  const source = await readFile(join(folder, 'sw'), 'utf8');
  const found = vm.runInNewContext(`${source}\n({ version, assets })`, { self: { addEventListener() {} } });
  return JSON.parse(JSON.stringify(found));
}

async function copy() {
  const folder = await mkdtemp(join(tmpdir(), 'vemra-www-'));
  await cp(www, folder, { recursive: true });
  return folder;
}

test('the worker lists every other served file, in name order, with the digest sha256sum gives', async () => {
  const { version, assets } = await worker(www);
  assert.match(version, /^vemra-[0-9a-f]{16}$/);
  const served = (await readdir(www)).filter((name) => name !== 'sw').sort();
  assert.deepEqual(Object.keys(assets), served.map((name) => `/${name}`));
  const sums = Object.fromEntries(
    execFileSync('sha256sum', served, { cwd: www, encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((line) => line.split(/\s+\*?/))
      .map(([sum, name]) => [`/${name}`, sum]),
  );
  assert.deepEqual(assets, sums);
  assert.ok(assets['/manifest.webmanifest'] && !assets['/sw']);
});

test('the cache name follows the files: the same files give the same name, one changed byte another', async () => {
  const folder = await copy();
  try {
    const names = (await readdir(folder)).filter((name) => name !== 'sw');
    const first = await writeWorker(folder, names);
    assert.equal(first.version, (await worker(www)).version);
    assert.equal((await writeWorker(folder, names)).version, first.version);
    await appendFile(join(folder, 'style'), ' ');
    const second = await writeWorker(folder, names);
    assert.notEqual(second.version, first.version);
    assert.deepEqual(
      Object.keys(second.assets).filter((path) => second.assets[path] !== first.assets[path]),
      ['/style'],
    );
    assert.deepEqual(await worker(folder), { version: second.version, assets: second.assets });
  } finally {
    await rm(folder, { recursive: true });
  }
});

test('a served file that is missing stops the build with its path', async () => {
  const folder = await copy();
  try {
    await rm(join(folder, 'palettes'));
    const names = (await readdir(www)).filter((name) => name !== 'sw');
    await assert.rejects(writeWorker(folder, names), /\/palettes is missing/);
  } finally {
    await rm(folder, { recursive: true });
  }
});

test('the web app manifest: its members in order, and icons of the sizes it declares', async () => {
  const manifest = JSON.parse(await readFile(join(www, 'manifest.webmanifest'), 'utf8'));
  assert.deepEqual(Object.entries(manifest), [
    ['name', 'Vemra · zezo'],
    ['short_name', 'Vemra'],
    ['display', 'standalone'],
    ['start_url', './'],
    ['scope', './'],
    ['theme_color', '#fbfaf7'],
    ['background_color', '#fbfaf7'],
    [
      'icons',
      [
        { src: './icon-192.png', type: 'image/png', sizes: '192x192' },
        { src: './icon-512.png', type: 'image/png', sizes: '512x512' },
        { src: './icon.png', type: 'image/png', sizes: '1024x1024' },
      ],
    ],
  ]);
  for (const { src, sizes } of manifest.icons) {
    const png = await readFile(join(www, src));
    assert.equal(png.toString('latin1', 12, 16), 'IHDR', src);
    assert.equal(`${png.readUInt32BE(16)}x${png.readUInt32BE(20)}`, sizes, src);
  }
});

// The worker's install run against a fake network and fake caches: what it
// fetches, what it stores, and how it refuses a build.
async function installed({ network, cached = {} }) {
  const folder = await mkdtemp(join(tmpdir(), 'vemra-sw-'));
  try {
    const files = { a: 'first', b: 'second', c: 'third' };
    for (const [name, text] of Object.entries(files)) await writeFile(join(folder, name), text);
    const { version } = await writeWorker(folder, Object.keys(files));
    const stores = new Map([['vemra-old', new Map(Object.entries(cached).map(([name, text]) => [`https://x.test/app/${name}`, text]))]]);
    const store = (name) => {
      if (!stores.has(name)) stores.set(name, new Map());
      const entries = stores.get(name);
      return {
        match: async (url) => (entries.has(url) ? new Response(entries.get(url)) : undefined),
        put: async (url, response) => entries.set(url, await response.text()),
      };
    };
    const fetched = [];
    const handlers = {};
    const scope = {
      self: { registration: { scope: 'https://x.test/app/' }, addEventListener: (type, run) => (handlers[type] = run) },
      caches: { keys: async () => [...stores.keys()], open: async (name) => store(name) },
      fetch: async (url, init) => {
        const name = url.slice('https://x.test/app/'.length);
        fetched.push([name, init.cache]);
        const answer = network[name] ?? files[name];
        if (answer instanceof Error) throw answer;
        return typeof answer === 'number' ? new Response('', { status: answer }) : new Response(answer);
      },
      crypto,
      Response,
      URL,
    };
    vm.runInNewContext(await readFile(join(folder, 'sw'), 'utf8'), scope);
    let done;
    handlers.install({ waitUntil: (promise) => (done = promise) });
    const outcome = await done.then(() => 'installed', (error) => error.message);
    return { outcome, fetched: fetched.sort(), stored: Object.fromEntries(stores.get(version) ?? []) };
  } finally {
    await rm(folder, { recursive: true });
  }
}

test('install: each file checked against its digest, reused from an earlier cache when it matches', async () => {
  const all = { a: 'first', b: 'second', c: 'third' };
  const cases = [
    ['a first install fetches everything past the download cache', {}, {}, 'installed', ['a', 'b', 'c']],
    ['matching copies are reused, the rest fetched', { a: 'first', b: 'stale' }, {}, 'installed', ['b', 'c']],
    ['a file that differs from its digest', {}, { b: 'changed' }, 'Invalid build: /b', ['a', 'b', 'c']],
    ['a file that is not there', { a: 'first', b: 'second' }, { c: 404 }, 'Invalid build: /c', ['c']],
    ['a network failure', { a: 'first', c: 'third' }, { b: new TypeError('Failed to fetch') }, 'Invalid build: /b', ['b']],
  ];
  for (const [what, cached, network, outcome, fetched] of cases) {
    const result = await installed({ cached, network });
    assert.equal(result.outcome, outcome, what);
    assert.deepEqual(result.fetched, fetched.map((name) => [name, 'no-store']), what);
    if (outcome === 'installed') {
      assert.deepEqual(result.stored, Object.fromEntries(Object.entries(all).map(([name, text]) => [`https://x.test/app/${name}`, text])), what);
    }
  }
});
