// The other starts: a chosen or dropped picture (labels, the design-file
// hand-over, undecodable files, a picture too tall), the crop dialog, the
// blank board, lettering and the QR code with its read-back. Every picture
// is drawn by the test in the page.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue } from './browser.js';

const browser = await launch();
after(() => browser.close());

// A retouched 4 × 3 bead work, as a working copy holds it.
const small = (over = {}) =>
  storedWork({ id: 'w-before', w: 4, h: 3, name: '小熊', cells: [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 5], ...over });

// Runs fn(app, value) in the page with the application module's exports.
function inApp(tab, fn, value) {
  return tab.evaluate(
    async ([source, value]) => new Function('app', 'value', `return (${source})(app, value);`)(await import('/app'), value),
    [fn.toString(), value],
  );
}

const text = (tab, id) => tab.evaluate((id) => document.getElementById(id).textContent, id);
const stage = (tab) => tab.evaluate(() => document.body.dataset.stage);
const message = (tab) => tab.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent));
const library = async (tab) => (await storedValue(tab, 'vemra-library')) ?? [];
// Start-up is over once the first save of a work is confirmed.
const started = (tab) => tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');

// A page once start-up is over, with the application module's exports as
// window.app for the tests' waits.
async function opened(options = {}) {
  const page = await browser.page(options);
  await started(page.tab);
  await page.tab.evaluate(async () => (window.app = await import('/app')));
  return page;
}

// A PNG of w × h pixels drawn in the page: a white ground with a dark disc
// and a coral square, or see-through where `clear` is set.
function png(tab, w, h, clear = false) {
  return tab.evaluate(
    async ([w, h, clear]) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      if (!clear) {
        g.fillStyle = '#ffffff';
        g.fillRect(0, 0, w, h);
      }
      g.fillStyle = '#1d3557';
      g.beginPath();
      g.arc(w / 2, h / 2, Math.min(w, h) / 3, 0, 2 * Math.PI);
      g.fill();
      g.fillStyle = '#ff6a45';
      g.fillRect(w / 8, h / 8, w / 5, h / 5);
      const blob = await new Promise((done) => c.toBlob(done, 'image/png'));
      return [...new Uint8Array(await blob.arrayBuffer())];
    },
    [w, h, clear],
  ).then((bytes) => Buffer.from(bytes));
}

// The compare canvas's size and the columns its picture covers on its middle row.
function compare(tab) {
  return tab.evaluate(() => {
    const raw = document.getElementById('raw');
    const row = raw.getContext('2d').getImageData(0, raw.height >> 1, raw.width, 1).data;
    const covered = [];
    for (let x = 0; x < raw.width; x++) if (row[4 * x + 3] > 0) covered.push(x);
    return { w: raw.width, h: raw.height, left: covered[0], right: covered.at(-1) + 1 };
  });
}

const cardNames = (tab) => tab.evaluate(() => [...document.querySelectorAll('#works b')].map((b) => b.textContent));

// Runs in the page before its scripts: while window.holding is set, messages
// to workers wait until window.release() posts them.
function holdWorkers() {
  const Real = window.Worker;
  window.held = [];
  window.holding = false;
  window.Worker = class extends Real {
    postMessage(...args) {
      if (window.holding) window.held.push(() => super.postMessage(...args));
      else super.postMessage(...args);
    }
  };
  window.release = () => {
    window.holding = false;
    for (const post of window.held.splice(0)) post();
  };
}

async function home(tab) {
  await tab.evaluate(() => (location.hash = ''));
  await tab.waitForFunction(() => document.body.dataset.stage === 'home');
}

// Chooses a file through a picture button (the home page's, or "换张图" of
// the adjust panel) and the chooser it opens.
async function choose(tab, name, buffer, { button = '#upload', mimeType = 'image/png' } = {}) {
  if (button === '#upload') await home(tab);
  const [chooser] = await Promise.all([tab.waitForEvent('filechooser'), tab.click(button)]);
  await chooser.setFiles({ name, mimeType, buffer });
}

