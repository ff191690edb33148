// The work store in the page: the working copy saved and restored across a
// reload, storage-full handling, a missing source picture, what start-up does
// with earlier and unreadable data, and the Android journal copy.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded as seedScript, storedText, holdTime } from './browser.js';

const browser = await launch();
after(() => browser.close());

const order = ['id', 'stage', 'at', 'edited', 'zoneDone', 'w', 'h', 'name', 'brand', 'craft', 'cells', 'spec',
  'finished', 'imageId', 'area', 'options', 'sample', 'time'];

// A small bead work of 4 × 3 cells on MARD 291, as a library or working copy holds it.
function work(over = {}) {
  return storedWork({
    id: 'w-fixture', edited: false, w: 4, h: 3, name: '小熊', brand: 'MARD 291',
    cells: [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 5], time: 1700000000000, ...over,
  });
}

// The seeding init script as a script record, so that more script can follow it.
const seeded = (values) => ({ content: seedScript(values) });

// Runs fn(app, value) in the page with the application module's exports.
function inApp(tab, fn, value) {
  return tab.evaluate(
    async ([source, value]) => new Function('app', 'value', `return (${source})(app, value);`)(await import('/app'), value),
    [fn.toString(), value],
  );
}

const text = (tab, id) => tab.evaluate((id) => document.getElementById(id).textContent, id);
const stored = storedText;
// Start-up is over once the first save of a work is confirmed.
const started = (tab) => tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');

async function reload(tab) {
  await tab.reload();
  await tab.waitForSelector('#back > svg.glyph', { state: 'attached' });
}

test('the working copy is saved on every change and a reload restores the same work and view', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work()) }),
  });
  await started(tab);
  assert.equal(await text(tab, 'title'), '小熊');
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'retouch');
  assert.equal(await text(tab, 'saved'), '已自动保存在本机');

  await tab.click('#steps [data-go=prep]');
  const saved = JSON.parse(await stored(tab, 'vemra-working'));
  assert.deepEqual(Object.keys(saved), order);
  assert.equal(saved.stage, 'prep');
  assert.equal(saved.id, 'w-fixture');
  // Present fields come back as they were, falsy ones included.
  assert.equal(saved.edited, false);
  assert.equal(saved.at, 0);
  assert.equal(saved.imageId, '');
  assert.deepEqual(saved.cells, work().cells);
  // The stored text is the snapshot's record.
  const again = await inApp(tab, (app, time) => ({ ...app.snapshot(), time }), saved.time);
  assert.deepEqual(saved, again);

  await reload(tab);
  await started(tab);
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'prep');
  assert.equal(await text(tab, 'title'), '小熊');
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).id, 'w-fixture');
  assert.deepEqual(errors, []);
});

test('the saved text is the record in ASCII, for every length of number, sign and character', async () => {
  const { tab } = await browser.page({ init: seeded({ 'vemra-working': JSON.stringify(work()) }) });
  await started(tab);
  const cases = [
    ['小熊', []],
    ['小熊', [0]],
    ['a"b\\c\n', [-1]],
    ['😀 \ud800 é', [9, 10, 99, 100, 999, 1000, 9999, 10000]],
    ['', [-9, -10, -99, -100, -999, -1000, 32767, -32768, 0, -1, 290]],
  ];
  for (const [name, values] of cases) {
    const [text, record] = await inApp(tab, (app, [name, values]) => {
      Object.assign(app.work, { name, cells: Int16Array.from(values), w: values.length, h: 1 });
      const text = app.snapshotText();
      return [text, { ...app.snapshot(), time: JSON.parse(text).time }];
    }, [name, values]);
    assert.match(text, /^[\x20-\x7e]*$/, name);
    assert.deepEqual(JSON.parse(text), record, name);
    assert.equal(text, JSON.stringify(record).replace(/[^\x00-\x7f]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0')), name);
  }
});

test('a failed storage write shows both storage-full texts and keeps the stored value', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work()) }),
  });
  await started(tab);
  const before = await stored(tab, 'vemra-working');
  await tab.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
  await tab.click('#steps [data-go=prep]');
  assert.equal(await stored(tab, 'vemra-working'), before);
  assert.equal(await text(tab, 'saved'), '空间不足，保存失败');
  assert.equal(await text(tab, 'toast'), '本机空间不足，请先删掉几幅旧作品');
  assert.deepEqual(errors, []);
});

