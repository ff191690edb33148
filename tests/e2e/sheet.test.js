// The raster sheet in Chromium, through the served export module on a bare
// page: the file's and the preview's sizes, a mirrored sheet's cells and
// numbers, empty cells on both kinds of sheet, the 300 dpi PNG file, the
// stamped beads against every bead drawn as paths, the effect preview as the
// file scaled down (or its beads drawn one by one), the file drawn in steps,
// and the PDF library's load that can be retried after a failure.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { launch } from './browser.js';
import { colours, job, made } from './jobs.js';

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

// A bare page that can also import the export module's own files, as
// ./src/<file>, for the parts the served module keeps to itself.
async function sources() {
  const file = (url) => new URL(`../../frontend/export/${basename(new URL(url).pathname)}`, import.meta.url);
  const route = (context) =>
    context.route('**/src/*.js', (r) => r.fulfill({ contentType: 'text/javascript', body: readFileSync(file(r.request().url()), 'utf8') }));
  return (await web.bare('export', { route })).tab;
}

// Pixels compared in the page: how many of `got` differ from `want` at all,
// and by how much at most in any channel.
const compare = `(got, want) => {
  let differ = 0;
  let most = 0;
  for (let i = 0; i < got.length; i++) {
    if (got[i] === want[i]) continue;
    differ++;
    for (let c = 0; c < 24; c += 8) most = Math.max(most, Math.abs(((got[i] >>> c) & 255) - ((want[i] >>> c) & 255)));
  }
  return { share: differ / got.length, most };
}`;

// Letters are colours, dots empty cells: beads with and without neighbours
// above and below, a lone bead of its own colour (e), a row of empty cells.
const beads = ['aab.cc.', 'a.bbc.d', '.......', 'dddda.e', 'b.b.b.b'];