// Drops a file (or, with no name, only text) on the element `at`, with the
// drag-over before it; returns whether the overlay showed during the drag.
function drop(tab, at, file) {
  return tab.evaluate(
    ([at, file]) => {
      const data = new DataTransfer();
      if (file) data.items.add(new File([new Uint8Array(file.bytes)], file.name, { type: file.type }));
      else data.setData('text/plain', 'just words');
      const target = document.querySelector(at);
      const fire = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true }));
      fire('dragenter');
      fire('dragover');
      const overlay = document.body.classList.contains('dropping');
      const handled = !fire('drop');
      return { overlay, handled, after: document.body.classList.contains('dropping') };
    },
    [at, file && { ...file, bytes: [...file.bytes] }],
  );
}

// The current work once a conversion named `title` has come back.
async function converted(tab, title) {
  await tab.waitForFunction((title) => document.getElementById('title').textContent === title, title);
  return inApp(tab, (app) => ({ w: app.work.w, h: app.work.h, cells: [...app.work.cells], id: app.work.wid }));
}

test('a chosen picture is labelled after its file name, as text; a dropped one converts the same', async () => {
  const { tab, errors } = await opened({ init: seeded({ 'vemra-working': JSON.stringify(small()) }) });
  const picture = await png(tab, 120, 90);
  const cases = [
    ['a.b.png', 'a.b'],
    ['.png', '我的图纸'],
    ['一二三四五六七八九十abcdefghijklmnopqrstuvwxyz1234.png', '一二三四五六七八九十abcdefghijklmnopqrstuv'],
    ['<img src=x onerror=hit=1>.png', '<img src=x onerror=hit=1>'],
  ];
  let chosen;
  for (const [name, label] of cases) {
    await choose(tab, name, picture);
    chosen = await converted(tab, label);
    assert.equal(await stage(tab), 'adjust', name);
    assert.equal(await tab.evaluate(() => document.getElementById('title').children.length), 0);
  }
  await tab.evaluate(() => (document.getElementById('more').open = true));
  await choose(tab, 'again.png', picture, { button: '#quick' });
  chosen = await converted(tab, 'again');
  assert.equal(await tab.evaluate(() => window.hit), undefined);
  assert.equal(chosen.w, 52, 'the default width');
  assert.equal(await tab.evaluate(() => document.getElementById('file').value), '', 'the chooser is emptied');
  assert.equal(await tab.evaluate(() => !document.getElementById('source').hidden), true, 'the picture box shows');
  // The work before was filed once; the upload gave a new id and a stored picture.
  const filed = await library(tab);
  assert.equal(filed.filter((e) => e.id === 'w-before').length, 1);
  assert.notEqual(chosen.id, 'w-before');
  const imageId = await inApp(tab, (app) => app.work.imageId);
  assert.match(imageId, /^\d+-0\.\d+/);

  // The same file dropped on the home page of a fresh page.
  const other = await opened();
  assert.deepEqual(
    await drop(other.tab, '#home', { name: 'drop.png', type: 'image/png', bytes: picture }),
    { overlay: true, handled: true, after: false },
  );
  const dropped = await converted(other.tab, 'drop');
  assert.deepEqual([dropped.w, dropped.h], [chosen.w, chosen.h]);
  assert.deepEqual(dropped.cells, chosen.cells);
  assert.deepEqual(errors, []);
  assert.deepEqual(other.errors, []);
});

test('drops: text shows no overlay and lands nowhere; a design file goes to its reader; a PDF does not open', async () => {
  const { tab, errors } = await opened({ fragment: '#adjust' });
  const before = await inApp(tab, (app) => app.work.wid);
  // Text dropped on a text field stays out of it.
  assert.deepEqual(await drop(tab, '#limit', null), { overlay: false, handled: true, after: false });
  assert.equal(await tab.evaluate(() => document.getElementById('limit').value), '');
  // Leaving the window hides the overlay.
  await tab.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'x.png', { type: 'image/png' }));
    document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.equal(await tab.evaluate(() => document.body.classList.contains('dropping')), true);
  await tab.evaluate(() => document.body.dispatchEvent(new DragEvent('dragleave', { bubbles: true, relatedTarget: null })));
  assert.equal(await tab.evaluate(() => document.body.classList.contains('dropping')), false);

  // A design file, known by its name or its type, goes to the design-file
  // reader, which refuses this one.
  for (const [name, type] of [['work.JSON', ''], ['data', 'application/json']]) {
    await tab.evaluate(() => (document.getElementById('toast').hidden = true));
    await drop(tab, '#board', { name, type, bytes: Buffer.from('{"w":1}') });
    await tab.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await message(tab), '这不是Vemra的图纸文件。照片请用「选择图片」', name);
  }
  await drop(tab, '#board', { name: 'sheet.pdf', type: 'application/pdf', bytes: Buffer.from('%PDF-1.4\n') });
  await tab.waitForFunction(() => document.getElementById('toast').textContent === '图片打不开，请换成 PNG 或 JPG');
  assert.equal(await inApp(tab, (app) => app.work.wid), before, 'the current work stays');
  assert.deepEqual(errors, []);
});

