// Source sampling: the served engine's steps against the native build, and
// the page's pure parts of preparing a conversion.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const { aim, allowed, caps, capOf, vote, blend, plainRim, lookSquare } = await import('../../frontend/studio.js');
const { palettes } = globalThis;
const native = new URL('../../build/native/vemra_sample', import.meta.url).pathname;

function run(lines) {
  const text = execFileSync(native, { input: lines.join('\n') + '\n', maxBuffer: 1 << 28 }).toString();
  return text.trim().split('\n').map((line) => Uint8Array.from(line.split(' ').map(Number)));
}

// A small deterministic generator, so a failure can be replayed.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

// A picture of blobs and lines in a few colours, some pixels see-through.
function picture(width, height, seed) {
  const next = random(seed);
  const data = new Uint8ClampedArray(width * height * 4);
  const inks = Array.from({ length: 5 }, () => [next() * 256, next() * 256, next() * 256]);
  for (let i = 0; i < width * height; i++) {
    const x = i % width, y = Math.floor(i / width);
    const ink = inks[(Math.floor(x / 7) + Math.floor(y / 5) + (next() < 0.1 ? 1 : 0)) % inks.length];
    data.set(ink, 4 * i);
    data[4 * i + 3] = next() < 0.08 ? Math.floor(next() * 256) : 255;
  }
  return data;
}

test('areaGrid in the served engine matches the native build', () => {
  for (const [width, height, w, h, mapped, seed] of [
    [37, 23, 12, 7, true, 1],
    [300, 200, 52, 35, true, 2],
    [64, 48, 500, 1, false, 3],
    [13, 17, 40, 52, true, 4],
  ]) {
    const data = picture(width, height, seed);
    const strokes = mapped ? new Uint8Array(w * h) : undefined;
    const grid = globalThis.areaGrid(data, width, height, w, h, strokes);
    const [want, wantMap] = run([`areaGrid ${width} ${height} ${w} ${h} ${mapped ? 1 : 0}`, data.join(' ')]);
    assert.ok(grid instanceof Uint8ClampedArray);
    assert.deepEqual(Uint8Array.from(grid), want, `${width}x${height} into ${w}x${h}`);
    if (mapped) assert.deepEqual(strokes, wantMap, `coverage of ${width}x${height}`);
  }
});

test('sampleStrokes in the served engine matches the native build', () => {
  // Dark lines on a light ground, 10 pixels per cell, so real strokes appear.
  const w = 30, h = 20, width = w * 10, height = h * 10;
  const data = new Uint8ClampedArray(width * height * 4).fill(235);
  const next = random(9);
  for (let line = 0; line < 12; line++) {
    const y0 = Math.floor(next() * height), x0 = Math.floor(next() * width), long = 20 + next() * 120;
    const across = next() < 0.5;
    for (let t = 0; t < long; t++) {
      for (let k = 0; k < 3; k++) {
        const x = across ? x0 + t : x0 + k, y = across ? y0 + k : y0 + t;
        if (x < width && y < height) data.fill(15, 4 * (y * width + x), 4 * (y * width + x) + 3);
      }
    }
  }
  const coverage = new Uint8Array(w * h);
  const means = globalThis.areaGrid(data, width, height, w, h, coverage);
  const out = means.slice();
  const [wantOut, wantMask] = run([`sampleStrokes ${w} ${h}`, out.join(' '), means.join(' '), coverage.join(' ')]);
  globalThis.sampleStrokes(out, means, coverage, w, h);
  assert.ok(coverage.some((v) => v === 1), 'the fixture holds strokes');
  assert.deepEqual(Uint8Array.from(out), wantOut);
  assert.deepEqual(coverage, wantMask);
});

test('the sampling steps refuse arrays of the wrong size', () => {
  assert.throws(() => globalThis.areaGrid(new Uint8Array(7), 2, 1, 1, 1), /data must hold 8/);
  assert.throws(() => globalThis.areaGrid(new Uint8Array(8), 2, 1, 1, 1, new Uint8Array(2)), /strokes must hold 1/);
  assert.throws(() => globalThis.sampleStrokes(new Uint8Array(4), new Uint8Array(4), new Uint8Array(2), 1, 1), /strokes/);
});

