// The board view and the undo history on a small stored work: drawing by
// pointer, undo and redo by button and keyboard, what the canvas shows, zoom
// and pan without repainting, and a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

// 6 × 4 cells on "MARD 221 · 通用": colour 5 is the most used (so it becomes
// the ink), row 3 is empty.
const W = 6;
const H = 4;
const fixture = storedWork({
  zoneDone: { '0,0:5': true, '0,0:7': true },
  w: W,
  h: H,
  name: '小样',
  cells: [5, 5, 5, 7, 7, 12, 5, 5, 9, 9, 12, 12, 5, 7, 7, 7, 5, 5, -1, -1, -1, -1, -1, -1],
});

// The working copy goes in once per tab, so that a reload finds what the page saved.
const seed = (record) => seeded({ 'vemra-working': JSON.stringify(record) });

// Counts every image copy and bitmap write into the board canvas, and every
// value set into a field of the page (each has the browser's form filling
// look over all the page's fields, laid out, before the next frame).
const counting = `
  window.boardWrites = 0;
  for (const name of ['drawImage', 'putImageData', 'fillRect', 'clearRect']) {
    const plain = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (this.canvas.id === 'board') window.boardWrites++;
      return plain.apply(this, args);
    };
  }
  window.fieldWrites = [];
  for (const kind of [HTMLInputElement, HTMLSelectElement, HTMLTextAreaElement]) {
    const { get, set } = Object.getOwnPropertyDescriptor(kind.prototype, 'value');
    Object.defineProperty(kind.prototype, 'value', {
      get,
      set(value) {
        window.fieldWrites.push(this.id || this.localName);
        set.call(this, value);
      },
    });
  }`;

async function open(record = fixture, fragment = '#retouch') {
  const opened = await web.page({ fragment, init: seed(record) + counting });
  await opened.tab.waitForFunction(() => document.getElementById('board').width > 0);
  return opened;
}

const stored = (tab) => storedValue(tab, 'vemra-working');

// Page coordinates of the centre of cell (x, y).
async function centre(tab, x, y, w = W, h = H) {
  const r = await tab.locator('#board').boundingBox();
  return [r.x + ((x + 0.5) * r.width) / w, r.y + ((y + 0.5) * r.height) / h];
}

// One canvas pixel of the board as [r, g, b, a].
const pixelAt = (tab, x, y) =>
  tab.evaluate(
    ([x, y]) => [...document.getElementById('board').getContext('2d').getImageData(x, y, 1, 1).data],
    [x, y],
  );

const near = (got, want, slack = 2) => got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= slack);

test('a pointer press at a cell centre draws that cell; undo and redo by button and keyboard', async () => {
  const { tab, errors } = await open();
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'retouch');
  const disabled = () =>
    tab.evaluate(() => [...document.querySelectorAll('[data-undo],[data-redo]')].map((b) => b.disabled));
  assert.deepEqual(await disabled(), [true, true, true, true]);
  await tab.evaluate(() => (window.fieldWrites = []));

  const [x, y] = await centre(tab, 2, 3);
  await tab.mouse.click(x, y);
  const drawn = await stored(tab);
  assert.equal(drawn.cells[3 * W + 2], 5, 'the empty cell took the ink');
  assert.deepEqual(
    drawn.cells.filter((v, i) => v !== fixture.cells[i]),
    [5],
    'no other cell changed',
  );
  // The board now uses colour 5 once more: it is no longer done there.
  assert.deepEqual(drawn.zoneDone, { '0,0:7': true });
  assert.equal(await tab.locator('#tip').textContent(), '第 3 列，第 4 行');
  assert.deepEqual(await disabled(), [false, true, false, true]);

  await tab.click('#undo');
  let now = await stored(tab);
  assert.deepEqual(now.cells, fixture.cells);
  assert.deepEqual(now.zoneDone, fixture.zoneDone, 'undo brings the marks back');
  assert.deepEqual(await disabled(), [true, false, true, false]);

  await tab.click('#redo');
  assert.equal((await stored(tab)).cells[3 * W + 2], 5);

  await tab.keyboard.press('Control+z');
  assert.deepEqual((await stored(tab)).cells, fixture.cells);
  await tab.keyboard.press('Control+Shift+Z');
  now = await stored(tab);
  assert.equal(now.cells[3 * W + 2], 5);
  assert.deepEqual(now.zoneDone, { '0,0:7': true });

  // A new edit after an undo ends the redo.
  await tab.keyboard.press('Control+z');
  const [x2, y2] = await centre(tab, 0, 3);
  await tab.mouse.click(x2, y2);
  assert.deepEqual(await disabled(), [false, true, false, true]);
  assert.deepEqual(await tab.evaluate(() => window.fieldWrites), [], 'presses, undo and redo set no field');
  assert.deepEqual(errors, []);
});

