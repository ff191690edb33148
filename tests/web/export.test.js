// The export module's pure parts: the sheet layout under each device class's
// budget, the text colour on a swatch, the cells and summary a sheet shows,
// and the 300 dpi tag's chunk walk on small PNG files (checked with Debian's
// pngcheck as well).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sheetPlan, deviceClass, previewScale } from '../../frontend/export/plan.js';
import { fg, cell, summary, sheet } from '../../frontend/export/sheet.js';
import { crc32, resolutionChunk, placeResolution, png300 } from '../../frontend/export/png.js';

// A job of w × h cells with `colours` colours in the bead list.
const job = (w, h, colours, fields = {}) => ({
  w,
  h,
  cells: new Array(w * h).fill(0),
  counts: Array.from({ length: colours }, (_, i) => [i, 10]),
  note: '',
  stats: true,
  effect: false,
  ...fields,
});

const file = (plan) => [Math.ceil(plan.width * plan.fullScale), Math.ceil(plan.height * plan.fullScale)];

test('sheet layouts: the largest cell size that fits the budget unscaled', () => {
  // [job, mobile, low memory, s, file width, file height, bead-list columns]
  const cases = [
    [job(29, 29, 10), false, false, 78, 2518, 2806, 8],
    [job(52, 52, 20), false, false, 78, 4312, 4600, 15],
    [job(52, 52, 20, { effect: true }), false, false, 78, 4312, 4388, 15],
    [job(104, 104, 40), false, false, 40, 4340, 4686, 15],
    [job(500, 500, 120), false, false, 8, 4116, 4810, 14],
    [job(12, 12, 3), false, false, 78, 1380, 1422, 4],
    [job(12, 12, 3, { note: '送给小满' }), false, false, 78, 1380, 1462, 4],
    [job(12, 12, 3, { stats: false }), false, false, 78, 1380, 1268, 4],
  ];
  for (const [j, mobile, low, s, width, height, cols] of cases) {
    const plan = sheetPlan(j, mobile, low);
    const name = `${j.w}×${j.h} ${j.counts.length} colours${j.effect ? ' effect' : ''}${j.note ? ' note' : ''}`;
    assert.equal(plan.s, s, name);
    assert.equal(plan.fullScale, 1, name);
    assert.equal(plan.px, s, name);
    assert.deepEqual(file(plan), [width, height], name);
    assert.equal(plan.cols, cols, name);
  }
  const small = sheetPlan(job(29, 29, 10), false);
  assert.equal(small.top, 218);
  assert.equal(small.bottom, 2594);
  assert.equal(sheetPlan(job(29, 29, 10, { note: '备注' }), false).top, 258);
});

test('sheet layouts that fit no budget unscaled keep the largest scaled cells', () => {
  const big = job(500, 500, 120);
  const mobile = sheetPlan(big, true);
  assert.equal(mobile.s, 78);
  assert.ok(Math.abs(mobile.fullScale - 0.0803) < 0.0001, String(mobile.fullScale));
  assert.ok(Math.abs(mobile.px - 6.26) < 0.01, String(mobile.px));
  assert.deepEqual(file(mobile), [3154, 3172]);
  // Low memory wins over mobile.
  for (const plan of [sheetPlan(big, false, true), sheetPlan(big, true, true)]) assert.deepEqual(file(plan), [2443, 2457]);
  // No file is ever over its class's budget.
  for (const [mobileClass, low, pixels, side] of [[false, false, 21e6, 6144], [true, false, 1e7, 4096], [false, true, 6e6, 3072]]) {
    for (const j of [big, job(500, 40, 291), job(40, 500, 2), job(300, 300, 150, { effect: true })]) {
      const [w, h] = file(sheetPlan(j, mobileClass, low));
      assert.ok(w * h <= pixels * 1.001 && Math.max(w, h) <= side, `${j.w}×${j.h}: ${w}×${h}`);
    }
  }
});

