// Moving between the views: fragments, the step tabs, the back button, the
// browser's history, and what a view change does to the message and dialog.
// Each page starts from a working copy put into storage before the page
// loads, as an earlier visit would have left it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, holdTime, wide, phone, storedWork, seeded } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

function work(fields = {}) {
  const w = fields.w ?? 4;
  const h = fields.h ?? 4;
  const cells = Array.from({ length: w * h }, (_, i) => i % 3);
  return storedWork({ id: 'e2e-work', w, h, name: '小猫', cells, time: 1766300000000, ...fields });
}

// The working copy goes in once, before the first load only, and every
// save of it is counted.
function counted(record) {
  return `${seeded({ 'vemra-working': JSON.stringify(record) })}
    window.saves = [];
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'vemra-working') window.saves.push(JSON.parse(value).stage);
      return setItem.call(this, key, value);
    };`;
}

async function opened({ record = work(), fragment = '', viewport = wide } = {}) {
  const page = await web.page({ init: counted(record), fragment, viewport });
  await page.tab.waitForFunction((name) => document.getElementById('title').textContent === name || document.body.dataset.stage !== 'home', record.name);
  await page.tab.waitForFunction(() => (window.saves ?? []).length > 0 || document.body.dataset.stage !== 'home');
  return page;
}

const stage = (tab) => tab.evaluate(() => document.body.dataset.stage);
const hash = (tab) => tab.evaluate(() => location.hash);

// Moves through the browser's history, a [move, view] pair a step, each
// step waiting for the view it should show.
async function walk(tab, ...steps) {
  for (const [move, view] of steps) {
    await tab.evaluate((move) => history[move](), move);
    await tab.waitForFunction((view) => document.body.dataset.stage === view, view);
  }
}

test('the fragment names the view; an unknown one shows home and stays as it is', async () => {
  for (const [fragment, view] of [
    ['', 'home'],
    ['#abc', 'home'],
    ['#constructor', 'home'],
    ['#prep', 'prep'],
    ['#export', 'export'],
    ['#make', 'make'],
  ]) {
    const { tab, errors } = await opened({ fragment });
    await tab.waitForFunction((view) => document.body.dataset.stage === view, view);
    assert.equal(await hash(tab), fragment, `${fragment || 'no fragment'}: the fragment is not changed`);
    assert.deepEqual(errors, []);
  }
});