test('a drag stamps every cell it crosses and is one undo step', async () => {
  const { tab, errors } = await open();
  const [x0, y0] = await centre(tab, 0, 3);
  const [x1, y1] = await centre(tab, 5, 3);
  await tab.mouse.move(x0, y0);
  await tab.mouse.down();
  await tab.mouse.move(x1, y1, { steps: 2 });
  await tab.mouse.up();
  assert.deepEqual((await stored(tab)).cells.slice(3 * W), [5, 5, 5, 5, 5, 5]);
  await tab.click('#undo');
  assert.deepEqual((await stored(tab)).cells, fixture.cells);
  assert.deepEqual(errors, []);
});

test('the canvas shows a bead, an empty peg and a flat block at the cell size', async () => {
  const { tab, errors } = await open();
  // 6 × 4 cells paint at 54 canvas pixels per cell.
  assert.deepEqual(await tab.evaluate(() => [board.width, board.height]), [6 * 54, 4 * 54]);
  const hole = [0xcf, 0xda, 0xe1, 255]; // the board seen through the bead's hole
  assert.ok(near(await pixelAt(tab, 27, 27), hole), 'a bead has its hole in the middle');
  assert.ok(near(await pixelAt(tab, 0, 0), [0, 0, 0, 0]), 'the corner of a bead cell is clear');
  // Cell (0, 3) is empty: a small translucent white peg dot, nothing else.
  assert.ok(near(await pixelAt(tab, 27, 3 * 54 + 27), [255, 255, 255, 0x70]), 'an empty peg');
  assert.ok(near(await pixelAt(tab, 10, 3 * 54 + 10), [0, 0, 0, 0]), 'clear around the peg');

  const colour = await tab.evaluate(() => palettes['MARD 221 · 通用'][5][1]);
  const rgb = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
  await tab.selectOption('#view', 'pixel');
  assert.ok(near(await pixelAt(tab, 27, 27), [...rgb, 255]), 'a flat block of the colour');
  assert.ok(near(await pixelAt(tab, 27, 3 * 54 + 27), [0, 0, 0, 0]), 'an empty cell stays clear');
  await tab.selectOption('#view', 'grid');
  assert.ok(near(await pixelAt(tab, 27, 3 * 54 + 27), [255, 255, 255, 255]), 'an empty code cell is white');
  assert.deepEqual(errors, []);
});

