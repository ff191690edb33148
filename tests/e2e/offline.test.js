// The offline cache in Chromium: a build served from a folder the tests can
// change, by a server they can stop.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, readdir, readFile, rm, appendFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, androidAgent } from './browser.js';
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
  await rm(join(folder, '_vemra'), { recursive: true, force: true });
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

// The page registers the worker as it starts; this waits until it is active.
const install = (tab) => tab.evaluate(() => navigator.serviceWorker.ready.then(() => {}));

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

// Lets the waiting version take over, as an accepted prompt does; the page
// reloads onto it.
async function activate(tab) {
  const reloaded = tab.waitForEvent('load');
  await tab.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => r.waiting.postMessage('activate')));
  await reloaded;
  await loaded(tab);
  await tab.waitForFunction(() => navigator.serviceWorker.getRegistration().then((r) => r.active?.state === 'activated'));
}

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

test('first load uncontrolled and unprompted, the next controlled, the cache holding every asset as listed', async () => {
  const { tab, errors } = await web.page({ workers: true });
  const asked = [];
  tab.on('dialog', (box) => asked.push(box.message()) && box.dismiss());
  await install(tab);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.controller), null);
  await reload(tab);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.controller?.scriptURL), `${web.origin}/sw`);
  assert.deepEqual(await caches(tab), { [built.version]: built.assets });
  assert.deepEqual([asked, errors], [[], []]);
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
  const elsewhere = `http://localhost:${new URL(web.origin).port}/app`;
  for (const [path, init] of [['/sw'], ['/prep'], ['/app', { method: 'POST' }], [elsewhere, { mode: 'no-cors' }]]) {
    assert.equal(await ask(tab, path, init), 'failed', `${init?.method ?? 'GET'} ${path}`);
  }
  // The page's policy refuses the address of another origin before the worker could answer it.
  assert.deepEqual(errors.filter((error) => !error.message.includes(elsewhere)), []);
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
  // The new version waits (the page's prompt goes unanswered); the old one still answers.
  assert.deepEqual(Object.keys(await caches(tab)).sort(), [built.version, next.version, 'not ours'].sort());
  await activate(tab);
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

// The worker registrations the page asks for, kept by the test.
const registrations = `
  globalThis.registered = [];
  const register = navigator.serviceWorker.register.bind(navigator.serviceWorker);
  navigator.serviceWorker.register = (...args) => (registered.push(args), register(...args));`;
const bridge = `globalThis.vusk = { call: (name) => (name === 'Studio.Version' ? Promise.resolve('2.0.1') : Promise.resolve('')) };`;

test('only a page without the host bridge registers the worker; the Android client\'s built-in copy drops it', async () => {
  const browser = await web.page({ workers: true, init: registrations });
  assert.deepEqual(await browser.tab.evaluate(() => registered), [['./sw', { updateViaCache: 'none' }]]);
  const host = await web.page({ workers: true, init: registrations + bridge });
  assert.deepEqual(await host.tab.evaluate(() => registered), []);

  // A phone browser visit of the site leaves its worker; the client's
  // built-in copy of the page, under /_vemra/, unregisters it.
  await cp(www, join(folder, '_vemra'), { recursive: true });
  const { tab, errors } = await web.page({
    workers: true,
    userAgent: androidAgent,
    init: `if (location.pathname.startsWith('/_vemra/')) { ${bridge} }`,
  });
  await install(tab);
  await tab.goto(`${web.origin}/_vemra/`);
  await loaded(tab);
  await tab.waitForFunction(() => navigator.serviceWorker.getRegistration('/').then((found) => !found));
  await tab.click('#apps');
  await tab.waitForFunction(() => document.querySelector('#body p').textContent === '安卓客户端 v2.0.1 · 内置编辑器 v1.3.5');
  assert.deepEqual(errors, []);
});

test('a new build: the next page load asks, declining keeps it waiting, accepting reloads once onto it', async () => {
  const { tab } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  let loads = 0;
  tab.on('load', () => loads++);
  const asked = [];
  let accept = false;
  tab.on('dialog', (box) => {
    asked.push([box.type(), box.message()]);
    accept ? box.accept() : box.dismiss();
  });
  await appendFile(join(folder, 'app'), '\n// the next build\n');
  const next = await rebuild();
  const prompt = ['confirm', '新版编辑器已准备好。请确认草稿已保存，立即更新？'];
  // The page load finds the new worker; once it is installed the page asks.
  await reload(tab);
  while (asked.length < 1) await tab.waitForTimeout(50);
  assert.deepEqual(asked, [prompt]);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.getRegistration().then((r) => Boolean(r.waiting))), true);
  // Declined: the next load asks again as soon as the page registers.
  accept = true;
  loads = 0;
  await reload(tab);
  while (asked.length < 2 || loads < 2) await tab.waitForTimeout(50);
  await loaded(tab);
  await tab.waitForFunction((version) => caches.keys().then((names) => names.join() === version), next.version);
  assert.equal(await tab.evaluate(() => navigator.serviceWorker.controller?.scriptURL), `${web.origin}/sw`);
  assert.equal(await ask(tab, '/app'), await readFile(join(folder, 'app'), 'utf8'));
  await tab.waitForTimeout(500);
  assert.deepEqual([asked, loads], [[prompt, prompt], 2]);
});

test('the update button in a browser: up to date, a failed check, and a new version that asks once installed', async () => {
  const { tab } = await web.page({ workers: true });
  await install(tab);
  await reload(tab);
  const asked = [];
  tab.on('dialog', (box) => {
    asked.push(box.message());
    box.dismiss();
  });
  const press = async () => {
    await tab.evaluate(() => (document.getElementById('toast').hidden = true));
    await tab.click('#update');
    await tab.waitForFunction(() => !document.getElementById('update').disabled);
    return tab.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent));
  };
  await tab.click('#apps');
  assert.equal(await press(), '编辑器已是最新版本');
  await web.stop();
  assert.equal(await press(), '更新检查失败，请稍后重试');
  await web.start();
  await appendFile(join(folder, 'app'), '\n// the next build\n');
  await rebuild();
  // Still installing when the check ends: no message, the prompt follows.
  assert.equal(await press(), null);
  while (asked.length < 1) await tab.waitForTimeout(50);
  assert.deepEqual(asked, ['新版编辑器已准备好。请确认草稿已保存，立即更新？']);
  // Declined and checked again: the waiting version is offered at once.
  assert.equal(await press(), null);
  assert.equal(asked.length, 2);
});