test('hiding the page in the middle of a pen stroke saves the cells drawn so far', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work()) }),
  });
  await started(tab);
  const centre = async (x, y) => {
    const r = await tab.locator('#board').boundingBox();
    return [r.x + ((x + 0.5) * r.width) / 4, r.y + ((y + 0.5) * r.height) / 3];
  };
  // The ink is the most used colour, swatch 0.
  await tab.mouse.move(...(await centre(0, 0)));
  await tab.mouse.down();
  await tab.mouse.move(...(await centre(3, 0)), { steps: 3 });
  const row = async () => JSON.parse(await stored(tab, 'vemra-working')).cells.slice(0, 4);
  assert.deepEqual(await row(), [0, 1, 2, -1], 'a stroke saves when it ends');
  await tab.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  assert.deepEqual(await row(), [0, 0, 0, 0]);
  await tab.mouse.up();
  assert.deepEqual(errors, []);
});

test('an edit is kept when the page is closed, reloaded, left, hidden, moved to another view or to another work right after it', async () => {
  // The page's time stands still: no frame comes, so the save the edit keeps
  // back for its frame is written only by what follows the edit.
  const mirrored = [-1, 2, 1, 0];
  const firstRow = (d) => d.cells.slice(0, 4);
  const raw = (tab, key) => tab.evaluate((key) => JSON.parse(localStorage.getItem(key)), key);
  // What comes right after the edit; then the stored copy, as the next visit finds it.
  const cases = [
    ['the page is closed', async (tab, context) => {
      await tab.close();
      const again = await context.newPage();
      await again.goto(tab.url());
      await started(again);
      return raw(again, 'vemra-working');
    }],
    ['the page is reloaded', async (tab) => {
      await tab.reload();
      await started(tab);
      return raw(tab, 'vemra-working');
    }],
    ['the page goes to another address', async (tab, context, origin) => {
      await tab.goto(`${origin}/notices.txt`);
      return raw(tab, 'vemra-working');
    }],
    ['the page is hidden', async (tab) => {
      await tab.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      return raw(tab, 'vemra-working');
    }],
    ['another view is shown', async (tab) => {
      await tab.click('#steps [data-go=prep]');
      return raw(tab, 'vemra-working');
    }],
    ['another work opens', async (tab) => {
      await inApp(tab, (app, d) => app.openWork(d, 'retouch'), work({ id: 'w-b', name: '小猫' }));
      assert.equal((await raw(tab, 'vemra-working')).id, 'w-b');
      return (await raw(tab, 'vemra-library')).find((d) => d.id === 'w-fixture');
    }],
  ];
  for (const [name, after] of cases) {
    const { tab, context, origin, errors } = await browser.page({
      fragment: '#retouch',
      init: seeded({ 'vemra-working': JSON.stringify(work()) }),
    });
    await started(tab);
    await holdTime(tab);
    await tab.click('#mirror');
    assert.deepEqual(firstRow(await raw(tab, 'vemra-working')), [0, 1, 2, -1], `${name}: the save waits for the frame`);
    assert.deepEqual(firstRow(await after(tab, context, origin)), mirrored, name);
    assert.deepEqual(errors, [], name);
  }
});