test('stamped beads against every bead drawn as paths, at whole pixels and averaged down', async () => {
  const page = await sources();
  const grid = { w: 7, h: 5, pal: colours(5), cells: beads.join('').split('').map((c) => (c === '.' ? -1 : c.charCodeAt(0) - 97)) };
  // [case, units a cell, canvas pixels a unit, grid corner x and y, stamped pixels a cell, mirrored]
  const cases = [
    ['file, even cells', 78, 1, 80, 80, 78, false],
    ['file, odd cells (a half-pixel backing edge), mirrored', 41, 1, 45, 45, 41, true],
    ['file, the smallest cells', 8, 1, 10, 10, 8, false],
    ['preview of a small sheet', 78, 0.4372, 56.1, 95.3, 78, false],
    ['preview of a 500 × 500 sheet, mirrored', 8, 0.2695, 15.6, 39.9, 8, true],
    ['file scaled down to a small device', 78, 0.0803, 10.2, 14.7, 7, false],
  ];
  for (const [name, s, scale, tx, ty, stamp, mirror] of cases) {
    const found = await page.evaluate(
      async ({ grid, s, scale, tx, ty, stamp, mirror, compare }) => {
        const { beadBands, drawBeads, fillBacking } = await import('./src/beads.js');
        const job = { ...grid, mirror };
        const t = s * scale;
        const k = t / stamp;
        const width = Math.ceil(tx + (job.w + 1) * t) + 2;
        const height = Math.ceil(ty + (job.h + 1) * t) + 2;
        const at = (x, y) => {
          const id = job.cells[y * job.w + (mirror ? job.w - 1 - x : x)];
          return id >= 0 ? job.pal[id][1] : undefined;
        };
        const white = (w, h) => {
          const canvas = document.createElement('canvas');
          canvas.width = w;
          canvas.height = h;
          const g = canvas.getContext('2d');
          g.fillStyle = '#ffffff';
          g.fillRect(0, 0, w, h);
          return g;
        };
        const pixels = (g) => new Uint32Array(g.getImageData(0, 0, g.canvas.width, g.canvas.height).data.buffer);

        const made = white(width, height);
        made.setTransform(scale, 0, 0, scale, tx, ty);
        fillBacking(made, job.w, job.h, s);
        for (const { x, y, image } of beadBands(job, s, scale, tx, ty, stamp)) made.putImageData(image, x, y);

        // Every bead drawn as paths: at the canvas's own size, or at the
        // stamped size and averaged down area by area.
        let want;
        if (k === 1 && Number.isInteger(tx) && Number.isInteger(ty)) {
          const g = white(width, height);
          g.setTransform(scale, 0, 0, scale, tx, ty);
          drawBeads(g, job.w, job.h, s, at);
          want = pixels(g);
        } else {
          const hw = (job.w + 2) * stamp;
          const hh = (job.h + 2) * stamp;
          const g = white(hw, hh);
          g.setTransform(stamp / s, 0, 0, stamp / s, stamp, stamp);
          drawBeads(g, job.w, job.h, s, at);
          const fine = pixels(g);
          want = new Uint32Array(width * height).fill(0xffffffff);
          const under = (i, origin) => [(i - origin) / k + stamp, (i + 1 - origin) / k + stamp];
          for (let j = Math.floor(ty - t / 2); j < Math.ceil(ty + (job.h + 0.5) * t); j++) {
            for (let i = Math.floor(tx - t / 2); i < Math.ceil(tx + (job.w + 0.5) * t); i++) {
              const [a, b] = under(i, tx);
              const [c, d] = under(j, ty);
              const sum = [0, 0, 0];
              for (let v = Math.floor(c); v < d; v++) {
                for (let u = Math.floor(a); u < b; u++) {
                  const f = (Math.min(b, u + 1) - Math.max(a, u)) * (Math.min(d, v + 1) - Math.max(c, v)) * k * k;
                  const p = u >= 0 && v >= 0 && u < hw && v < hh ? fine[v * hw + u] : 0xffffffff;
                  for (let ch = 0; ch < 3; ch++) sum[ch] += f * ((p >>> (8 * ch)) & 255);
                }
              }
              want[j * width + i] = (0xff000000 | Math.round(sum[0]) | (Math.round(sum[1]) << 8) | (Math.round(sum[2]) << 16)) >>> 0;
            }
          }
        }
        const beadsShown = want.filter((p) => p !== 0xffffffff).length / want.length;
        return { ...eval(compare)(pixels(made), want), beadsShown };
      },
      { grid, s, scale, tx, ty, stamp, mirror, compare },
    );
    assert.ok(found.beadsShown > 0.1, name);
    // The rasteriser's own rounding at the edges of a bead moves with what
    // else a path holds; nothing else may differ.
    assert.ok(found.most <= 4 && found.share <= 0.04, `${name}: ${JSON.stringify(found)}`);
  }
});

// 200 × 200 beads, more than a preview draws one by one, in 12 colours with empty cells.
const many = (fields) => job(200, 200, 12, (x, y) => ((x * y) % 13) - 1, { effect: true, ...fields });

test('the effect preview of many beads is the saved picture scaled down', async () => {
  const j = many({ note: '送给小满' });
  const found = await tab.evaluate(
    ({ j, compare }) => {
      const plan = window.served.sheetPlan(j, false, false);
      const draw = (preview) => {
        const canvas = document.createElement('canvas');
        window.served.sheet(canvas, j, preview);
        const g = canvas.getContext('2d');
        return { width: canvas.width, pixels: new Uint32Array(g.getImageData(0, 0, canvas.width, canvas.height).data.buffer) };
      };
      const file = draw(false);
      const preview = draw(true);
      const scale = Math.min(1, Math.sqrt(1250000 / (plan.width * plan.height)), 1500 / Math.max(plan.width, plan.height));
      // The beads' backing, in preview pixels, and each of its pixels as the
      // mean of the file's pixels under it.
      const left = Math.ceil(((plan.width - j.w * plan.s) / 2 - plan.s / 2) * scale);
      const top = Math.ceil((plan.top - plan.s / 2) * scale);
      const right = Math.floor(((plan.width + j.w * plan.s) / 2 + plan.s / 2) * scale);
      const bottom = Math.floor((plan.top + (j.h + 0.5) * plan.s) * scale);
      const got = [];
      const want = [];
      for (let y = top; y < bottom; y++) {
        for (let x = left; x < right; x++) {
          const [a, b, c, d] = [x / scale, (x + 1) / scale, y / scale, (y + 1) / scale];
          const sum = [0, 0, 0];
          for (let v = Math.floor(c); v < d; v++) {
            for (let u = Math.floor(a); u < b; u++) {
              const f = (Math.min(b, u + 1) - Math.max(a, u)) * (Math.min(d, v + 1) - Math.max(c, v)) * scale * scale;
              const p = file.pixels[v * file.width + u];
              for (let ch = 0; ch < 3; ch++) sum[ch] += f * ((p >>> (8 * ch)) & 255);
            }
          }
          want.push((0xff000000 | Math.round(sum[0]) | (Math.round(sum[1]) << 8) | (Math.round(sum[2]) << 16)) >>> 0);
          got.push(preview.pixels[y * preview.width + x]);
        }
      }
      return eval(compare)(got, want);
    },
    { j, compare },
  );
  assert.ok(found.most <= 1, JSON.stringify(found));
});