test('device classes from what the browser reports', () => {
  const cases = [
    [{ userAgent: 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120', maxTouchPoints: 0 }, false, false],
    [{ userAgent: 'Mozilla/5.0 (Linux; Android 14) Mobile Safari' }, true, false],
    [{ userAgent: 'Mozilla/5.0 (iPad; CPU OS 17_0)' }, true, false],
    [{ userAgent: 'something IPHONE' }, true, false],
    [{ userAgent: 'Windows NT 10.0', maxTouchPoints: 10 }, true, false],
    [{ userAgent: 'Windows NT 10.0', maxTouchPoints: 1 }, false, false],
    [{ userAgent: 'Windows NT 10.0', deviceMemory: 2 }, false, true],
    [{ userAgent: 'Windows NT 10.0', deviceMemory: 4 }, false, false],
    [{ userAgent: 'Android', deviceMemory: 1 }, true, true],
    [undefined, false, false],
  ];
  for (const [nav, mobile, lowMemory] of cases) assert.deepEqual(deviceClass(nav), { mobile, lowMemory }, JSON.stringify(nav));
});

test('the preview is at most 1250000 pixels and 1500 a side, never larger than the file', () => {
  const plan = sheetPlan(job(29, 29, 10), false);
  const scale = previewScale(plan);
  assert.deepEqual([Math.ceil(plan.width * scale), Math.ceil(plan.height * scale)], [1060, 1181]);
  const tiny = sheetPlan(job(500, 500, 120), true, true);
  assert.equal(previewScale(tiny), Math.min(tiny.fullScale, 1500 / tiny.height, Math.sqrt(1250000 / (tiny.width * tiny.height))));
  const narrow = sheetPlan(job(500, 20, 4), false);
  assert.ok(Math.ceil(narrow.width * previewScale(narrow)) <= 1500);
});

test('text on a swatch: white on dark colours, near-black on light ones', () => {
  const cases = [
    ['#000000', '#ffffff'],
    ['#FFFFFF', '#101010'],
    ['#777777', '#101010'], // luminance about 0.184
    ['#707070', '#ffffff'], // about 0.162
    ['#FF0000', '#101010'], // 0.2126
    ['#0000FF', '#ffffff'], // 0.0722
    ['#00ff00', '#101010'],
    ['#F5E2C8', '#101010'],
  ];
  for (const [colour, text] of cases) assert.equal(fg(colour), text, colour);
});

test('cells are read mirrored when the job is; empty cells show nothing', () => {
  const pal = [['A1', '#111111'], ['B2', '#222222']];
  const j = { w: 3, h: 2, cells: [0, -1, 1, 1, 1, 0], pal };
  assert.deepEqual([cell(j, 0, 0), cell(j, 1, 0), cell(j, 2, 0), cell(j, 2, 1)], [pal[0], undefined, pal[1], pal[0]]);
  const m = { ...j, mirror: true };
  assert.deepEqual([cell(m, 0, 0), cell(m, 1, 0), cell(m, 2, 0), cell(m, 2, 1)], [pal[1], undefined, pal[0], pal[1]]);
});

test('the summary line drops empty parts', () => {
  const base = { brand: 'MARD 221 · 通用', w: 52, h: 40, counts: [[0, 1200], [3, 5]], stats: true, author: '', mirror: false };
  const cases = [
    [{}, 'MARD 221 · 通用     52 × 40 格     1205 颗 · 2 色'],
    [{ stats: false }, 'MARD 221 · 通用     52 × 40 格'],
    [{ author: '小满', mirror: true }, 'MARD 221 · 通用     52 × 40 格     1205 颗 · 2 色     设计 / 小满     左右镜像'],
  ];
  for (const [fields, line] of cases) assert.equal(summary({ ...base, ...fields }), line);
});

test('a canvas without a 2D context fails with the memory message', () => {
  const canvas = { width: 0, height: 0, getContext: () => null };
  assert.throws(() => sheet(canvas, { ...job(4, 4, 1), pal: [['A1', '#ff0000']] }), { message: '内存不足，请导出 PDF' });
});

// ---- 300 dpi tag

const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const ascii = (text) => [...text].map((c) => c.charCodeAt(0));

function chunk(type, data = []) {
  const body = [...ascii(type), ...data];
  return [...u32(data.length), ...body, ...u32(crc32(Uint8Array.from(body)))];
}

// A 2 × 2 RGB PNG made of the chunks given between IHDR and IEND; `data`
// stands for IDAT.
function png(...middle) {
  const ihdr = chunk('IHDR', [...u32(2), ...u32(2), 8, 2, 0, 0, 0]);
  const rows = [0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 255, 255];
  const idat = chunk('IDAT', [...deflateSync(Uint8Array.from(rows))]);
  const parts = middle.map((part) => (part === 'data' ? idat : part));
  return Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...ihdr, ...parts.flat(), ...chunk('IEND')]);
}