test('opening another work files the current one first; when it does not fit, the user decides', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work()), 'vemra-library': JSON.stringify([work({ id: 'w-old' })]) }),
  });
  await started(tab);
  await inApp(tab, (app, d) => app.openWork(d, 'prep'), work({ id: 'w-b', name: '小猫' }));
  assert.equal(await text(tab, 'title'), '小猫');
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'prep');
  let library = JSON.parse(await stored(tab, 'vemra-library'));
  assert.deepEqual(library.map((d) => d.id), ['w-fixture', 'w-old']);
  assert.deepEqual(Object.keys(library[0]), order);

  // Opening the open work only changes the view.
  await inApp(tab, (app, d) => app.openWork(d, 'retouch'), work({ id: 'w-b', name: '别的' }));
  assert.equal(await text(tab, 'title'), '小猫');
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'retouch');

  const questions = [];
  await tab.evaluate(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'vemra-library') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return set.call(this, key, value);
    };
  });
  tab.once('dialog', (question) => {
    questions.push(question.message());
    question.dismiss();
  });
  await inApp(tab, (app, d) => app.openWork(d, 'prep'), work({ id: 'w-c', name: '小狗' }));
  assert.equal(await text(tab, 'title'), '小猫', 'Cancel keeps the current work');
  tab.once('dialog', (question) => {
    questions.push(question.message());
    question.accept();
  });
  await inApp(tab, (app, d) => app.openWork(d, 'prep'), work({ id: 'w-c', name: '小狗' }));
  assert.equal(await text(tab, 'title'), '小狗', 'OK lets it go');
  assert.deepEqual(questions, Array(2).fill('本机空间不够，当前作品存不下。继续会丢掉它，确定继续吗？'));
  library = JSON.parse(await stored(tab, 'vemra-library'));
  assert.deepEqual(library.map((d) => d.id), ['w-fixture', 'w-old']);

  // A record that cannot open changes nothing.
  assert.equal(await inApp(tab, (app, d) => app.restore(d), work({ w: 501 })), false);
  assert.equal(await text(tab, 'toast'), '这份图纸打不开，当前作品没有变');
  assert.equal(await text(tab, 'title'), '小狗');
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).id, 'w-c');
  assert.deepEqual(errors, []);
});

test('the sample: converted at a fresh start, never filed while untouched, and opened afresh by openSample', async () => {
  const { tab, errors } = await browser.page();
  await started(tab);
  assert.equal(await text(tab, 'title'), '草莓兔兔');
  const first = JSON.parse(await stored(tab, 'vemra-working'));
  assert.deepEqual([first.w, first.h, first.sample, first.edited, first.brand], [52, 52, 2, false, 'MARD 221 · 通用']);
  assert.ok(first.cells.some((c) => c >= 0));

  // The untouched sample and a grid without a coloured cell are not filed.
  await inApp(tab, (app, d) => app.openWork(d, 'retouch'), work({ id: 'w-blank', cells: Array(12).fill(-1) }));
  assert.equal(await text(tab, 'title'), '小熊');
  await inApp(tab, (app, d) => app.openWork(d, 'retouch'), work());
  assert.equal(await stored(tab, 'vemra-library'), null);

  await inApp(tab, (app) => app.openSample());
  await tab.waitForFunction(() => document.getElementById('title').textContent === '草莓兔兔');
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'adjust');
  assert.deepEqual(JSON.parse(await stored(tab, 'vemra-library')).map((d) => d.id), ['w-fixture']);
  const sample = JSON.parse(await stored(tab, 'vemra-working'));
  assert.notEqual(sample.id, first.id);
  assert.deepEqual(sample.cells, first.cells);
  assert.deepEqual(sample.spec, { diameter: 2.6, pitch: 2.8, plate: 52 });
  assert.deepEqual(errors, []);
});

test('an earlier version\'s untouched sample as the working copy gives way to the built-in sample', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work({ name: '旧示例', sample: true, edited: false })) }),
  });
  await started(tab);
  assert.equal(await text(tab, 'title'), '草莓兔兔');
  const saved = JSON.parse(await stored(tab, 'vemra-working'));
  assert.deepEqual([saved.w, saved.sample], [52, 2]);
  assert.equal(await stored(tab, 'vemra-library'), null);
  assert.deepEqual(errors, []);
});