test('the effect preview of a few thousand beads draws each of them as paths', async () => {
  const page = await sources();
  const j = job(52, 52, 20, (x, y) => ((x + 2 * y) % 21) - 1, { effect: true, mirror: true });
  const found = await page.evaluate(
    async ({ j, compare }) => {
      const { drawBeads } = await import('./src/beads.js');
      const plan = window.served.sheetPlan(j, false, false);
      const canvas = document.createElement('canvas');
      window.served.sheet(canvas, j, true);
      const scale = Math.min(1, Math.sqrt(1250000 / (plan.width * plan.height)), 1500 / Math.max(plan.width, plan.height));
      const tx = ((plan.width - j.w * plan.s) / 2) * scale;
      const ty = plan.top * scale;
      const plain = document.createElement('canvas');
      plain.width = canvas.width;
      plain.height = canvas.height;
      const g = plain.getContext('2d');
      g.fillStyle = '#ffffff';
      g.fillRect(0, 0, plain.width, plain.height);
      g.setTransform(scale, 0, 0, scale, tx, ty);
      drawBeads(g, j.w, j.h, plan.s, (x, y) => {
        const id = j.cells[y * j.w + j.w - 1 - x];
        return id >= 0 ? j.pal[id][1] : undefined;
      });
      // The beads and their backing, rounded out to whole pixels.
      const box = [tx - (plan.s / 2) * scale, ty - (plan.s / 2) * scale, (j.w + 1) * plan.s * scale, (j.h + 1) * plan.s * scale];
      const [x, y] = [Math.floor(box[0]), Math.floor(box[1])];
      const [w, h] = [Math.ceil(box[0] + box[2]) - x, Math.ceil(box[1] + box[3]) - y];
      const pixels = (c) => new Uint32Array(c.getContext('2d').getImageData(x, y, w, h).data.buffer);
      return eval(compare)(pixels(canvas), pixels(plain));
    },
    { j, compare },
  );
  assert.equal(found.share, 0, JSON.stringify(found));
});

test('a redrawn preview keeps its beads while the watermark changes, and shows an edited cell', async () => {
  const found = await tab.evaluate(
    ({ first, other, compare }) => {
      const draw = (j) => {
        const canvas = document.createElement('canvas');
        window.served.sheet(canvas, j, true);
        return new Uint32Array(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.buffer);
      };
      const same = eval(compare);
      draw(first);
      const typed = draw({ ...first, stamp: '兔' });
      draw(other);
      const fresh = draw({ ...first, stamp: '兔' });
      const before = draw(first);
      first.cells[3] = first.cells[3] === 0 ? 1 : 0; // edited in place, as the editor does
      const edited = draw(first);
      draw(other);
      return { typed: same(typed, fresh), edited: same(edited, before), editedFresh: same(edited, draw(first)) };
    },
    { first: many(), other: many({ mirror: true }), compare },
  );
  assert.equal(found.typed.share, 0);
  assert.ok(found.edited.share > 0);
  assert.equal(found.editedFresh.share, 0);
});