test('a refused start leaves the work before as it was: filing refused, or a picture too tall for the width', async () => {
  const { tab, errors } = await opened({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(small()) }) });
  const picture = await png(tab, 60, 60);

  // Storage full: Cancel at the question keeps everything.
  await tab.evaluate(() => {
    const real = Storage.prototype.setItem;
    window.full = true;
    Storage.prototype.setItem = function (key, value) {
      if (window.full) throw new DOMException('full', 'QuotaExceededError');
      return real.call(this, key, value);
    };
  });
  const asked = [];
  tab.on('dialog', (d) => {
    asked.push(d.message());
    d.dismiss();
  });
  await choose(tab, 'new.png', picture);
  await tab.waitForFunction(() => document.getElementById('toast').textContent === '本机空间不足，请先删掉几幅旧作品');
  assert.deepEqual(asked, ['本机空间不够，当前作品存不下。继续会丢掉它，确定继续吗？']);
  assert.deepEqual(await inApp(tab, (app) => [app.work.wid, app.work.name, app.work.src, app.work.imageId]), ['w-before', '小熊', null, '']);
  assert.equal(await stage(tab), 'home');
  for (const id of ['blank', 'qr']) {
    await home(tab);
    await tab.click('#' + id);
    if (id === 'blank') await tab.click('#newBoard');
    else {
      await tab.fill('#payload', 'hi');
      await tab.click('#qrMake');
    }
    assert.equal(await inApp(tab, (app) => app.work.wid), 'w-before', id);
    await tab.click('#close');
  }
  assert.equal(asked.length, 3);
  await tab.evaluate(() => (window.full = false));

  // More than 9.6 times as tall as wide: 52 cells wide would need 541 rows.
  // The new picture's work has its id, label and picture key, but no grid
  // yet: the board and its figures keep showing the work before's.
  await choose(tab, 'tower.png', await png(tab, 30, 312));
  await tab.waitForFunction(() => document.getElementById('toast').textContent === '图片太高了，请减小宽度或裁剪');
  assert.equal(await stage(tab), 'adjust');
  const now = await inApp(tab, (app) => ({ id: app.work.wid, src: app.work.src, imageId: app.work.imageId, w: app.work.w, h: app.work.h, cells: [...app.work.cells] }));
  assert.notEqual(now.id, 'w-before');
  assert.equal(now.src, 'tower');
  assert.notEqual(now.imageId, '');
  assert.deepEqual([now.w, now.h, now.cells], [4, 3, small().cells]);
  assert.deepEqual([await text(tab, 'count'), await text(tab, 'dimensions')], ['10', '4 × 3 格']);
  // Over the 4 × 3 board the picture keeps its own proportions.
  assert.deepEqual(await compare(tab), { w: 416, h: 312, left: 193, right: 223 });
  // Nothing is kept under the new id, and only the adjust view opens for it.
  assert.equal((await storedValue(tab, 'vemra-working')).id, 'w-before');
  await inApp(tab, (app) => app.go('retouch'));
  assert.equal(await stage(tab), 'adjust');
  await home(tab);
  assert.deepEqual(await cardNames(tab), ['小熊', '草莓兔兔']);
  await inApp(tab, (app) => app.go('adjust'));
  // A smaller width converts the tall picture into the new work.
  await tab.evaluate(() => {
    const size = document.getElementById('size');
    size.value = '40';
    size.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await tab.waitForFunction(() => window.app.work.w === 40);
  assert.deepEqual(await inApp(tab, (app) => [app.work.wid, app.work.name, app.work.h, app.work.undo.length]), [now.id, 'tower', 416, 0]);
  assert.equal(await message(tab), null, 'no redo message: nothing was lost');
  assert.deepEqual(await compare(tab), { w: 30, h: 312, left: 0, right: 30 });
  const working = await storedValue(tab, 'vemra-working');
  assert.deepEqual([working.id, working.imageId, working.h], [now.id, now.imageId, 416]);
  // The next start files that work and no copy of the one before.
  await home(tab);
  await tab.click('#blank');
  await tab.click('#newBoard');
  const filed = await library(tab);
  assert.deepEqual(filed.map((e) => e.id), [now.id, 'w-before']);
  assert.deepEqual(filed[1].cells, small().cells);
  assert.deepEqual(errors, []);
});