test('a work whose picture is gone or unusable opens with its grid and says which', async () => {
  const id = '1700000000000-0.5';
  const cases = [
    ['nothing stored', null, '本机找不到原图，图纸不受影响'],
    ['a text', { text: 'not a picture' }, '原图读取失败，图纸不受影响'],
    ['a record', { record: { x: 1 } }, '原图读取失败，图纸不受影响'],
    ['bytes that are no picture', { bytes: 'GIF89a' }, '原图读取失败，图纸不受影响'],
  ];
  for (const [name, value, said] of cases) {
    const { tab, errors } = await browser.page({
      fragment: '#retouch',
      init: seeded({ 'vemra-working': JSON.stringify(work({ imageId: id })) }),
    });
    if (value) {
      await tab.evaluate(([id, value]) => import('/studio').then((s) =>
        s.original(id, value.bytes ? new Blob([value.bytes], { type: 'image/png' }) : value.text ?? value.record)), [id, value]);
      await reload(tab);
    }
    await tab.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await text(tab, 'toast'), said, name);
    assert.equal(await text(tab, 'title'), '小熊', name);
    assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'retouch', name);
    assert.deepEqual(await inApp(tab, (app) => [app.work.source, [...app.work.cells]]), [null, work().cells], name);
    assert.deepEqual(errors, [], name);
  }
});

test('a stored picture comes back as the source of its work', async () => {
  const id = '1700000000000-0.25';
  const picture = {
    content: `if (!sessionStorage.getItem('pictured')) {
      sessionStorage.setItem('pictured', '1');
      const canvas = new OffscreenCanvas(8, 6);
      canvas.getContext('2d').fillRect(0, 0, 8, 6);
      canvas.convertToBlob().then((blob) => {
        const opening = indexedDB.open('vemra-images', 1);
        opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
        opening.onsuccess = () => {
          const tx = opening.result.transaction('photos', 'readwrite');
          tx.objectStore('photos').put(blob, '${id}');
          tx.oncomplete = () => { opening.result.close(); sessionStorage.setItem('stored', '1'); location.reload(); };
        };
      });
    }`,
  };
  const { tab, errors } = await browser.page({
    fragment: '#adjust',
    init: { content: seeded({ 'vemra-working': JSON.stringify(work({ imageId: id })) }).content + picture.content },
  });
  await tab.waitForFunction(() => sessionStorage.getItem('stored') && document.getElementById('thumb').src.startsWith('blob:'));
  const shown = await tab.evaluate(() => {
    const thumb = document.getElementById('thumb');
    return { width: thumb.naturalWidth, toast: document.getElementById('toast').hidden };
  });
  assert.deepEqual(shown, { width: 8, toast: true });
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).imageId, id);
  assert.deepEqual(errors, []);
});

test('a picture that nothing names any more is deleted at the next save', async () => {
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({
      'vemra-working': JSON.stringify(work({ imageId: 'p1' })),
      'vemra-library': JSON.stringify([work({ id: 'w-shared', imageId: 'p2' })]),
    }),
  });
  await started(tab);
  const pictures = () => tab.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onsuccess = () => {
      const got = opening.result.transaction('photos').objectStore('photos').getAllKeys();
      got.onsuccess = () => { opening.result.close(); done(got.result); };
    };
  }));
  await tab.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onsuccess = () => {
      const tx = opening.result.transaction('photos', 'readwrite');
      tx.objectStore('photos').put(new Blob(['1']), 'p1');
      tx.objectStore('photos').put(new Blob(['2']), 'p2');
      tx.oncomplete = () => { opening.result.close(); done(); };
    };
  }));
  // The working copy moves from p1 to p2: p1 goes.
  await inApp(tab, (app, d) => app.restore(d), work({ id: 'w-next', imageId: 'p2' }));
  while ((await pictures()).includes('p1')) await tab.waitForTimeout(20);
  // From p2 to none: the library entry still names p2, so it stays. Then p3
  // comes and goes; once it is gone, any deletion asked before it is done.
  await inApp(tab, (app, d) => app.restore(d), work({ id: 'w-last', imageId: '' }));
  await tab.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onsuccess = () => {
      const tx = opening.result.transaction('photos', 'readwrite');
      tx.objectStore('photos').put(new Blob(['3']), 'p3');
      tx.oncomplete = () => { opening.result.close(); done(); };
    };
  }));
  await inApp(tab, (app, d) => app.restore(d), work({ id: 'w-p3', imageId: 'p3' }));
  await inApp(tab, (app, d) => app.restore(d), work({ id: 'w-end', imageId: '' }));
  while ((await pictures()).includes('p3')) await tab.waitForTimeout(20);
  assert.deepEqual(await pictures(), ['p2']);
  assert.deepEqual(errors, []);
});