test('zoom and pan move the plane and never repaint the canvas', async () => {
  const { tab, errors } = await open();
  const plane = () =>
    tab.evaluate(() => {
      const s = document.getElementById('plane').style;
      return [s.width, s.height, s.left, s.top].map(parseFloat);
    });
  const fitted = await plane();
  const writes = await tab.evaluate(() => window.boardWrites);
  assert.ok(writes > 0);

  await tab.click('#in');
  assert.equal(await tab.locator('#fit').textContent(), '130%');
  const zoomed = await plane();
  assert.ok(Math.abs(zoomed[0] - fitted[0] * 1.3) < 0.01);

  const box = await tab.locator('#stage').boundingBox();
  await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await tab.mouse.wheel(0, 100);
  await tab.waitForFunction(() => document.getElementById('fit').textContent === '117%');
  for (let k = 0; k < 30; k++) await tab.click('#out');
  assert.equal(await tab.locator('#fit').textContent(), '45%');
  for (let k = 0; k < 30; k++) await tab.click('#in');
  assert.equal(await tab.locator('#fit').textContent(), '6500%');
  await tab.click('#fit');
  assert.equal(await tab.locator('#fit').textContent(), '适合窗口');
  const afterFit = await tab.evaluate(() => window.boardWrites);
  assert.equal(afterFit, writes, 'fitting again changes no pixel, so nothing is drawn');

  // Panning with the middle button in the retouch view moves the plane only.
  await tab.click('#in');
  const before = await plane();
  await tab.mouse.move(box.x + 40, box.y + 40);
  await tab.mouse.down({ button: 'middle' });
  await tab.mouse.move(box.x + 70, box.y + 60, { steps: 3 });
  await tab.mouse.up({ button: 'middle' });
  const panned = await plane();
  const moved = [panned[2] - before[2], panned[3] - before[3]];
  assert.deepEqual(moved.map((d) => Math.round(d * 1000) / 1000), [30, 20]);
  assert.equal(await tab.evaluate(() => window.boardWrites), afterFit, 'no repaint while zooming and panning');
  assert.deepEqual((await stored(tab)).cells, fixture.cells, 'panning draws nothing');
  assert.deepEqual(errors, []);
});

test('a reload comes back to the same view with the drawn cell', async () => {
  const { tab, errors } = await open();
  const [x, y] = await centre(tab, 4, 3);
  await tab.mouse.click(x, y);
  await tab.click('#in');
  await tab.reload();
  await tab.waitForFunction(() => document.getElementById('board').width > 0);
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'retouch');
  assert.equal((await stored(tab)).cells[3 * W + 4], 5);
  assert.equal(await tab.locator('#fit').textContent(), '适合窗口', 'the board comes back fitted');
  assert.ok(near(await pixelAt(tab, 4 * 54 + 27, 3 * 54 + 27), [0xcf, 0xda, 0xe1, 255]), 'the new bead is painted');
  assert.deepEqual(errors, []);
});

test('life size shows a cell at the pitch on the calibrated screen', async () => {
  // Large enough that life size lies within the zoom range of the fitted view.
  const { tab, errors } = await open({ ...fixture, w: 60, h: 40, cells: new Array(2400).fill(5) });
  await tab.evaluate(() => localStorage.setItem('vemra-scale', '120'));
  await tab.click('#life');
  assert.equal(await tab.locator('#fit').textContent(), '实寸');
  assert.equal(await tab.getAttribute('#life', 'aria-pressed'), 'true');
  const width = await tab.evaluate(() => parseFloat(document.getElementById('plane').style.width));
  assert.ok(Math.abs(width - (60 * 2.8 * 120) / 30) < 1e-6);
  assert.equal(await tab.locator('#toast').textContent().then((t) => t.startsWith('现在和实物一样大')), true);
  // A zoom step leaves life size at the zoom it showed.
  await tab.click('#in');
  const zoomed = await tab.evaluate(() => parseFloat(document.getElementById('plane').style.width));
  assert.ok(Math.abs(zoomed - width * 1.3) < 1e-6);
  assert.equal(await tab.getAttribute('#life', 'aria-pressed'), 'false');
  assert.deepEqual(errors, []);
});

test('the make view shows one board, whatever board index the work stored', async () => {
  const big = { ...fixture, w: 60, h: 60, cells: new Array(3600).fill(3), stage: 'make' };
  for (const [at, size] of [
    [1, [8 * 48, 52 * 48]],
    [-1, [52 * 48, 52 * 48]],
    [1.5, [52 * 48, 52 * 48]],
    [99, [8 * 48, 8 * 48]],
  ]) {
    const { tab, errors } = await open({ ...big, at }, '#make');
    assert.deepEqual(await tab.evaluate(() => [board.width, board.height]), size, `at ${at}`);
    assert.deepEqual(errors, [], `at ${at}`);
  }
});

