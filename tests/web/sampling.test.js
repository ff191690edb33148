// The served engine's sampling steps give the same bytes as the native build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../build/www/engine', import.meta.url), 'utf8'));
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