test('start-up: an earlier single work becomes the library and the current work; a stored [] stops that', async () => {
  const draft = work({ name: '旧作' });
  delete draft.id;
  const fresh = await browser.page({ fragment: '#retouch', init: seeded({ 'vemra-draft': JSON.stringify(draft) }) });
  await started(fresh.tab);
  assert.equal(await text(fresh.tab, 'title'), '旧作');
  const library = JSON.parse(await stored(fresh.tab, 'vemra-library'));
  assert.equal(library.length, 1);
  assert.equal(library[0].name, '旧作');
  assert.match(library[0].id, /^[0-9a-z]+$/);
  assert.notEqual(JSON.parse(await stored(fresh.tab, 'vemra-working')).id, library[0].id);

  const empty = await browser.page({
    fragment: '#retouch',
    init: seeded({ 'vemra-draft': JSON.stringify(draft), 'vemra-library': '[]', 'vemra-working': JSON.stringify(work()) }),
  });
  await started(empty.tab);
  assert.equal(await text(empty.tab, 'title'), '小熊');
  assert.equal(await stored(empty.tab, 'vemra-library'), '[]');
  assert.deepEqual([...fresh.errors, ...empty.errors], []);
});

test('start-up keeps what it cannot open: an unreadable library and a working copy without its palette', async () => {
  const lost = work({ id: 'w-lost', brand: '自定 没了', name: '旧色卡' });
  const draft = work({ id: undefined, name: '旧作' });
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: seeded({
      'vemra-working': JSON.stringify(lost),
      'vemra-library': '[{"id":"a", broken',
      'vemra-draft': JSON.stringify(draft),
    }),
  });
  await started(tab);
  // The earlier version's work took over; the lost work went to the library first.
  assert.equal(await text(tab, 'title'), '旧作');
  const library = JSON.parse(await stored(tab, 'vemra-library'));
  assert.equal(library.length, 2);
  assert.equal(library[0].name, '旧色卡');
  assert.equal(library[0].brand, '自定 没了');
  assert.notEqual(library[0].id, 'w-lost');
  assert.equal(library[1], '[{"id":"a", broken');

  // Filing the current work keeps the unreadable text too.
  await inApp(tab, (app, d) => app.openWork(d, 'retouch'), work({ id: 'w-other', name: '另一幅', edited: true }));
  const filed = JSON.parse(await stored(tab, 'vemra-library'));
  assert.equal(filed.at(-1), '[{"id":"a", broken');
  assert.equal(await text(tab, 'title'), '另一幅');
  assert.deepEqual(errors, []);
});