test('the ruler dialog calibrates the screen and turns life size on', async () => {
  const { tab, errors } = await open({ ...fixture, w: 60, h: 40, cells: new Array(2400).fill(5) });
  await tab.click('#life');
  assert.equal(await tab.locator('#caption').textContent(), '先和直尺对一下');
  const slider = await tab.evaluate(() => {
    const s = document.getElementById('cal');
    return [s.min, s.max, s.step, s.value, document.getElementById('calLine').style.width];
  });
  assert.deepEqual(slider, ['45', '360', '0.1', '113.4', '113.4px']);
  await tab.evaluate(() => {
    const s = document.getElementById('cal');
    s.value = '150';
    s.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await tab.evaluate(() => document.getElementById('calLine').getBoundingClientRect().width), 150);
  await tab.click('#calOK');
  assert.equal(await tab.evaluate(() => localStorage.getItem('vemra-scale')), '150');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.equal(await tab.getAttribute('#life', 'aria-pressed'), 'true');
  const width = await tab.evaluate(() => parseFloat(document.getElementById('plane').style.width));
  assert.ok(Math.abs(width - (60 * 2.8 * 150) / 30) < 1e-6);
  // Pressed again, life size gives way to the fitted view.
  await tab.click('#life');
  assert.equal(await tab.locator('#fit').textContent(), '适合窗口');
  assert.deepEqual(errors, []);
});

test('Ctrl+Z undoes from a slider but not from a text field, a dialog or the prep view', async () => {
  // With the sample as its source, the adjust view shows the compare slider.
  const { tab, errors } = await open({ ...fixture, sample: 2 });
  const [x, y] = await centre(tab, 1, 3);
  await tab.mouse.click(x, y);
  const edited = () => stored(tab).then((d) => d.cells[3 * W + 1] === 5);
  await tab.click('#steps [data-go="adjust"]');
  await tab.focus('#size');
  await tab.keyboard.press('Control+z');
  assert.ok(await edited(), 'a number field keeps its own undo');
  await tab.click('#life');
  await tab.keyboard.press('Control+z');
  assert.ok(await edited(), 'not while a dialog is open');
  await tab.click('#close');
  await tab.click('#steps [data-go="prep"]');
  await tab.keyboard.press('Control+z');
  assert.ok(await edited(), 'not in the prep view');
  await tab.click('#steps [data-go="adjust"]');
  await tab.focus('#split');
  await tab.keyboard.press('Control+z');
  assert.ok(!(await edited()), 'a slider lets the page undo');
  assert.deepEqual(errors, []);
});

test('undo after a conversion brings back the edited grid, its marks and the width that made it', async () => {
  const { tab, errors } = await open({ ...fixture, sample: 2, stage: 'adjust' }, '#adjust');
  const fitted = await tab.evaluate(() => parseFloat(document.getElementById('plane').style.width));
  await tab.fill('#size', '20');
  await tab.dispatchEvent('#size', 'change');
  await tab.waitForFunction(() => JSON.parse(localStorage.getItem('vemra-working')).w === 20);
  const converted = await stored(tab);
  assert.deepEqual(converted.zoneDone, {}, 'a conversion clears the marks');
  assert.equal(await tab.locator('#toast button').textContent(), '找回');
  await tab.click('#toast button');
  const back = await stored(tab);
  assert.deepEqual([back.w, back.h, back.cells, back.zoneDone], [W, H, fixture.cells, fixture.zoneDone]);
  assert.equal(await tab.inputValue('#size'), String(W));
  const width = await tab.evaluate(() => parseFloat(document.getElementById('plane').style.width));
  assert.equal(width, fitted, 'the board is fitted again to the old size');
  // The strip's buttons show in the retouch view; here the keys redo, once
  // the width field has given up the focus.
  await tab.evaluate(() => document.activeElement.blur());
  await tab.keyboard.press('Control+Shift+Z');
  assert.deepEqual((await stored(tab)).cells, converted.cells);
  assert.equal(await tab.inputValue('#size'), '20');
  assert.deepEqual(errors, []);
});

test('the undo history keeps the newest 40 edits', async () => {
  const { tab, errors } = await open();
  const spots = [await centre(tab, 0, 3), await centre(tab, 1, 3)];
  for (let k = 0; k < 41; k++) await tab.mouse.click(...spots[k % 2]);
  for (let k = 0; k < 40; k++) await tab.keyboard.press('Control+z');
  assert.equal(await tab.evaluate(() => document.getElementById('undo').disabled), true);
  // The oldest edit stays: the first cell drawn is still there.
  const now = await stored(tab);
  assert.equal(now.cells[3 * W], 5);
  assert.equal(now.cells[3 * W + 1], -1);
  assert.deepEqual(errors, []);
});

test('a second finger takes the stroke back and pinches the board', async () => {
  const { tab, errors } = await web.page({ fragment: '#retouch', init: seed(fixture), touch: true });
  await tab.waitForFunction(() => document.getElementById('board').width > 0);
  const cdp = await tab.context().newCDPSession(tab);
  const touch = (type, points) =>
    cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  const [x, y] = await centre(tab, 0, 3);
  await touch('touchStart', [[x, y]]);
  assert.equal(await tab.evaluate(() => document.getElementById('tip').textContent), '第 1 列，第 4 行');
  assert.equal((await pixelAt(tab, 27, 3 * 54 + 27))[3], 255, 'the finger drew a bead');
  await touch('touchStart', [[x, y], [x + 40, y]]);
  assert.deepEqual((await stored(tab)).cells, fixture.cells, 'the stroke is taken back');
  const before = await tab.locator('#fit').textContent();
  await touch('touchMove', [[x - 20, y], [x + 60, y]]);
  await touch('touchEnd', []);
  assert.equal(before, '适合窗口');
  assert.equal(await tab.locator('#fit').textContent(), '200%', 'the fingers spread twice as far');
  assert.equal(await tab.evaluate(() => document.getElementById('undo').disabled), true, 'no undo step is left');
  assert.deepEqual(errors, []);
});

test('a full repaint shows every pixel a stroke drew cell by cell, in each look and at 7 and 54 pixels a cell', async () => {
  // Strokes redraw cells one sprite at a time; a repaint copies the sprites
  // into one bitmap, and a row of the same cells as the one above copies
  // that row's pixels. After two pencil rows and two eraser rows, repainting
  // the look must not change a single byte.
  const scattered = (w, h) => Array.from({ length: w * h }, (_, i) => (i % 11 === 3 ? -1 : [5, 7, 9, 12, 30, 101][(i * 7 + (i >> 3)) % 6]));
  for (const [w, h] of [
    [480, 10],
    [W, H],
  ]) {
    const { tab, errors } = await open({ ...fixture, w, h, cells: scattered(w, h) });
    const bitmap = () =>
      tab.evaluate(() => {
        const b = document.getElementById('board');
        return [b.width, Array.from(b.getContext('2d').getImageData(0, 0, b.width, b.height).data)];
      });
    const row = async (y, tool) => {
      await tab.click(`#rail [data-tool="${tool}"]`);
      const [x0, y0] = await centre(tab, 0, y, w, h);
      const [x1] = await centre(tab, w - 1, y, w, h);
      await tab.mouse.move(x0, y0);
      await tab.mouse.down();
      await tab.mouse.move(x1, y0, { steps: 40 });
      await tab.mouse.up();
    };
    for (const [look, other] of [
      ['beads', 'pixel'],
      ['pixel', 'grid'],
      ['grid', 'beads'],
    ]) {
      await tab.selectOption('#view', look);
      await row(0, 'Pencil');
      await row(1, 'Pencil');
      await row(h - 2, 'Eraser');
      await row(h - 1, 'Eraser');
      const { cells } = await stored(tab);
      const missed = [0, 1, h - 2, h - 1].map((y) => cells.slice(y * w, (y + 1) * w).findIndex((v) => v !== (y < 2 ? 5 : -1)));
      assert.deepEqual(missed, [-1, -1, -1, -1], `${look}: the strokes cover their rows`);
      const [width, stroked] = await bitmap();
      assert.equal(width, w * (w === W ? 54 : 7));
      await tab.selectOption('#view', other);
      await tab.selectOption('#view', look);
      const [, painted] = await bitmap();
      const wrong = painted.findIndex((v, i) => v !== stroked[i]);
      assert.equal(wrong, -1, `${w} × ${h} ${look}: byte ${wrong} (pixel ${Math.floor(wrong / 4) % width}, ${Math.floor(wrong / 4 / width)})`);
      for (let k = 0; k < 4; k++) await tab.click('#undo');
    }
    assert.deepEqual(errors, []);
  }
});

test('after edits, undo, redo and a round through the make view the canvas holds what a paint from scratch draws', async () => {
  // A repaint draws only the cells that changed since the last paint, the
  // make view's board only when something on it changed, and each view keeps
  // its own canvas: after every press the pixels must be those of a paint
  // from scratch, which life size on and off again makes (the beads change
  // size and back). 40 × 30 cells in bands, on plates of 20.
  const w = 40;
  const h = 30;
  const cells = Array.from({ length: w * h }, (_, i) => [5, 7, 9, 12, 30, -1][Math.floor((i % w) / 7 + Math.floor(i / w) / 10) % 6]);
  const record = { ...fixture, w, h, cells, spec: { diameter: 2.6, pitch: 2.8, plate: 20 }, zoneDone: {} };
  const { tab, errors } = await open(record);
  await tab.evaluate(() => localStorage.setItem('vemra-scale', '150'));
  // The canvas's size and a digest of its pixels; the pixels stay in the
  // page (millions of bytes), kept under `slot` for a closer look.
  const bitmap = (slot) =>
    tab.evaluate(async (slot) => {
      const b = document.getElementById('board');
      const data = b.getContext('2d').getImageData(0, 0, b.width, b.height).data;
      (window.shots ??= {})[slot] = data;
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
      return [b.width, b.height, Array.from(digest).join(',')];
    }, slot);
  const firstDifference = () =>
    tab.evaluate(() => {
      const { shown, painted } = window.shots;
      return shown.findIndex((v, i) => v !== painted[i]);
    });
  // Each step below changes what the board shows, but the first.
  let last = await bitmap('shown');
  const fromScratch = async (what, changes = true) => {
    const shown = await bitmap('shown');
    assert.equal(JSON.stringify(shown) !== JSON.stringify(last), changes, `${what}: the board changed`);
    last = shown;
    await tab.click('#life');
    await tab.click('#life');
    const painted = await bitmap('painted');
    assert.deepEqual(shown.slice(0, 2), painted.slice(0, 2), what);
    if (shown[2] !== painted[2]) assert.fail(`${what}: byte ${await firstDifference()}`);
  };
  const press = async (x, y) => tab.mouse.click(...(await centre(tab, x, y, w, h)));
  // The make view hides the step bar: its buttons are pressed from the page.
  const go = (view) => tab.evaluate((v) => document.querySelector(`#steps [data-go="${v}"]`).click(), view);

  await tab.mouse.move(...(await centre(tab, 0, 2, w, h)));
  await tab.mouse.down();
  await tab.mouse.move(...(await centre(tab, w - 1, 2, w, h)), { steps: 20 });
  await tab.mouse.up();
  await tab.click('#undo');
  await fromScratch('a stroke taken back', false);
  await tab.click('#rail [data-tool="PaintBucket"]');
  await press(3, 25);
  await tab.click('#undo');
  await tab.click('#redo');
  await fromScratch('a fill undone and redone');
  await tab.click('#mirror');
  await fromScratch('the mirror');
  await press(20, 12);
  await tab.click('#replace');
  await tab.click('#swapList button');
  await fromScratch('a swap');

  await go('make');
  await fromScratch('the make view');
  await tab.click('#done');
  await tab.click('#done');
  await fromScratch('two marks');
  await tab.click('#zoneList button:last-child');
  await fromScratch('another colour picked');
  await tab.click('#forwardZone');
  await tab.click('#backZone');
  await fromScratch('another board and back');
  await go('retouch');
  await fromScratch('the retouch view again');
  assert.deepEqual(errors, []);
});
