import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed, generatedInputs, nativeGrid, nativeLabs, palette, random } from './engine-inputs.js';

loadServed('engine');

const mard = palette('mard291');
const tiny = () => ({
  w: 2, h: 2,
  data: new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 255, 220, 30, 30, 255, 255, 255, 255, 0]),
  palette: [['A1', '#FFFFFF'], ['A2', '#000000'], ['A3', '#DC1E1E']],
  allow: [0, 1, 2],
  method: 'raw', contrast: 0, bright: 0,
});

test('the served engine defines lab page-wide', () => {
  const [L, a, b] = globalThis.lab(255, 255, 255);
  assert.ok(Math.abs(L - 1) < 1e-6 && Math.abs(a) < 1e-6 && Math.abs(b) < 1e-6);
});

test('lab gives the native build\'s very doubles', () => {
  const rnd = random(5);
  const triples = [];
  for (let v = 0; v < 256; v += 3) triples.push([v, 255 - v, (v * 7) % 256]);
  for (let k = 0; k < 3000; k++) triples.push([rnd() * 255, rnd() * 255, rnd() * 255]);
  for (let k = 0; k < 200; k++) triples.push([rnd() * 400 - 100, rnd() * 1e-6, 255 + rnd()]);
  const native = nativeLabs(triples);
  triples.forEach(([r, g, b], k) => assert.deepEqual(lab(r, g, b), native[k], `lab(${r}, ${g}, ${b})`));
});

test('convert gives the native build\'s grids over every method, dither and option', () => {
  for (const input of generatedInputs(160)) {
    const native = nativeGrid(input);
    let wasm;
    try {
      wasm = { grid: convert(input) };
    } catch (error) {
      wasm = { error: error.message };
    }
    assert.deepEqual(wasm, native, JSON.stringify({ ...input, data: undefined, coverage: undefined, strokes: undefined, palette: input.palette.length }));
  }
});

test('convert answers an Int16Array of w × h and leaves the input alone', () => {
  const input = tiny();
  const before = structuredClone(input);
  const grid = convert(input);
  assert.ok(grid instanceof Int16Array);
  assert.deepEqual(Array.from(grid), [0, 1, 2, -1]);
  assert.deepEqual(input, before);
});

test('plain arrays and typed arrays convert alike', () => {
  const input = tiny();
  const plain = { ...input, data: Array.from(input.data), allow: [...input.allow] };
  const bytes = { ...input, data: Uint8Array.from(input.data), allow: Int32Array.from(input.allow) };
  assert.deepEqual(convert(plain), convert(input));
  assert.deepEqual(convert(bytes), convert(input));
});

test('absent fields take their defaults', () => {
  const [input] = generatedInputs(1, 9);
  const base = { w: input.w, h: input.h, data: input.data, palette: mard, allow: mard.map((_, s) => s), contrast: 0, bright: 0, method: 'strong', remove: true, clean: true };
  const cases = [
    ['tolerance', 43], ['strength', 0], ['maxColors', 0], ['anime', false], ['protect', false],
    ['difficulty', ''], ['profile', ''], ['dither', ''],
  ];
  for (const [name, value] of cases) {
    assert.deepEqual(convert(base), convert({ ...base, [name]: value }), name);
    assert.deepEqual(convert(base), convert({ ...base, [name]: null }), name);
  }
});

test('bad input is refused before the engine sees it', () => {
  const cases = [
    [{ w: 0 }, /w must be a whole number from 1 to 500/],
    [{ w: 2.5 }, /w must be a whole number/],
    [{ h: 501 }, /h must be a whole number from 1 to 500/],
    [{ data: new Uint8Array(15) }, /data must hold 16 values, not 15/],
    [{ data: undefined }, /data must hold 16 values/],
    [{ coverage: new Uint8Array(4) }, /coverage must hold 16 values/],
    [{ strokes: [1, 0] }, /strokes must hold 4 values/],
    [{ palette: [['A1', 'red']] }, /palette entry 0 has no colour/],
    [{ palette: new Array(292).fill(['A1', '#000000']) }, /at most 291/],
    [{ allow: [0, 3] }, /allow names no swatch of the palette: 3/],
    [{ allow: [-1] }, /allow names no swatch/],
    [{ allow: 'all' }, /allow must be a list/],
    [{ allow: [2, 0, 2] }, /allow lists swatch 2 twice/],
    [{ allow: new Int32Array(29100) }, /allow lists 29100 swatches, the palette has 3/],
    [{ contrast: undefined }, /contrast must be a number/],
    [{ bright: '5' }, /bright must be a number/],
    [{ strength: NaN }, /strength must be a number/],
    [{ maxColors: -1 }, /maxColors must be a whole number/],
  ];
  for (const [change, message] of cases) {
    assert.throws(() => convert({ ...tiny(), ...change }), message, JSON.stringify(change));
  }
  assert.throws(() => convert(), /needs a ConvertInput/);
});

test('a refused conversion leaves the engine working', () => {
  assert.throws(() => convert({ ...tiny(), w: 3 }), /data must hold 24 values/);
  assert.deepEqual(Array.from(convert(tiny())), [0, 1, 2, -1]);
});

test('the largest grid with the largest palette converts', () => {
  const w = 500, h = 500;
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) data.set([i % 256, (i >> 8) % 256, (i * 7) % 256, 255], 4 * i);
  const input = { w, h, data, palette: mard, allow: mard.map((_, s) => s), method: 'raw', dither: 'fs', contrast: 0, bright: 0 };
  const grid = convert(input);
  assert.equal(grid.length, w * h);
  assert.deepEqual(grid, nativeGrid(input).grid);
});