test('tabs, back button and history move between the views and keep the last step', async () => {
  const { tab } = await opened({ fragment: '#adjust' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');
  const pressed = () =>
    tab.evaluate(() => [...document.querySelectorAll('#steps [data-go]')].filter((b) => b.classList.contains('on')).map((b) => [b.dataset.go, b.getAttribute('aria-current')]));
  assert.deepEqual(await pressed(), [['adjust', 'page']]);

  await tab.evaluate(() => (window.saves = []));
  await tab.locator('#steps [data-go=retouch]').click();
  assert.equal(await stage(tab), 'retouch');
  assert.equal(await hash(tab), '#retouch');
  assert.deepEqual(await pressed(), [['retouch', 'page']]);
  assert.deepEqual(await tab.evaluate(() => window.saves), ['retouch'], 'one save, with the new stage');

  await tab.locator('#export').click();
  assert.equal(await stage(tab), 'export');
  assert.deepEqual(await pressed(), []);
  await tab.evaluate(() => (window.saves = []));
  await tab.setViewportSize(phone);
  await tab.locator('#back').click();
  assert.equal(await stage(tab), 'retouch', 'back from export returns to the last working step');
  await tab.locator('#back').click();
  assert.equal(await stage(tab), 'home', 'back from any other view goes home');
  await tab.setViewportSize(wide);
  await walk(tab, ['back', 'retouch'], ['back', 'export'], ['forward', 'retouch']);
  assert.deepEqual(await tab.evaluate(() => window.saves), [], 'home and export never change the step');

  await tab.locator('#logoHome').evaluate((logo) => logo.click());
  assert.equal(await stage(tab), 'home');
  await tab.locator('#export').evaluate((button) => button.click());
  await tab.locator('#back').evaluate((button) => button.click());
  assert.equal(await stage(tab), 'retouch');
});

test('going to the view already in the fragment adds no history entry but shows it again', async () => {
  const { tab } = await opened({ fragment: '#retouch' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  await holdTime(tab);
  const before = await tab.evaluate(() => history.length);
  await tab.evaluate(async () => {
    const { toast } = await import('/app');
    toast('还在');
  });
  await tab.locator('#steps [data-go=retouch]').click();
  assert.equal(await tab.evaluate(() => history.length), before);
  assert.ok(await tab.locator('#toast').isVisible(), 'the same view keeps the message');
  await tab.locator('#steps [data-go=prep]').click();
  assert.equal(await tab.evaluate(() => history.length), before + 1);
  assert.ok(await tab.locator('#toast').isHidden(), 'another view hides it');
});

test('a second after the start the page touches its history entry, and leaves it as it was: Back and Forward walk the same views', async () => {
  const spy = `
    const replace = history.replaceState;
    window.replaced = new Promise((done) => {
      history.replaceState = function (...args) {
        replace.apply(this, args);
        done();
      };
    });`;
  const { tab, errors } = await web.page({ init: counted(work()) + spy, fragment: '#adjust' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');
  await tab.locator('#steps [data-go=retouch]').click();
  await tab.locator('#steps [data-go=prep]').click();
  const entry = () => tab.evaluate(() => [history.length, location.hash, history.state]);
  const before = await entry();
  await tab.evaluate(() =>
    Promise.race([window.replaced, new Promise((_, fail) => setTimeout(() => fail(new Error('the entry was never touched')), 10000))]),
  );
  assert.deepEqual(await entry(), before);
  await walk(tab, ['back', 'retouch'], ['back', 'adjust'], ['forward', 'retouch']);
  assert.equal(await hash(tab), '#retouch');
  assert.deepEqual(errors, []);
});

test('a view change has the browser fetch the small icon for the tab, not the app icon of 1024 px', async () => {
  // Chromium fetches the page's icon again on every change of the fragment
  // and decodes it on the page's thread: the 1024 px one took about 5 ms,
  // often just before the new view's frame.
  const { tab, errors } = await opened({ fragment: '#retouch' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  for (const view of ['prep', 'make', 'retouch']) {
    const icon = tab.waitForRequest((r) => /\/icon[^/]*\.png$/.test(new URL(r.url()).pathname));
    await tab.evaluate((v) => document.querySelector(`#steps [data-go="${v}"]`).click(), view);
    assert.equal(new URL((await icon).url()).pathname, '/icon-192.png', view);
  }
  assert.deepEqual(errors, []);
});

test('a history move closes the open dialog and shows the previous view', async () => {
  const { tab } = await opened({ fragment: '#retouch' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  await tab.locator('#steps [data-go=prep]').click();
  await tab.evaluate(async () => (await import('/app')).dialog('全部作品', '<p>一</p>'));
  await walk(tab, ['back', 'retouch']);
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
});

test('the layout switch shows the same view again and keeps the message', async () => {
  const { tab } = await opened({ fragment: '#adjust' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');
  await holdTime(tab);
  await tab.evaluate(async () => (await import('/app')).toast('还在'));
  await tab.setViewportSize(phone);
  await tab.waitForFunction(() => document.getElementById('more').open);
  assert.equal(await stage(tab), 'adjust');
  assert.ok(await tab.locator('#toast').isVisible());
});

test('the export button needs a bead', async () => {
  const empty = work({ cells: Array(16).fill(-1) });
  const { tab } = await opened({ record: empty, fragment: '#retouch' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  await tab.locator('#export').click();
  assert.equal(await stage(tab), 'retouch');
  assert.equal(await tab.locator('#toast').textContent(), '先画几格再导出');
});

test('the narrow header names the board drawn in make and the view in export', async () => {
  // A 100 × 100 work has four boards of 52; a stored board past the last is
  // drawn as the last, and no title written on the way names another.
  for (const [at, title] of [[2, '第 3 块，共 4 块'], [99, '第 4 块，共 4 块']]) {
    const big = work({ w: 100, h: 100, cells: Array(10000).fill(1), stage: 'prep', at });
    const { tab } = await opened({ record: big, fragment: '#prep', viewport: phone });
    await tab.waitForFunction(() => document.body.dataset.stage === 'prep');
    await tab.evaluate(() => {
      window.titles = [];
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) titles.push(node.textContent);
      }).observe(document.getElementById('title'), { childList: true });
    });
    await tab.locator('#steps [data-go=make]').click();
    await tab.waitForFunction(() => document.body.dataset.stage === 'make');
    assert.equal(await tab.locator('#title').textContent(), title, `at ${at}`);
    const named = await tab.evaluate(() => titles.filter((t) => t.startsWith('第 ')));
    assert.deepEqual([...new Set(named)], [title], `at ${at}`);
  }
  const big = work({ w: 100, h: 100, cells: Array(10000).fill(1), stage: 'make' });
  const { tab } = await opened({ record: big, fragment: '#make', viewport: phone });
  await tab.waitForFunction(() => document.body.dataset.stage === 'make');
  assert.equal(await tab.locator('#title').textContent(), '第 1 块，共 4 块');
  assert.ok(await tab.locator('#bar').isVisible(), 'the narrow make view keeps its header');
  await tab.evaluate(async () => (await import('/app')).go('export'));
  assert.equal(await tab.locator('#title').textContent(), '导出');
  await tab.setViewportSize(wide);
  await tab.waitForFunction(() => document.getElementById('title').textContent === '小猫');
});

test('a work name that looks like markup stays text', async () => {
  const name = '<img src=x onerror="window.ran=1">';
  const { tab, errors } = await opened({ record: work({ name }), fragment: '#retouch' });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  assert.equal(await tab.locator('#title').textContent(), name);
  await tab.locator('#back').evaluate((button) => button.click());
  await tab.waitForTimeout(200);
  const result = await tab.evaluate(() => ({ ran: window.ran, images: [...document.images].map((i) => i.getAttribute('src')) }));
  assert.equal(result.ran, undefined);
  assert.ok(!result.images.includes('x'), 'no element was made from the name');
  assert.deepEqual(errors, []);
});

test('every visible control of every view is a touch target of at least 44 px', async () => {
  for (const viewport of [wide, phone, { width: 844, height: 390 }]) {
    const { tab } = await opened({ fragment: '#adjust', viewport });
    await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');
    const small = await tab.evaluate(async () => {
      const { go } = await import('/app');
      const found = [];
      for (const view of ['home', 'adjust', 'retouch', 'prep', 'make', 'export']) {
        go(view);
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const controls = document.querySelectorAll('button, a, select, input[type=text], input[type=number], #main label');
        for (const control of controls) {
          const box = control.getBoundingClientRect();
          if (box.width && box.height && box.height < 44) found.push(`${view}: ${control.id || control.outerHTML.slice(0, 60)} ${box.height}px`);
        }
      }
      return found;
    });
    assert.deepEqual(small, [], `${viewport.width} × ${viewport.height}`);
  }
});