test('an unreadable working copy that the library cannot take goes to the picture store, and saving goes on', async () => {
  const unreadable = '{"id":"w-lost","w":4, broken';
  // The library is full: every write of it fails.
  const full = `{
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'vemra-library') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return set.call(this, key, value);
    };
  }`;
  const { tab, errors } = await browser.page({
    fragment: '#retouch',
    init: { content: seeded({ 'vemra-working': unreadable, 'vemra-library': JSON.stringify([work({ id: 'w-old' })]) }).content + full },
  });
  // The sample is converted and saved in its place.
  await tab.waitForFunction(() => document.getElementById('saved').textContent !== '图片仅在本机处理');
  assert.equal(await text(tab, 'saved'), '已自动保存在本机');
  const kept = () =>
    tab.evaluate(
      () =>
        new Promise((done) => {
          const opening = indexedDB.open('vemra-images', 1);
          opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
          opening.onsuccess = () => {
            const photos = opening.result.transaction('photos').objectStore('photos');
            const keys = photos.getAllKeys();
            const values = photos.getAll();
            values.onsuccess = () => {
              opening.result.close();
              done(keys.result.map((key, i) => [key, values.result[i]]).filter(([key]) => key.startsWith('vemra-kept-')));
            };
          };
        }),
    );
  const saved = JSON.parse(await stored(tab, 'vemra-working'));
  assert.equal(saved.cells.length, saved.w * saved.h, 'the work being edited is saved');
  assert.deepEqual(JSON.parse(await stored(tab, 'vemra-library')).map((d) => d.id), ['w-old']);
  let found = await kept();
  while (found.length === 0) {
    await new Promise((done) => setTimeout(done, 50));
    found = await kept();
  }
  assert.deepEqual(found.map(([, value]) => value), [unreadable], 'the unreadable copy is kept');

  // Later saves go on, and keep it only once.
  await tab.click('#steps [data-go=prep]');
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).stage, 'prep');
  assert.equal(await text(tab, 'saved'), '已自动保存在本机');
  assert.equal((await kept()).length, 1);
  assert.deepEqual(errors, []);
});

test('Android: the journal copy wins only when strictly newer, and only within 2 s', async () => {
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130 Mobile Safari/537.36';
  // With the flag set, the picture store opens 2.5 s late, and the main
  // area's inert changes are logged with their times.
  const slow = {
    content: `if (sessionStorage.getItem('slow')) {
      window.inertness = [];
      new MutationObserver(() => {
        const main = document.getElementById('main');
        if (main && main.inert !== window.inertness.at(-1)?.[0]) window.inertness.push([main.inert, performance.now()]);
      }).observe(document, { subtree: true, attributes: true, attributeFilter: ['inert'] });
      const open = IDBFactory.prototype.open;
      IDBFactory.prototype.open = function (...args) {
        const late = {};
        setTimeout(() => {
          const real = open.apply(this, args);
          real.onupgradeneeded = (e) => { late.result = real.result; late.onupgradeneeded?.(e); };
          real.onsuccess = (e) => { late.result = real.result; late.onsuccess?.(e); };
          real.onerror = (e) => { late.error = real.error; late.onerror?.(e); };
        }, 2500);
        return late;
      };
    }`,
  };
  const { tab, errors } = await browser.page({
    userAgent: android,
    init: { content: seeded({ 'vemra-working': JSON.stringify(work()) }).content + slow.content },
  });
  await started(tab);

  async function startWith(local, journal, slowly) {
    await tab.evaluate(async ([local, journal, slowly]) => {
      localStorage.setItem('vemra-working', JSON.stringify(local));
      if (slowly) sessionStorage.setItem('slow', '1');
      else sessionStorage.removeItem('slow');
      await new Promise((done, fail) => {
        const opening = indexedDB.open('vemra-images', 1);
        opening.onsuccess = () => {
          const tx = opening.result.transaction('photos', 'readwrite');
          tx.objectStore('photos').put(journal, 'vemra-working');
          tx.oncomplete = () => { opening.result.close(); done(); };
          tx.onabort = () => fail(tx.error);
        };
        opening.onerror = () => fail(opening.error);
      });
    }, [local, journal, slowly]);
    await reload(tab);
    await started(tab);
    return text(tab, 'title');
  }

  const local = work({ name: '本机', time: 5000 });
  assert.equal(await startWith(local, work({ name: '日志', time: 5000 }), false), '本机', 'an equal time loses');
  assert.equal(await startWith(local, work({ name: '日志', time: 5001 }), false), '日志', 'a newer copy wins');
  assert.equal(await startWith(local, work({ name: '日志', time: 9000 }), false), '日志');
  assert.equal(
    await startWith(local, work({ name: '日志', time: 9000, w: 9 }), false), '本机', 'an invalid journal copy loses',
  );

  // A journal copy that arrives after 2 s is ignored; meanwhile the main area takes no input.
  await tab.evaluate(([local, journal]) => {
    localStorage.setItem('vemra-working', JSON.stringify(local));
    sessionStorage.setItem('slow', '1');
    return new Promise((done) => {
      const opening = indexedDB.open('vemra-images', 1);
      opening.onsuccess = () => {
        const tx = opening.result.transaction('photos', 'readwrite');
        tx.objectStore('photos').put(journal, 'vemra-working');
        tx.oncomplete = () => { opening.result.close(); done(); };
      };
    });
  }, [local, work({ name: '日志', time: 9000 })]);
  await reload(tab);
  await started(tab);
  assert.equal(await text(tab, 'title'), '本机');
  const [[on, from], [off, to], ...more] = await tab.evaluate(() => window.inertness);
  assert.deepEqual([on, off, more], [true, false, []]);
  assert.ok(to - from >= 1900, `inert for ${to - from} ms`);
  assert.deepEqual(errors, []);
});