test('nothing is kept under a new id while the first conversion of a picture or of the sample runs', async () => {
  const { tab, errors } = await opened({ fragment: '#adjust', init: `(${holdWorkers})();` });
  const looks = () => tab.evaluate(() => [...document.querySelectorAll('#looks canvas')].map((c) =>
    c.getContext('2d').getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0)));
  await tab.waitForFunction(() => window.app.scoutWorkers === null);
  assert.deepEqual(await looks(), [true, true, true], 'the sample\'s looks');
  // The looks of the work before are not shown for a picture without any.
  await choose(tab, 'tower.png', await png(tab, 30, 312));
  await tab.waitForFunction(() => document.getElementById('toast').textContent === '图片太高了，请减小宽度或裁剪');
  assert.deepEqual(await looks(), [false, false, false]);
  const tower = await inApp(tab, (app) => app.work.imageId);
  await tab.waitForFunction((id) => import('/studio').then((s) => s.original(id)).then((v) => v instanceof Blob), tower);

  // Left for another work, it leaves nothing behind, its picture neither.
  const working = () => storedValue(tab, 'vemra-working');
  await inApp(tab, (app, d) => app.openWork(d, 'retouch'), small());
  await tab.waitForFunction((id) => import('/studio').then((s) => s.original(id)).then((v) => v === undefined), tower);
  assert.deepEqual(await library(tab), []);
  await tab.evaluate(() => (window.holding = true));
  await choose(tab, 'slow.png', await png(tab, 60, 60));
  await tab.waitForFunction(() => window.held.length > 0);
  await inApp(tab, (app) => app.go('retouch'));
  assert.equal(await stage(tab), 'adjust');
  assert.equal((await working()).id, 'w-before');
  await home(tab);
  assert.deepEqual(await cardNames(tab), ['小熊', '草莓兔兔']);
  await tab.evaluate(() => window.release());
  const slow = await converted(tab, 'slow');
  assert.deepEqual([(await working()).id, (await working()).cells], [slow.id, slow.cells]);

  // The sample, opened from a work at another step.
  await inApp(tab, (app) => app.go('retouch'));
  await home(tab);
  await tab.evaluate(() => (window.holding = true));
  await tab.click('#works > button:last-child');
  await tab.waitForFunction(() => window.held.length > 0);
  assert.equal(await stage(tab), 'adjust');
  assert.equal((await working()).id, slow.id);
  await tab.evaluate(() => window.release());
  const sample = await converted(tab, '草莓兔兔');
  assert.deepEqual([(await working()).id, (await working()).sample], [sample.id, 2]);
  assert.deepEqual((await library(tab)).map((e) => e.id), [slow.id, 'w-before']);
  assert.deepEqual(errors, []);
});

