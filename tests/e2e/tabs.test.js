// Two tabs of the page on one storage: a save in one reaches the other before
// it saves again, and no edit of either is written over unseen.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue } from './browser.js';

const browser = await launch();
after(() => browser.close());

const taken = '另一个窗口改了这幅作品，这里已换成最新的';
const keptApart = '另一个窗口同时改了这幅作品，那边的版本另存进了全部作品';

// A bead work of 4 × 3 cells on MARD 291.
function work(over = {}) {
  return storedWork({
    id: 'w-both', edited: false, w: 4, h: 3, name: '小熊', brand: 'MARD 291',
    cells: [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 5], time: 1700000000000, ...over,
  });
}

// The first tab from a stored working copy, and a second one in the same
// browser context (the same storage), both in the retouch view.
async function twoTabs(values) {
  const first = await browser.page({ fragment: '#retouch', init: seeded(values) });
  const errors = first.errors;
  const second = await first.context.newPage();
  second.on('pageerror', (error) => errors.push(error));
  await second.goto(`${first.origin}/#retouch`);
  for (const tab of [first.tab, second]) {
    await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
    await tab.evaluate(async () => {
      window.app = await import('/app');
    });
  }
  return { a: first.tab, b: second, errors };
}

// A hand edit as the editor makes one: an undo step, the cells, the hub.
const edit = (tab, cell, value) =>
  tab.evaluate(([cell, value]) => {
    app.checkpoint();
    app.work.cells[cell] = value;
    app.refresh(true, true);
  }, [cell, value]);

const cells = (tab) => tab.evaluate(() => Array.from(app.work.cells));
const stored = storedValue;
const message = (tab) => tab.evaluate(() => (document.getElementById('toast').hidden ? '' : document.getElementById('toast').textContent));
const reaches = (tab, cell, value) =>
  tab.waitForFunction(([cell, value]) => app.work.cells[cell] === value, [cell, value]);

test('an edit in one tab is taken by the other before it saves, both ways, and says so', async () => {
  const { a, b, errors } = await twoTabs({ 'vemra-working': JSON.stringify(work()) });
  // The second tab's start-up saved the same work again: nothing new for the first.
  assert.equal(await message(a), '');
  assert.equal((await a.evaluate(() => app.work.undo.length)), 0);

  await edit(a, 3, 7);
  await reaches(b, 3, 7);
  assert.equal(await message(b), taken);
  assert.equal(await b.evaluate(() => document.body.dataset.stage), 'retouch', 'the view stays');

  // The second tab builds on the first's edit, and the first, in the
  // background meanwhile, takes both and tells once it is seen again.
  const seen = (tab, state) =>
    tab.evaluate((state) => {
      Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  await seen(a, 'hidden');
  await edit(b, 7, 8);
  await reaches(a, 7, 8);
  assert.equal(await message(a), '');
  await seen(a, 'visible');
  assert.equal(await message(a), taken);
  const both = [0, 1, 2, 7, 3, 3, 3, 8, 0, 0, 5, 5];
  assert.deepEqual(await cells(a), both);
  assert.deepEqual((await stored(a, 'vemra-working')).cells, both);

  // What a tab had before it took the other's copy is one undo step back.
  await a.click('#undo');
  assert.deepEqual(await cells(a), [0, 1, 2, 7, 3, 3, 3, -1, 0, 0, 5, 5]);
  await reaches(b, 7, -1);
  assert.equal((await stored(b, 'vemra-library')), null, 'nothing was filed');
  assert.deepEqual(errors, []);
});

test('an edit that comes in during a stroke is kept apart, and the stroke is saved', async () => {
  const { a, b, errors } = await twoTabs({ 'vemra-working': JSON.stringify(work()) });
  const centre = async (x, y) => {
    const r = await b.locator('#board').boundingBox();
    return [r.x + ((x + 0.5) * r.width) / 4, r.y + ((y + 0.5) * r.height) / 3];
  };
  // The second tab's stroke, ink swatch 3, over the top row's last two cells.
  await b.evaluate(() => {
    app.work.ink = 3;
  });
  await b.mouse.move(...(await centre(2, 0)));
  await b.mouse.down();
  await b.mouse.move(...(await centre(3, 0)), { steps: 2 });
  await edit(a, 11, 9);
  // The copy waits for the stroke: cell 11 stays as the stroke found it.
  await b.waitForTimeout(300);
  assert.equal((await cells(b))[11], 5);
  await b.mouse.up();

  const mine = [0, 1, 3, 3, 3, 3, 3, -1, 0, 0, 5, 5];
  assert.deepEqual((await stored(b, 'vemra-working')).cells, mine);
  assert.equal(await message(b), keptApart);
  const library = await stored(b, 'vemra-library');
  assert.equal(library.length, 1);
  assert.notEqual(library[0].id, 'w-both');
  assert.equal(library[0].name, '小熊');
  assert.deepEqual(library[0].cells, [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 9], 'the other tab\'s edit is kept');

  // The first tab takes the stroke in turn; its own edit is one undo away.
  await reaches(a, 2, 3);
  assert.deepEqual(await cells(a), mine);
  assert.equal(await message(a), taken);
  assert.deepEqual(errors, []);
});

test('two tabs on two works: each save files the other tab\'s work, its picture stays', async () => {
  const { a, b, errors } = await twoTabs({ 'vemra-working': JSON.stringify(work()) });
  const pictures = (tab) => tab.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
    opening.onsuccess = () => {
      const got = opening.result.transaction('photos').objectStore('photos').getAllKeys();
      got.onsuccess = () => { opening.result.close(); done(got.result); };
    };
  }));
  await b.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
    opening.onsuccess = () => {
      const tx = opening.result.transaction('photos', 'readwrite');
      tx.objectStore('photos').put(new Blob(['picture']), 'p-other');
      tx.oncomplete = () => { opening.result.close(); done(); };
    };
  }));
  // The second tab moves on to another work with a picture of its own; the
  // first stays on its work, which the second filed on the way.
  await b.evaluate((d) => app.openWork(d, 'retouch'), work({ id: 'w-other', name: '小猫', imageId: 'p-other', edited: true }));
  assert.deepEqual((await stored(a, 'vemra-library')).map((e) => e.id), ['w-both']);

  await edit(a, 3, 7);
  assert.equal((await stored(a, 'vemra-working')).id, 'w-both');
  assert.deepEqual((await stored(a, 'vemra-library')).map((e) => e.id), ['w-other', 'w-both']);
  assert.equal(await b.evaluate(() => app.work.wid), 'w-other', 'the other tab keeps its own work');
  assert.deepEqual(await pictures(a), ['p-other']);

  await edit(b, 0, 4);
  const library = await stored(b, 'vemra-library');
  assert.deepEqual(library.map((e) => e.id), ['w-both', 'w-other']);
  assert.equal(library[0].cells[3], 7, 'the first tab\'s edit is filed');
  assert.equal(await message(a), '', 'nothing to take from another work');

  // The second tab closes; the first reloads on its own work, the other's
  // last save is in the library.
  await b.close();
  await edit(a, 7, 8);
  await a.reload();
  await a.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
  assert.equal(await a.evaluate(() => document.getElementById('title').textContent), '小熊');
  const kept = (await stored(a, 'vemra-library')).find((e) => e.id === 'w-other');
  assert.equal(kept.cells[0], 4);
  assert.deepEqual(await pictures(a), ['p-other']);
  assert.deepEqual(errors, []);
});
