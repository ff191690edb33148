// The fit path in the served (wasm) engine gives the native build's grids
// on pictures large enough to fill many histogram bins.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed, nativeGrid, palette, random } from './engine-inputs.js';

loadServed('engine');

// Soft colour fields with grain: hundreds of bins, nearly every cell its
// own colour.
function photo(seed, w, h) {
  const rnd = random(seed);
  const data = new Uint8ClampedArray(w * h * 4);
  const phase = Array.from({ length: 4 }, () => rnd() * 6.3);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = 4 * (y * w + x);
      data[i] = 128 + 100 * Math.sin(3 * x / w + phase[0]) + (rnd() - 0.5) * 14;
      data[i + 1] = 128 + 90 * Math.cos(4 * y / h + phase[1]) + (rnd() - 0.5) * 14;
      data[i + 2] = 128 + 110 * Math.sin(2 * (x + y) / w + phase[2]) + (rnd() - 0.5) * 14;
      data[i + 3] = x < 3 ? 0 : 255;
    }
  }
  return data;
}

test('the fit path matches the native build at every level and cap', () => {
  const mard = palette('mard291');
  const allow = mard.map((_, s) => s);
  const settings = [
    { method: 'cartoon', maxColors: 20, strength: 30, protect: true },
    { method: 'photo', difficulty: 'detail', maxColors: 36, strength: 60, clean: true },
    { method: 'cartoon', difficulty: 'easy', maxColors: 10, strength: 30 },
    { method: 'cartoon', anime: true, protect: true, maxColors: 20, strength: 45 },
    { method: 'strong', difficulty: 'easy', maxColors: 291, contrast: 40, bright: -20 },
    { method: 'photo', maxColors: 291, strength: 0 },
  ];
  for (const [k, s] of settings.entries()) {
    const w = 140, h = 110;
    const input = { w, h, data: photo(k + 1, w, h), palette: mard, allow, contrast: 0, bright: 0, ...s };
    const native = nativeGrid(input);
    assert.ok(native.grid, native.error);
    assert.deepEqual(convert(input), native.grid, JSON.stringify(s));
  }
});