test('the target grid follows the width, crop, craft and code list', () => {
  const mard = palettes['MARD 221 · 通用'];
  const at = (code) => mard.findIndex(([c]) => c === code);
  const every = mard.map((_, i) => i);
  const base = { pal: mard, limit: '', size: 52, cropWidth: 1000, cropHeight: 500, craft: 0, ratio: 1.2 };
  const cases = [
    [{}, { W: 52, H: 26, allow: every }],
    [{ craft: 2 }, { W: 52, H: 31, allow: every }],
    [{ craft: 1 }, { W: 52, H: 26, allow: every }],
    [{ cropWidth: 500 }, { W: 52, H: 52, allow: every }],
    [{ limit: ',A1' }, { W: 52, H: 26, allow: every }],
    [{ limit: '、A1' }, { W: 52, H: 26, allow: every }],
    [{ limit: ' a1，a2 ' }, { W: 52, H: 26, allow: [at('A1'), at('A2')] }],
    [{ limit: 'A2 a1\nA1、A2' }, { W: 52, H: 26, allow: [at('A1'), at('A2')] }],
    [{ limit: 'ZZ9', size: 500, cropWidth: 500, cropHeight: 1000 }, { reason: 'allow' }],
    [{ limit: 'A1', size: 500, cropWidth: 500, cropHeight: 1000 }, { reason: 'tall' }],
    [{ size: 500, cropWidth: 500, cropHeight: 1000 }, { reason: 'tall' }],
    [{ size: 500, cropWidth: 1000, cropHeight: 1000 }, { W: 500, H: 500, allow: every }],
    [{ size: 12, cropWidth: 5000, cropHeight: 1 }, { W: 12, H: 1, allow: every }],
    [{ size: 0 }, { reason: 'size' }],
    [{ pal: undefined }, { reason: 'allow' }],
  ];
  for (const [change, want] of cases) {
    const got = aim({ ...base, ...change });
    const label = JSON.stringify(change);
    if (want.reason) {
      assert.deepEqual(got, want, label);
    } else {
      assert.deepEqual({ W: got.W, H: got.H, allow: got.allow }, want, label);
      assert.equal(got.palette, change.pal ?? mard, label);
    }
  }
  assert.deepEqual(allowed([['a1', '#000000'], ['B2', '#FFFFFF']], 'A1'), [0]);
});

test('colour caps grow with the colour level', () => {
  assert.deepEqual([capOf('easy'), capOf(''), capOf('detail')], [10, 20, 36]);
  assert.equal(caps.easy, 10);
  assert.equal(capOf('constructor'), 20);
});

// Nine point samples of one cell, row by row, as RGBA.
function nine(...samples) {
  return Uint8ClampedArray.from(samples.flat());
}
const tone = (k, low = 0) => [16 * k + low, 0, 0, 255];

test('the 3 × 3 vote takes the first key to reach the top tally', () => {
  const cases = [
    ['nine different keys: the top-left sample', false, nine(...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((k) => tone(k))), tone(1)],
    ['protection: the centre against three of the bottom row', true,
      nine(tone(1), tone(2), tone(3), tone(4), tone(5), tone(6), tone(7, 1), tone(7, 2), tone(7, 3)), tone(5)],
    ['protection: three of the top row reach three first', true,
      nine(tone(7, 1), tone(7, 2), tone(7, 3), tone(4), tone(5), tone(6), tone(1), tone(2), tone(3)), tone(7, 3)],
    ['protection: three before the centre, counting the left one', true,
      nine(tone(7, 1), tone(2), tone(7, 2), tone(7, 3), tone(5), tone(6), tone(1), tone(8), tone(3)), tone(7, 3)],
    ['protection: a fourth sample of a key wins wherever it lies', true,
      nine(tone(1), tone(2), tone(3), tone(4), tone(5), tone(7, 1), tone(7, 2), tone(7, 3), tone(7, 4)), tone(7, 4)],
    ['without protection the centre is one sample', false,
      nine(tone(1), tone(2), tone(3), tone(4), tone(5), tone(6), tone(7, 1), tone(7, 2), tone(8)), tone(7, 2)],
    ['a tie goes to the key that reached it first', false,
      nine(tone(1), tone(2, 5), tone(3), tone(2, 9), tone(1), tone(6), tone(7), tone(8), tone(9)), tone(2, 9)],
    ['the low four bits make no difference', false,
      nine(tone(1, 15), tone(2), tone(1, 0), tone(4), tone(5), tone(6), tone(7), tone(8), tone(9)), tone(1, 0)],
    ['see-through samples share one key, whatever their colour', false,
      nine(tone(1), [9, 9, 9, 109], [200, 0, 0, 0], tone(4), tone(5), tone(6), tone(7), tone(8), tone(9)), [200, 0, 0, 0]],
    ['alpha 110 is a colour', false,
      nine(tone(1), [9, 9, 9, 110], [9, 9, 9, 255], tone(4), tone(5), tone(6), tone(7), tone(8), tone(9)), [9, 9, 9, 255]],
  ];
  for (const [label, protect, samples, want] of cases) {
    // The samples of one cell lie in a 3 × 3 block of the point grid.
    assert.deepEqual([...vote(samples, 1, 1, protect)], want, label);
  }
});

