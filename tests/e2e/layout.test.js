// The controls that float over the board (tool rail, brush strip, tip line,
// zoom group, the narrow board map) stay clear of the board's cells in every
// view that shows the board, at the window sizes the page is made for: a
// press meant for a cell reaches the board.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded } from './browser.js';

const browser = await launch();
after(() => browser.close());

const sizes = [
  { width: 1350, height: 890 },
  { width: 1024, height: 620 },
  { width: 780, height: 620 },
  { width: 390, height: 844 },
];
// Square, wide and tall works fill the free area up to a different margin;
// the long one has several boards, so the narrow make view shows its map.
const shapes = { square: [30, 30], wide: [80, 20], tall: [20, 80], long: [60, 200] };
const floating = ['#rail', '#strip', '#tip', '.zoom', '#making .boards'];

// What floats over the board in the view on screen, and the centres of the
// board's edge cells that another element would take a press from.
function measure(selectors) {
  const box = (el) => el.getBoundingClientRect();
  const stage = box(document.getElementById('stage'));
  const board = box(document.getElementById('board'));
  const drawn = {
    left: Math.max(stage.left, board.left),
    top: Math.max(stage.top, board.top),
    right: Math.min(stage.right, board.right),
    bottom: Math.min(stage.bottom, board.bottom),
  };
  const overlap = (a, b) => a.left < b.right - 0.5 && a.right > b.left + 0.5 && a.top < b.bottom - 0.5 && a.bottom > b.top + 0.5;
  const shown = [];
  for (const selector of selectors) {
    const el = document.querySelector(selector);
    if (!el) continue;
    const r = box(el);
    if (r.width && r.height && getComputedStyle(el).visibility !== 'hidden') shown.push([selector, r]);
  }
  const faults = [];
  for (const [i, [name, r]] of shown.entries()) {
    if (overlap(r, drawn)) faults.push(`${name} covers the board`);
    for (const [other, s] of shown.slice(i + 1)) if (overlap(r, s)) faults.push(`${name} covers ${other}`);
  }
  const unit = app.work.unit;
  const gw = Math.round((board.right - board.left) / unit);
  const gh = Math.round((board.bottom - board.top) / unit);
  const edge = [];
  for (let x = 0; x < gw; x++) edge.push([x, 0], [x, gh - 1]);
  for (let y = 0; y < gh; y++) edge.push([0, y], [gw - 1, y]);
  for (const [x, y] of edge) {
    const px = board.left + (x + 0.5) * unit;
    const py = board.top + (y + 0.5) * unit;
    // The board's rounded corners (4 px) take no press of their own.
    const corner = Math.min(px - board.left, board.right - px) < 4 && Math.min(py - board.top, board.bottom - py) < 4;
    if (corner) continue;
    const hit = document.elementFromPoint(px, py);
    if (hit?.id !== 'board') faults.push(`cell ${x},${y} is under ${hit?.closest('[id]')?.id ?? hit?.tagName}`);
  }
  return { faults: [...new Set(faults)], shown: shown.map(([name]) => name) };
}

test('no floating control covers the board, in adjust, retouch and make, at every window size', async () => {
  for (const viewport of sizes) {
    for (const [shape, [w, h]] of Object.entries(shapes)) {
      const record = storedWork({
        id: `w-${shape}`, w, h, name: '小熊', sample: 2, stage: 'adjust',
        cells: Array.from({ length: w * h }, (_, i) => i % 5),
      });
      const { tab, errors } = await browser.page({ viewport, fragment: '#adjust', init: seeded({ 'vemra-working': JSON.stringify(record) }) });
      await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
      await tab.evaluate(async () => {
        window.app = await import('/app');
      });
      for (const view of ['adjust', 'retouch', 'make']) {
        await tab.evaluate((view) => app.go(view), view);
        // The retouch tip shows the cell under the pointer.
        if (view === 'retouch') await tab.evaluate(() => (document.getElementById('tip').textContent = '第 60 列，第 200 行'));
        const { faults, shown } = await tab.evaluate(measure, floating);
        const where = `${viewport.width} × ${viewport.height}, ${shape} work, ${view}`;
        assert.deepEqual(faults, [], where);
        assert.ok(shown.includes('.zoom'), `${where}: the zoom group shows`);
        if (view === 'adjust' || view === 'make' || viewport.height > 510) assert.ok(shown.includes('#tip'), `${where}: the tip shows`);
      }
      assert.deepEqual(errors, []);
      await tab.context().close();
    }
  }
});
