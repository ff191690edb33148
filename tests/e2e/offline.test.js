// The offline cache in Chromium: a build served from a folder the tests can
// change, by a server they can stop.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, readdir, readFile, rm, appendFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch } from './browser.js';
import { writeWorker } from '../../tools/offline.mjs';

const www = fileURLToPath(new URL('../../build/www', import.meta.url));
let folder;
let web;
let built; // the worker's version and assets as the build made them

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'vemra-offline-'));
  await cp(www, folder, { recursive: true });
  built = await rebuild();
  web = await launch({ root: folder });
});
after(async () => {
  await web?.close();
  await rm(folder, { recursive: true, force: true });
});
// Every test starts from the build as made, with the server up.
afterEach(async () => {
  await cp(www, folder, { recursive: true, force: true });
  await rebuild();
  if (!(await fetch(`${web.origin}/sw`).catch(() => null))) await web.start();
});

// A new build of the folder: its worker lists the files as they are now.
async function rebuild() {
  return writeWorker(folder, (await readdir(folder)).filter((name) => name !== 'sw'));
}

async function loaded(tab) {
  await tab.waitForFunction(() => document.readyState === 'complete');
  await tab.waitForSelector('#back > svg.glyph', { state: 'attached' });
}

async function reload(tab) {
  await tab.reload();
  await loaded(tab);
}

// The page's registration, its worker active; the page's own registration
// is the same one when the page has already made it.
async function install(tab) {
  await tab.evaluate(async () => {
    await navigator.serviceWorker.register('./sw', { updateViaCache: 'none' });
    await navigator.serviceWorker.ready;
  });
}

// Asks for a new version and waits until it is installed or thrown away.
const update = (tab) =>
  tab.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update();
    const worker = registration.installing;
    if (!worker) return registration.waiting ? 'installed' : 'no new version';
    return new Promise((done) => {
      const settled = () => ['installed', 'redundant'].includes(worker.state) && done(worker.state);
      worker.addEventListener('statechange', settled);
      settled();
    });
  });

// Lets the waiting version take over and waits for the page's controller to change.
const activate = (tab) =>
  tab.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    const changed = new Promise((done) => navigator.serviceWorker.addEventListener('controllerchange', done, { once: true }));
    const worker = registration.waiting;
    const activated = new Promise((done) => worker.addEventListener('statechange', () => worker.state === 'activated' && done()));
    worker.postMessage('activate');
    await Promise.all([changed, activated]);
    return navigator.serviceWorker.controller.scriptURL;
  });

// Every cache of the origin with its entries' paths and their bodies' digests.
const caches = (tab) =>
  tab.evaluate(async () => {
    const hex = (bytes) => [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const found = {};
    for (const name of await globalThis.caches.keys()) {
      const cache = await globalThis.caches.open(name);
      const entries = {};
      for (const request of await cache.keys()) {
        const body = await (await cache.match(request)).arrayBuffer();
        entries[new URL(request.url).pathname] = hex(await crypto.subtle.digest('SHA-256', body));
      }
      found[name] = Object.fromEntries(Object.entries(entries).sort());
    }
    return found;
  });

// What a request of the page gets: its text, or "failed" when the network fails.
const ask = (tab, path, init) =>
  tab.evaluate(([path, init]) => fetch(path, init).then((r) => r.text(), () => 'failed'), [path, init]);

test('first load uncontrolled, the next controlled, the cache holding every asset as listed', async () => {
  const { tab, errors } = await web.page({ workers: true });
  await install(tab);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.controller), null);
  await reload(tab);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.controller?.scriptURL), `${web.origin}/sw`);
  assert.deepEqual(await caches(tab), { [built.version]: built.assets });
  assert.deepEqual(errors, []);
});

test('with the server stopped the app still loads, and only assets are answered from the cache', async () => {
  const { tab, errors } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
  await web.stop();
  await tab.goto(`${web.origin}/#retouch`);
  await loaded(tab);
  // The work is back on its board: every script of the page ran.
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch' && document.getElementById('board').width > 0);
  const index = await readFile(join(folder, 'index'), 'utf8');
  assert.equal(await ask(tab, '/?from=test'), index);
  assert.equal(await ask(tab, '/index#x'), index);
  assert.equal(await ask(tab, '/style'), await readFile(join(folder, 'style'), 'utf8'));
  for (const [path, init] of [['/sw'], ['/prep'], ['/app', { method: 'POST' }], [`http://localhost:${new URL(web.origin).port}/app`, { mode: 'no-cors' }]]) {
    assert.equal(await ask(tab, path, init), 'failed', `${init?.method ?? 'GET'} ${path}`);
  }
  assert.deepEqual(errors, []);
});

test('a new build that changes one file fetches only that file and replaces the old cache', async () => {
  const { tab } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  await tab.evaluate(() => globalThis.caches.open('not ours').then((cache) => cache.put('/kept', new Response('kept'))));
  await appendFile(join(folder, 'app'), '\n// the next build\n');
  const next = await rebuild();
  assert.notEqual(next.version, built.version);
  web.requests.length = 0;
  assert.equal(await update(tab), 'installed');
  // The browser may check for the worker on its own too: count each path once.
  assert.deepEqual([...new Set(web.requests)].sort(), ['/app', '/sw']);
  // The new version waits; the old one still answers.
  assert.deepEqual(Object.keys(await caches(tab)).sort(), [built.version, next.version, 'not ours'].sort());
  assert.equal(await activate(tab), `${web.origin}/sw`);
  assert.deepEqual(Object.keys(await caches(tab)).sort(), [next.version, 'not ours'].sort());
  assert.deepEqual((await caches(tab))[next.version], next.assets);
  assert.equal(await ask(tab, '/app'), await readFile(join(folder, 'app'), 'utf8'));
});

test('a file that does not match its digest fails the install, and the old version keeps working offline', async () => {
  const { tab, errors } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  const app = await readFile(join(folder, 'app'), 'utf8');
  await appendFile(join(folder, 'app'), '\n// the next build\n');
  await rebuild();
  // Changed again after the build listed it.
  await appendFile(join(folder, 'app'), '\n// not the build\n');
  assert.equal(await update(tab), 'redundant');
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.waiting)), null);
  await web.stop();
  await reload(tab);
  assert.equal(await ask(tab, '/app'), app);
  assert.deepEqual((await caches(tab))[built.version], built.assets);
  assert.deepEqual(errors, []);
});

test('with its cache deleted by hand the worker leaves asset requests to the network', async () => {
  const { tab } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  await tab.evaluate((name) => globalThis.caches.delete(name), built.version);
  web.requests.length = 0;
  assert.equal(await ask(tab, '/studio'), await readFile(join(folder, 'studio'), 'utf8'));
  assert.deepEqual(web.requests.filter((path) => path !== '/sw'), ['/studio']);
  await web.stop();
  assert.equal(await ask(tab, '/studio'), 'failed');
  assert.deepEqual(await caches(tab), {});
});