test('the vote reads each cell from its own 3 × 3 block', () => {
  // Two cells side by side: a 6 × 3 point grid, left block red, right blue.
  const points = new Uint8ClampedArray(6 * 3 * 4);
  for (let i = 0; i < 18; i++) points.set(i % 6 < 3 ? [255, 0, 0, 255] : [0, 0, 255, 255], 4 * i);
  points.set([0, 255, 0, 255], 4 * (1 * 6 + 4));  // the right cell's centre
  assert.deepEqual([...vote(points, 2, 1, false)], [255, 0, 0, 255, 0, 0, 255, 255]);
  assert.deepEqual([...vote(points, 2, 1, true)], [255, 0, 0, 255, 0, 0, 255, 255]);
});

test('the blend pulls visible colours toward the average', () => {
  const voted = Uint8ClampedArray.from([100, 2, 6, 255, 100, 100, 100, 109, 100, 100, 100, 255]);
  const average = Uint8ClampedArray.from([200, 0, 0, 200, 0, 0, 0, 255, 0, 0, 0, 100]);
  blend(voted, average, 0.25);
  // 175; 0.5 and 1.5 go to the even neighbour; hidden cells stay.
  assert.deepEqual([...voted], [175, 0, 2, 255, 100, 100, 100, 109, 100, 100, 100, 255]);
});

test('a plain or see-through rim means a backdrop', () => {
  const picture = (fill) => {
    const data = new Uint8ClampedArray(40 * 40 * 4);
    for (let i = 0; i < 1600; i++) data.set(fill(i % 40, Math.floor(i / 40)), 4 * i);
    return data;
  };
  // The rim without its two top corners, in a fixed order.
  const rest = [];
  for (let i = 1; i < 39; i++) rest.push([i, 0]);
  for (let i = 1; i < 40; i++) rest.push([0, i], [39, i]);
  const marked = (count) => {
    const near = new Set(rest.slice(0, count).map(([x, y]) => y * 40 + x));
    return picture((x, y) => {
      if (x === 0 && y === 0) return [0, 0, 0, 255];
      if (x === 39 && y === 0) return [255, 255, 255, 255];
      return near.has(y * 40 + x) ? [20, 20, 20, 255] : [128, 0, 0, 255];
    });
  };
  assert.equal(plainRim(picture(() => [90, 140, 200, 255])), true);
  assert.equal(plainRim(picture((x, y) => (x === 39 && y === 20 ? [90, 140, 200, 99] : [(x * 53) % 256, (y * 97) % 256, 0, 255]))), true);
  // Corner counted twice plus 73 near samples: 75 of 120 is above 62 %.
  assert.equal(plainRim(marked(73)), true);
  assert.equal(plainRim(marked(72)), false);
  assert.equal(plainRim(marked(0)), false);
  // The inside and the bottom row between the corners play no part.
  const hollow = marked(0);
  for (let y = 1; y < 40; y++) {
    for (let x = 1; x < 39; x++) hollow[4 * (y * 40 + x) + 3] = 0;
  }
  assert.equal(plainRim(hollow), false);
});

test('a look thumbnail shows a centred square a third of the way down', () => {
  assert.deepEqual(lookSquare(80, 60), { n: 44, x0: 18, y0: 5 });
  assert.deepEqual(lookSquare(29, 40), { n: 29, x0: 0, y0: 3 });
  assert.deepEqual(lookSquare(52, 26), { n: 26, x0: 13, y0: 0 });
  assert.deepEqual(lookSquare(500, 1), { n: 1, x0: 249, y0: 0 });
});