test('the crop dialog keeps 5% of the picture each way and re-converts', async () => {
  const { tab, errors } = await opened();
  await choose(tab, 'crop me.png', await png(tab, 200, 100));
  await converted(tab, 'crop me');
  await tab.evaluate(() => (document.getElementById('more').open = true));
  await tab.click('#crop');
  const move = (side, value) =>
    tab.evaluate(
      ([side, value]) => {
        const slider = document.querySelector(`[data-side="${side}"]`);
        slider.value = String(value);
        slider.dispatchEvent(new Event('input', { bubbles: true }));
        return Number(slider.value);
      },
      [side, value],
    );
  assert.equal(await move(0, 60), 60);
  assert.equal(await move(2, 50), 35, 'left at 60 caps right at 35');
  assert.equal(await move(0, 70), 60, 'and right at 35 keeps left at 60');
  assert.equal(await move(0, 90), 60);
  assert.equal(await move(2, 0), 0);
  assert.equal(await move(0, 90), 90);
  assert.equal(await move(2, 90), 5);
  assert.equal(await move(1, 90), 90);
  assert.equal(await move(3, 90), 5);
  // The kept corner of the preview is the picture; the cut part is dimmed.
  const shade = await tab.evaluate(() => {
    const g = document.getElementById('preview').getContext('2d');
    return [...g.getImageData(10, 120, 1, 1).data];
  });
  assert.ok(shade[3] > 0 && shade[0] < 200, `dimmed: ${shade}`);
  const conversions = await inApp(tab, (app) => app.job);
  await tab.click('#use');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  const area = await inApp(tab, (app) => app.work.area);
  assert.deepEqual(area.map((v) => Math.round(v * 100) / 100), [0.9, 0.9, 0.05, 0.05]);
  await tab.waitForFunction((n) => window.app.job > n, conversions);
  // Opened again, the dialog starts from the crop.
  await tab.click('#crop');
  assert.deepEqual(
    await tab.evaluate(() => [...document.querySelectorAll('[data-side]')].map((s) => Number(s.value))),
    [90, 90, 5, 5],
  );
  assert.deepEqual(errors, []);
});

test('blank board: the fields are checked, the size tabs fill both, it opens empty in retouch', async () => {
  const { tab, errors } = await opened({ init: seeded({ 'vemra-working': JSON.stringify(small({ brand: 'MARD 291' })) }) });
  await tab.click('#blank');
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('across').value, document.getElementById('down').value]), ['29', '29']);
  await tab.click('#boardSizes [data-size="104"]');
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('across').value, document.getElementById('down').value]), ['104', '104']);
  await tab.fill('#across', '11');
  await tab.click('#newBoard');
  assert.equal(await tab.evaluate(() => document.getElementById('across').validity.valid), false);
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), true, 'the dialog stays open');
  assert.equal(await inApp(tab, (app) => app.work.wid), 'w-before');
  await tab.fill('#across', '30');
  await tab.fill('#down', '1');
  await tab.click('#newBoard');
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  const made = await inApp(tab, (app) => ({
    id: app.work.wid, w: app.work.w, h: app.work.h, name: app.work.name, brand: app.work.brand, craft: app.work.craft,
    empty: [...app.work.cells].every((c) => c === -1), ink: app.work.ink, dirty: app.work.dirty, source: app.work.source,
  }));
  assert.deepEqual({ ...made, id: undefined }, {
    id: undefined, w: 30, h: 1, name: '空白画板', brand: 'MARD 291', craft: 0, empty: true,
    ink: await tab.evaluate(() => {
      // The swatch nearest to #151515, found the long way.
      const lab = (hex) => window.lab(...[1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16)));
      const [L, a, b] = lab('#151515');
      const far = palettes['MARD 291'].map(([, c]) => lab(c)).map(([l, x, y]) => (l - L) ** 2 + (x - a) ** 2 + (y - b) ** 2);
      return far.indexOf(Math.min(...far));
    }),
    dirty: true, source: null,
  });
  assert.notEqual(made.id, 'w-before');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.equal(await text(tab, 'title'), '空白画板');
  assert.deepEqual(errors, []);
});