async function tagged(bytes) {
  const { at, drop } = await placeResolution(bytes.length, async (offset, n) => bytes.slice(offset, offset + n));
  return Uint8Array.from([...bytes.subarray(0, at), ...resolutionChunk(), ...bytes.subarray(at + drop)]);
}

const dir = mkdtempSync(join(tmpdir(), 'vemra-png-'));
function pngcheck(bytes, name) {
  const path = join(dir, `${name}.png`);
  writeFileSync(path, bytes);
  const run = spawnSync('pngcheck', ['-v', path], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stdout + run.stderr);
  return run.stdout;
}

const count = (bytes, type) => {
  let n = 0;
  for (let i = 0; i + 4 <= bytes.length; i++) if (String.fromCharCode(...bytes.subarray(i, i + 4)) === type) n++;
  return n;
};

test('the resolution chunk is the 21 bytes of 300 dpi', () => {
  const hex = Buffer.from(resolutionChunk()).toString('hex');
  assert.equal(hex, '00000009704859730000' + '2e2300002e230178a53f76');
});

test('the tag goes right before the image data, or replaces a resolution already there', async () => {
  const text = chunk('tEXt', ascii('Software\0canvas'));
  const at72 = chunk('pHYs', [...u32(2835), ...u32(2835), 1]);
  const cases = [
    ['plain', png('data'), 21],
    ['text first', png(text, 'data'), 21],
    ['72 dpi', png(at72, 'data'), 0],
    ['72 dpi after text', png(text, at72, 'data', 'data'), 0],
  ];
  for (const [name, before, grows] of cases) {
    assert.match(pngcheck(before, `${name}-before`), /No errors detected/, name);
    const after = await tagged(before);
    assert.equal(after.length, before.length + grows, name);
    assert.equal(count(after, 'pHYs'), 1, name);
    // Still ahead of the first image data, and the picture's bytes untouched.
    const idat = Buffer.from(after).indexOf('IDAT');
    assert.ok(Buffer.from(after).indexOf('pHYs') < idat, name);
    assert.deepEqual(after.subarray(idat - 4), before.subarray(Buffer.from(before).indexOf('IDAT') - 4), name);
    const report = pngcheck(after, name);
    assert.match(report, /11811x11811 pixels\/meter \(300 dpi\)/, name);
    assert.match(report, /No errors detected/, name);
  }
});

test('a PNG with neither a resolution chunk nor image data is an encoding error', async () => {
  const header = png().subarray(0, 8 + 25);
  const cases = [
    ['no image data', png()],
    ['signature only', header.subarray(0, 8)],
    ['cut inside a header', header.subarray(0, 14)],
    ['a length past the end', Uint8Array.from([...header, ...u32(0x7fffffff), ...ascii('IDAT'), 1, 2, 3])],
    ['empty', new Uint8Array(0)],
  ];
  for (const [name, bytes] of cases) {
    await assert.rejects(tagged(bytes), { message: 'PNG 编码错误' }, name);
  }
});

test('png300 tags what the canvas encodes, and fails when the encoder yields nothing', async () => {
  const encodes = (blob) => ({ toBlob: (done, type) => done(type === 'image/png' ? blob : null) });
  const file = await png300(encodes(new Blob([png('data')])));
  assert.equal(file.type, 'image/png');
  const bytes = new Uint8Array(await file.arrayBuffer());
  assert.match(pngcheck(bytes, 'canvas'), /300 dpi/);
  await assert.rejects(png300(encodes(null)), { message: '图片太大，请改为 PDF' });
  await assert.rejects(png300(encodes(new Blob([png()]))), { message: 'PNG 编码错误' });
});