// The canvas of a saved file and the one-go drawing of a sheet, pixel for
// pixel: the file's PNG decoded again.
async function fileAndSheet(page, j) {
  return page.evaluate(
    async ({ j, compare }) => {
      const canvas = document.createElement('canvas');
      window.served.sheet(canvas, j);
      const once = new Uint32Array(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.buffer);
      const picture = await createImageBitmap(await window.served.output({ ...j, type: 'png' }));
      const back = document.createElement('canvas');
      back.width = picture.width;
      back.height = picture.height;
      const g = back.getContext('2d');
      g.drawImage(picture, 0, 0);
      const saved = new Uint32Array(g.getImageData(0, 0, back.width, back.height).data.buffer);
      return { size: [canvas.width, canvas.height, back.width, back.height], ...eval(compare)(saved, once) };
    },
    { j, compare },
  );
}

test('the file drawn step by step is the sheet drawn at once, in every layout', async () => {
  const at = (n) => (x, y) => ((x * 3 + y * 5) % (n + 1)) - 1;
  const cases = [
    ['studio, watermark, author', job(29, 29, 10, at(10), { stamp: 'Vemra', author: '小满' })],
    ['shop, mirrored, a note', job(52, 40, 20, at(20), { layout: 'shop', accent: '#176758', mirror: true, note: '送给小满' })],
    ['ink with codes, guide lines every 5', job(104, 104, 40, at(40), { layout: 'ink', accent: '#333333', step: 5 })],
    ['no codes, no bead list, no guide lines', job(60, 80, 30, at(30), { codes: false, stats: false, step: 0 })],
    ['effect picture with a watermark', job(60, 45, 12, at(12), { effect: true, stamp: '兔子', layout: 'shop' })],
  ];
  for (const [name, j] of cases) {
    const found = await fileAndSheet(tab, j);
    assert.equal(found.size[0], found.size[2], name);
    assert.equal(found.size[1], found.size[3], name);
    assert.equal(found.share, 0, name);
  }
});

test('tens of thousands of squeezed codes: every cell of a colour looks the same, lines stay off the header', async () => {
  // Codes wider than their cells, so that each is squeezed; 40000 of them.
  const pal = colours(30).map(([code, colour], i) => [`H${10000 + i}`, colour]);
  const j = { ...job(200, 200, 30, (x, y) => (x * 7 + y * 3) % 30), pal };
  for (const preview of [false, true]) {
    const found = await tab.evaluate(
      ({ j, preview }) => {
        const plan = window.served.sheetPlan(j, false, false);
        const canvas = document.createElement('canvas');
        window.served.sheet(canvas, j, preview);
        const g = canvas.getContext('2d');
        const scale = canvas.width / Math.ceil(plan.width);
        const px = plan.s * scale;
        const left = ((plan.width - j.w * plan.s) / 2) * scale;
        const top = plan.top * scale;
        // Inside each cell, clear of its lines: one look per colour.
        const inset = Math.ceil(px * 0.1) + 1;
        const side = Math.floor(px) - 2 * inset;
        const looks = new Map();
        let unlike = 0;
        for (let y = 0; y < j.h; y += 3) {
          for (let x = 0; x < j.w; x += 3) {
            const data = g.getImageData(Math.round(left + x * px) + inset, Math.round(top + y * px) + inset, side, side).data.join();
            const id = j.cells[y * j.w + x];
            if (!looks.has(id)) looks.set(id, new Set());
            looks.get(id).add(data);
          }
        }
        for (const seen of looks.values()) if (seen.size > 1) unlike++;
        // A band of the header between the summary line and the grid's numbers: white.
        const band = g.getImageData(0, Math.round(118 * scale), canvas.width - 1, 1).data;
        return { s: plan.s, unlike, headerInk: band.some((c) => c !== 255) };
      },
      { j, preview },
    );
    assert.equal(found.headerInk, false, `preview ${preview}`);
    // The preview's cells fall at fractions of its pixels, each a little differently.
    if (!preview) assert.equal(found.unlike, 0, JSON.stringify(found));
  }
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