test('lettering: the width by code point, the preview and a work named after the words', async () => {
  const { tab, errors } = await opened();
  await tab.click('#lettering');
  assert.equal(await tab.evaluate(() => document.getElementById('makeText').disabled), true);
  assert.equal(await text(tab, 'letterHint'), '');
  const cases = [
    ['你好', 42],
    ['ab', 29],
    ['一二三四五六七八九十一二三四五六七八九十', 366],
    ['😀a', 35],
  ];
  for (const [words, width] of cases) {
    await tab.fill('#words', words);
    assert.equal(await text(tab, 'letterHint'), `会按每个字约 18 格来做，宽 ${width} 格，之后还能改大小。`, words);
  }
  assert.equal(await tab.evaluate(() => document.getElementById('words').maxLength), 20);
  await tab.fill('#words', '  你好  ');
  const preview = await tab.evaluate(() => {
    const c = document.getElementById('letterPreview');
    const g = c.getContext('2d');
    g.font = 'bold 144px sans-serif';
    const corner = g.getImageData(0, 0, 1, 1).data[3];
    return { w: c.width, h: c.height, measured: Math.ceil(g.measureText('你好').width) + 48, corner };
  });
  assert.deepEqual(preview, { w: preview.measured, h: 210, measured: preview.measured, corner: 0 });
  await tab.click('#makeText');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false, 'closed at once');
  const made = await converted(tab, '你好');
  assert.equal(made.w, 42);
  assert.equal(await tab.evaluate(() => document.getElementById('remove').checked), true, 'the see-through ground is removed');
  assert.equal(await tab.evaluate(() => document.getElementById('size').value), '42');
  assert.deepEqual(errors, []);
});

test('QR code: the smallest version with a quiet zone, the too-long text, the read-back from a picture', async () => {
  const { tab, errors, missing } = await opened();
  await tab.click('#qr');
  assert.equal(await tab.evaluate(() => document.getElementById('qrMake').disabled), true);
  await tab.fill('#payload', 'hello');
  // MARD 221 · 通用: its darkest and lightest entries.
  const info = await text(tab, 'qrInfo');
  assert.match(info, /^29 × 29 格 · \S+ \/ \S+$/);
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('qrView').width, document.getElementById('qrMake').disabled]), [174, false]);
  await tab.evaluate(() => {
    const area = document.getElementById('payload');
    area.value = '码'.repeat(900);
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await text(tab, 'qrInfo'), '内容过长，请缩短文字');
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('qrView').width, document.getElementById('qrMake').disabled]), [0, true]);
  await tab.fill('#payload', '   ');
  assert.equal(await text(tab, 'qrInfo'), '');

  await tab.fill('#payload', 'hello');
  await tab.click('#qrMake');
  await tab.waitForFunction(() => document.body.dataset.stage === 'prep');
  const hello = await inApp(tab, (app) => [app.work.w, app.work.h, app.work.name, app.work.step, app.work.dirty, app.work.source]);
  assert.deepEqual(hello, [29, 29, '二维码', 'prep', true, null]);

  // 你好世界 as a work; its cells drawn as a picture and read back through the dialog.
  await home(tab);
  await tab.click('#qr');
  await tab.fill('#payload', '你好世界');
  await tab.click('#qrMake');
  await tab.waitForFunction(() => document.body.dataset.stage === 'prep');
  const board = await inApp(tab, async (app) => {
    const { w, h, cells, pal } = app.work;
    const c = document.createElement('canvas');
    c.width = w * 8;
    c.height = h * 8;
    const g = c.getContext('2d');
    cells.forEach((i, k) => {
      g.fillStyle = pal[i][1];
      g.fillRect((k % w) * 8, Math.floor(k / w) * 8, 8, 8);
    });
    const blob = await new Promise((done) => c.toBlob(done, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });
  assert.equal(await tab.evaluate(() => typeof window.jsQR), 'undefined', 'the reader is loaded only when needed');
  await home(tab);
  await tab.click('#qr');
  await tab.setInputFiles('#scan', { name: 'code.png', mimeType: 'image/png', buffer: Buffer.from(board) });
  await tab.waitForFunction(() => document.getElementById('payload').value !== '');
  assert.equal(await tab.evaluate(() => document.getElementById('payload').value), '你好世界');
  assert.match(await text(tab, 'qrInfo'), /^\d+ × \d+ 格/);
  assert.equal(await tab.evaluate(() => [...document.scripts].filter((s) => s.src.endsWith('/scan.min')).length), 1);

  // A picture without a code, and one that does not decode.
  for (const [name, bytes] of [['plain.png', await png(tab, 50, 50)], ['broken.png', Buffer.from('not a picture')]]) {
    await tab.evaluate(() => (document.getElementById('toast').hidden = true));
    await tab.setInputFiles('#scan', { name, mimeType: 'image/png', buffer: bytes });
    await tab.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await message(tab), '未能识别，请上传清晰、完整的二维码', name);
    assert.equal(await tab.evaluate(() => document.getElementById('payload').value), '你好世界');
  }
  assert.deepEqual(missing, []);
  assert.deepEqual(errors, []);
});