test('Android: the save line waits for the journal commit of the latest save', async () => {
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130 Mobile Safari/537.36';
  // window.hold() makes the next opening of the picture store wait for window.release().
  const held = {
    content: `{
      const open = IDBFactory.prototype.open;
      let holding = false;
      window.hold = () => { holding = true; };
      IDBFactory.prototype.open = function (...args) {
        if (!holding) return open.apply(this, args);
        holding = false;
        const late = {};
        window.release = () => {
          const real = open.apply(this, args);
          real.onupgradeneeded = (e) => { late.result = real.result; late.onupgradeneeded?.(e); };
          real.onsuccess = (e) => { late.result = real.result; late.onsuccess?.(e); };
          real.onerror = (e) => { late.error = real.error; late.onerror?.(e); };
        };
        return late;
      };
    }`,
  };
  const { tab, errors } = await browser.page({
    userAgent: android,
    fragment: '#retouch',
    init: { content: seeded({ 'vemra-working': JSON.stringify(work()) }).content + held.content },
  });
  await started(tab);
  const journal = () => tab.evaluate(() => new Promise((done) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onsuccess = () => {
      const got = opening.result.transaction('photos').objectStore('photos').get('vemra-working');
      got.onsuccess = () => { opening.result.close(); done(got.result?.stage); };
    };
  }));

  await tab.click('#steps [data-go=prep]');
  // That save is written once its frame is out; only the next one is held.
  await stored(tab, 'vemra-working');
  await tab.evaluate(() => window.hold());
  await tab.click('#steps [data-go=adjust]');
  await stored(tab, 'vemra-working');
  // The first save's journal commits while the second is still on its way.
  while ((await journal()) !== 'prep') await tab.waitForTimeout(20);
  assert.equal(await text(tab, 'saved'), '正在保存…');
  await tab.evaluate(() => window.release());
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
  assert.equal(await journal(), 'adjust');
  assert.deepEqual(errors, []);
});

test('Android: a journal write that fails leaves the save line honest', async () => {
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/130 Mobile Safari/537.36';
  const { tab, errors } = await browser.page({
    userAgent: android,
    fragment: '#retouch',
    init: seeded({ 'vemra-working': JSON.stringify(work()) }),
  });
  await started(tab);
  await tab.evaluate(() => {
    IDBObjectStore.prototype.put = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
  await tab.click('#steps [data-go=prep]');
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '已保存 · 请正常退出');
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).stage, 'prep');

  await tab.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
  await tab.click('#steps [data-go=adjust]');
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '空间不足，保存失败');
  assert.equal(JSON.parse(await stored(tab, 'vemra-working')).stage, 'prep');
  assert.deepEqual(errors, []);
});
