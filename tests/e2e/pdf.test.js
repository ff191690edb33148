// The A4 PDF as Chromium makes it through the served export module, read
// back with Debian's poppler-utils and qpdf: pages and their size, page
// numbers, the document's title and author, the header band stored once,
// where the grid lands on a 300 dpi rendering, colour-list pages, a volume
// of a large grid, and the pages compressed as they are made.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync } from 'node:fs';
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

const dir = mkdtempSync(join(tmpdir(), 'vemra-pdf-'));
let files = 0;

// The PDF of the job, saved for the tools; qpdf finds nothing wrong with it.
async function pdf(fields, w = 52, h = 52, n = 20, at = (x, y) => (x + 2 * y) % n) {
  const { type, bytes } = await made(tab, job(w, h, n, at, { type: 'pdf', ...fields }));
  assert.equal(type, 'application/pdf');
  const path = join(dir, `${++files}.pdf`);
  writeFileSync(path, bytes);
  execFileSync('qpdf', ['--check', path]);
  return { path, bytes };
}

const run = (tool, ...args) => execFileSync(tool, args, { encoding: 'utf8', maxBuffer: 1 << 26 });
const info = (path) => Object.fromEntries(run('pdfinfo', path).split('\n').filter(Boolean).map((l) => l.split(/:\s+/, 2)));
// Text in drawing order, or (layout) as it stands on the page.
const pageText = (path, page, layout = false) =>
  run('pdftotext', layout ? '-layout' : '-raw', '-f', String(page), '-l', String(page), path, '-');

// Page `page` rendered at 300 dpi: pixel(xMm, yMm) -> [r, g, b].
function render(path, page) {
  const base = join(dir, `page-${++files}`);
  run('pdftoppm', '-r', '300', '-f', String(page), '-l', String(page), '-singlefile', path, base);
  const data = readFileSync(`${base}.ppm`);
  const [, width, height, max] = data.toString('latin1', 0, 32).match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/).map(Number);
  const header = data.toString('latin1', 0, 32).match(/^P6\s+\d+\s+\d+\s+\d+\s/)[0].length;
  assert.equal(max, 255);
  const pixel = (xMm, yMm) => {
    const x = Math.floor((xMm / 25.4) * 300);
    const y = Math.floor((yMm / 25.4) * 300);
    const at = header + (y * width + x) * 3;
    return [data[at], data[at + 1], data[at + 2]];
  };
  return { width, height, pixel };
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (a, b, tolerance = 3) => a.every((c, i) => Math.abs(c - b[i]) <= tolerance);

test('a life-size 52 × 52 sheet: A4 pages, numbers, title, the band once, the grid where it belongs', async () => {
  const { path, bytes } = await pdf({ name: '兔子 · 卷 2', author: '小满', stamp: 'Vemra' });
  const about = info(path);
  assert.equal(about.Pages, '2');
  assert.equal(about.Title, '兔子 · 卷 2');
  assert.equal(about.Author, '小满');
  assert.match(about['Page size'], /^595\.276 x 841\.89 pts \(A4\)/);
  const boxes = [...bytes.toString('latin1').matchAll(/\/MediaBox \[([^\]]+)\]/g)].map((m) => m[1].trim().split(/\s+/).map(Number));
  assert.equal(boxes.length, 2);
  for (const [x0, y0, x1, y1] of boxes) {
    assert.deepEqual([x0, y0], [0, 0]);
    assert.ok(Math.abs(x1 - 595.276) < 0.001 && Math.abs(y1 - 841.89) < 0.001, `${x1} × ${y1}`);
  }
  assert.match(pageText(path, 1), /\b1 \/ 2\b/);
  assert.match(pageText(path, 2), /\b2 \/ 2\b/);
  // Numbers 1 to 52 along the top, codes in the cells.
  assert.match(pageText(path, 1, true), /^\s*1\s+2\s+3\s+4\s[^\n]*\s51\s+52\n/m);
  assert.match(pageText(path, 1), /\bC1\s+C2\s+C3\b/);

  // pdfimages: page num type width height ... object ID ...
  const images = run('pdfimages', '-list', path).split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/));
  const objects = (w, h) => new Set(images.filter((r) => r[2] === 'image' && r[3] === w && r[4] === h).map((r) => r[10]));
  const bandPages = images.filter((r) => r[2] === 'image' && r[3] === '1440' && r[4] === '156').map((r) => r[0]);
  assert.deepEqual(bandPages, ['1', '2']);
  assert.equal(objects('1440', '156').size, 1);
  assert.equal(objects('1152', '120').size, 1);

  const page = render(path, 1);
  assert.ok(Math.abs(page.width - 2480) <= 1 && Math.abs(page.height - 3508) <= 1, `${page.width} × ${page.height}`);
  const s = 2.8;
  const pal = job(52, 52, 20, () => 0).pal;
  // A quarter of a cell in from its top-left corner, clear of codes and lines.
  for (const [a, b] of [[0, 0], [1, 0], [0, 1], [25, 17], [51, 51], [9, 40]]) {
    const want = rgb(pal[(a + 2 * b) % 20][1]);
    const got = page.pixel(15 + (a + 0.25) * s, 50 + (b + 0.25) * s);
    assert.ok(near(got, want), `cell ${a},${b}: ${got} for ${want}`);
  }
  // Guide lines after columns 10, 20, ... and rows 10, 20, ...; none after 5.
  const line = rgb('#374151');
  assert.ok(near(page.pixel(15 + 10 * s, 50 + 3.5 * s), line, 20));
  assert.ok(near(page.pixel(15 + 7.5 * s, 50 + 20 * s), line, 20));
  assert.ok(!near(page.pixel(15 + 5 * s + 0.1, 50 + 3.5 * s), line, 60));
  // White outside the grid, between it and the row numbers.
  assert.deepEqual(page.pixel(14, 50 + 0.5 * s), [255, 255, 255]);
  assert.deepEqual(page.pixel(15 + 52 * s + 1, 50 + 0.5 * s), [255, 255, 255]);
});