test('QR code: the darkest and lightest entries, the first of equals, and too little contrast', async () => {
  const kits = {
    '自定 黑白': [['K', '#000000'], ['W1', '#FFFFFF'], ['W2', '#FFFFFF']],
    '自定 灰': [['G1', '#808080'], ['G2', '#8A8A8A']],
  };
  const { tab, errors } = await opened({ init: seeded({ 'vemra-kits': JSON.stringify(kits) }) });
  const cases = [
    ['自定 黑白', '29 × 29 格 · K / W1', false],
    ['自定 灰', '套装对比度不足，请换用含黑白的色卡', true],
  ];
  for (const [kit, info, disabled] of cases) {
    await home(tab);
    await tab.evaluate((kit) => (document.getElementById('palette').value = kit), kit);
    await tab.click('#qr');
    await tab.fill('#payload', 'hello');
    assert.equal(await text(tab, 'qrInfo'), info, kit);
    assert.equal(await tab.evaluate(() => document.getElementById('qrMake').disabled), disabled, kit);
    await tab.click('#close');
  }
  assert.deepEqual(errors, []);
});

test('a stored work whose craft does not offer its palette opens in the craft that does; every start works after it', async () => {
  // Cross-stitch over a bead palette: no version writes this, but a hand-made
  // or damaged copy may hold it.
  const odd = storedWork({ id: 'w-odd', w: 2, h: 2, name: '十字绣图', brand: 'MARD 221 · 通用', craft: 1, cells: [0, 1, 2, 3] });
  const { tab, errors } = await opened({ fragment: '#adjust', init: seeded({ 'vemra-working': JSON.stringify(odd) }) });
  const menus = () => tab.evaluate(() => [document.getElementById('craft').value, document.getElementById('palette').value]);
  assert.deepEqual(await menus(), ['0', 'MARD 221 · 通用']);
  assert.deepEqual(await inApp(tab, (app) => [app.work.craft, app.work.brand, [...app.work.cells]]), [0, 'MARD 221 · 通用', [0, 1, 2, 3]]);
  assert.equal((await storedValue(tab, 'vemra-working')).craft, 0, 'saved as it opened');

  await home(tab);
  await tab.click('#qr');
  await tab.fill('#payload', 'hello');
  assert.match(await text(tab, 'qrInfo'), /^29 × 29 格 · /);
  await tab.click('#close');
  await inApp(tab, (app) => app.go('adjust'));
  await tab.click('#sets');
  await tab.fill('#kitCodes', 'A1');
  await tab.click('#pickKit');
  assert.match(await tab.evaluate(() => document.getElementById('kitData').value), /^A1 #[0-9A-F]{6}$/);
  await tab.click('#close');

  // A chosen picture converts on the palette of the menu and outlives a reload.
  await choose(tab, 'rose.png', await png(tab, 40, 40));
  const rose = await converted(tab, 'rose');
  assert.equal(await inApp(tab, (app) => app.work.brand), 'MARD 221 · 通用');
  await tab.reload();
  await started(tab);
  assert.deepEqual(await inApp(tab, (app) => [app.work.wid, app.work.name, [...app.work.cells]]), [rose.id, 'rose', rose.cells]);
  assert.deepEqual(errors, []);
});

test('after a work on the older MARD 221 table, a new picture converts on the current one', async () => {
  const { tab, errors } = await opened({ init: seeded({ 'vemra-working': JSON.stringify(small({ brand: 'MARD 221' })) }) });
  assert.equal(await tab.evaluate(() => document.getElementById('paletteNote').hidden), false);
  await choose(tab, 'new.png', await png(tab, 40, 40));
  await converted(tab, 'new');
  assert.equal(await inApp(tab, (app) => app.work.brand), 'MARD 221 · 通用');
  assert.equal(await tab.evaluate(() => document.getElementById('paletteNote').hidden), true);
  assert.deepEqual(errors, []);
});
