// The raster sheet in Chromium, through the served export module on a bare
// page: the file's and the preview's sizes, a mirrored sheet's cells and
// numbers, empty cells on both kinds of sheet, the 300 dpi PNG file, and the
// PDF library's load that can be retried after a failure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch } from './browser.js';
import { job, made } from './jobs.js';

let web;
let tab;
before(async () => {
  web = await launch();
  ({ tab } = await web.bare('export'));
});
after(() => web?.close());

// 29 × 29 with 10 colours: column x holds colour x mod 10, and the top-left
// cell is empty.
const small = (fields) => job(29, 29, 10, (x, y) => (x + y === 0 ? -1 : x % 10), fields);

// Draws the job on a fresh canvas; returns what sheet returned, the canvas
// size and, for each point [x, y] in canvas pixels, its colour as #rrggbb.
function draw(j, points = [], preview = false) {
  return tab.evaluate(
    ({ j, points, preview }) => {
      const canvas = document.createElement('canvas');
      const result = window.served.sheet(canvas, j, preview);
      const g = canvas.getContext('2d');
      const hex = ([x, y]) =>
        '#' + [...g.getImageData(Math.floor(x), Math.floor(y), 1, 1).data.slice(0, 3)].map((c) => c.toString(16).padStart(2, '0')).join('');
      return { result, size: [canvas.width, canvas.height], colours: points.map(hex) };
    },
    { j, points, preview },
  );
}

test('a 29 × 29 sheet: file and preview sizes, mirrored cells, numbers from 1 at the left', async () => {
  const plain = small();
  const s = 78;
  const left = (2518 - 29 * s) / 2;
  const top = 140 + s;
  // A quarter of a cell in from its top-left corner: clear of lines and codes.
  const inCell = (x, y) => [left + (x + 0.25) * s, top + (y + 0.25) * s];
  const cells = [];
  for (let y = 0; y < 29; y += 7) for (let x = 0; x < 29; x++) cells.push([x, y]);

  const flat = await draw(plain, cells.map(([x, y]) => inCell(x, y)));
  assert.deepEqual(flat.result, { px: 78, width: 2518, height: 2806 });
  assert.deepEqual(flat.size, [2518, 2806]);
  const mirrored = await draw(small({ mirror: true }), cells.map(([x, y]) => inCell(x, y)));
  assert.deepEqual(mirrored.size, [2518, 2806]);
  cells.forEach(([x, y], i) => {
    const shown = (y === 0 && x === 0) ? '#ffffff' : plain.pal[x % 10][1].toLowerCase();
    assert.equal(flat.colours[i], shown, `plain ${x},${y}`);
    // Column x of the mirrored sheet is the grid's column 28 − x.
    const from = 28 - x;
    const mirror = y === 0 && from === 0 ? '#ffffff' : plain.pal[from % 10][1].toLowerCase();
    assert.equal(mirrored.colours[i], mirror, `mirrored ${x},${y}`);
  });

  // The number above column 1 and left of row 1 look the same mirrored or
  // not, and unlike the one above column 29.
  const numbers = (j) =>
    tab.evaluate(
      ({ j, boxes }) => {
        const canvas = document.createElement('canvas');
        window.served.sheet(canvas, j);
        const g = canvas.getContext('2d');
        return boxes.map(([x, y, w, h]) => [...g.getImageData(x, y, w, h).data].join());
      },
      { j, boxes: [[left, top - s, s, s * 0.9], [left + 28 * s, top - s, s, s * 0.9], [left - s, top, s * 0.9, s]] },
    );
  const [one, last, row] = await numbers(plain);
  const [oneMirrored, lastMirrored, rowMirrored] = await numbers(small({ mirror: true }));
  assert.equal(oneMirrored, one);
  assert.equal(lastMirrored, last);
  assert.equal(rowMirrored, row);
  assert.notEqual(one, last);

  const preview = await draw(plain, [], true);
  assert.deepEqual(preview.size, [1060, 1181]);
  assert.deepEqual(preview.result, { px: 78, width: 2518, height: 2806 });
});

test('empty cells: white on the grid sheet, the backing on the effect picture', async () => {
  const s = 78;
  const left = (2518 - 29 * s) / 2;
  const top = 140 + s;
  const effect = await draw(small({ effect: true }), [
    [left + s / 2, top + 0.48 * s], // empty cell's middle: backing
    [left + s + s / 2, top + (0.48 - 0.33) * s], // a bead's ring, above its hole
    [left - s / 4, top + 5 * s], // the backing's margin
  ]);
  assert.deepEqual(effect.result, { px: 78, width: 2518, height: 2594 });
  assert.deepEqual(effect.colours, ['#f5f3ed', small().pal[1][1].toLowerCase(), '#f5f3ed']);
  const grid = await draw(small(), [[left + s / 2, top + s / 2]]);
  assert.deepEqual(grid.colours, ['#ffffff']);
});

test('the PNG file is the sheet tagged 300 dpi', async () => {
  const { type, bytes } = await made(tab, small({ type: 'png' }));
  assert.equal(type, 'image/png');
  const path = join(mkdtempSync(join(tmpdir(), 'vemra-sheet-')), 'sheet.png');
  writeFileSync(path, bytes);
  const check = spawnSync('pngcheck', ['-v', path], { encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout);
  assert.match(check.stdout, /2518 x 2806 image/);
  assert.match(check.stdout, /11811x11811 pixels\/meter \(300 dpi\)/);
  assert.equal(check.stdout.match(/chunk pHYs/g).length, 1);
  assert.ok(check.stdout.indexOf('chunk pHYs') < check.stdout.indexOf('chunk IDAT'));
});

test('a failed load of the PDF library fails the job and can be retried', async () => {
  let refuse = true;
  const { tab: page } = await web.bare('export', {
    route: (context) => context.route('**/pdf.min', (route) => (refuse ? route.abort() : route.fallback())),
  });
  const pdf = small({ type: 'pdf' });
  await assert.rejects(page.evaluate((j) => window.served.output(j), pdf), /无法加载 PDF 模块/);
  refuse = false;
  const type = await page.evaluate(async (j) => (await window.served.output(j)).type, pdf);
  assert.equal(type, 'application/pdf');
  assert.equal(await page.evaluate(() => document.querySelectorAll('script[src="pdf.min"]').length), 1);
});