test('a mirrored sheet shows the mirrored grid from its top-left; empty cells are white', async () => {
  const at = (x, y) => (x === 51 && y === 0 ? -1 : (x + 2 * y) % 20);
  const { path } = await pdf({ mirror: true }, 52, 52, 20, at);
  const page = render(path, 1);
  const pal = job(52, 52, 20, () => 0).pal;
  const s = 2.8;
  assert.deepEqual(page.pixel(15 + 0.5 * s, 50 + 0.25 * s), [255, 255, 255]);
  for (const [a, b] of [[1, 0], [0, 1], [51, 3]]) {
    const want = rgb(pal[at(51 - a, b)][1]);
    assert.ok(near(page.pixel(15 + (a + 0.25) * s, 50 + (b + 0.25) * s), want), `cell ${a},${b}`);
  }
  // Numbers still run from 1 at the left.
  assert.match(pageText(path, 1, true), /^\s*1\s+2\s+3\s+4\s/m);
});

test('colour-list pages hold 75 entries; the 76th starts a page of its own', async () => {
  const { path } = await pdf({ pitch: 0 }, 10, 10, 76, (x, y) => (y * 10 + x) % 76);
  assert.equal(info(path).Pages, '3');
  const last = pageText(path, 3);
  assert.match(last, /\b3 \/ 3\b/);
  assert.deepEqual(last.match(/\bC\d+\b/g), ['C76']);
  assert.match(last, /\bC76\s+1\s+1\b/);
  const list = pageText(path, 2);
  assert.equal(list.match(/\bC\d+\b/g).length, 75);
  // Colours used twice come first.
  assert.match(list, /\bC1\s+2\s+1\b/);

  const { path: bare } = await pdf({ pitch: 0, stats: false }, 10, 10, 76, (x, y) => (y * 10 + x) % 76);
  assert.equal(info(bare).Pages, '1');
  assert.match(pageText(bare, 1), /\b1 \/ 1\b/);
});

test('volume 2 of a 500 × 500 grid with 120 colours: its 19 pages and the whole colour list', async () => {
  const { path } = await pdf({ volume: 19, end: 38, name: '兔子 · 卷 2' }, 500, 500, 120, (x, y) => (x * 7 + y * 3) % 120);
  assert.equal(info(path).Pages, '21');
  const first = pageText(path, 1);
  assert.match(first, /\b1 \/ 21\b/);
  // The volume's first page is board 10 of the second row of boards: columns 469 to 500.
  assert.match(pageText(path, 1, true), /^\s*469\s+470\s[^\n]*\s499\s+500\n/m);
  assert.match(pageText(path, 21), /\b21 \/ 21\b/);
  assert.equal((pageText(path, 20) + pageText(path, 21)).match(/\bC\d+\b/g).length, 120);
});

test('each page is compressed as it is made, not all of them when the file is written', async () => {
  const { tab: page } = await web.bare('export');
  const found = await page.evaluate(async (j) => {
    await new Promise((done, fail) => {
      const script = document.createElement('script');
      script.src = 'pdf.min';
      script.onload = done;
      script.onerror = fail;
      document.head.append(script);
    });
    // The library's stream filter, watched: which page was being made when
    // each page's drawing (the only long streams) was compressed.
    const api = window.jspdf.jsPDF.API;
    const own = api.processDataByFilters;
    const during = [];
    let making = 0;
    api.processDataByFilters = (data, filters) => {
      if (data.length > 50000) during.push(making);
      return own(data, filters);
    };
    await window.served.output(j, (n) => (making = n));
    return during;
  }, job(104, 104, 20, (x, y) => (x + 2 * y) % 20, { type: 'pdf' }));
  // Four board pages, then one colour-list page.
  assert.deepEqual(found, [2, 3, 4, 5]);
});
