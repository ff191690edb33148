// The wasm engine in node, at 500 × 500 cells against the 291 colours of
// MARD 291: the same pictures and cases as engine/bench/direct_bench.cpp
// (the direct path) and engine/bench/fit_bench.cpp (the fit path), so the
// two builds can be compared.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const root = new URL('../', import.meta.url);
vm.runInThisContext(readFileSync(new URL('build/www/engine', root), 'utf8'));

const palette = readFileSync(new URL('data/palettes/mard291.tsv', root), 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .map((line) => line.split('\t').slice(0, 2));

// Smooth gradients, rings and a little noise (the native benchmark's picture).
function picture(w, h) {
  const data = new Uint8ClampedArray(w * h * 4);
  let seed = 12345;
  const byte = (v) => Math.trunc(Math.min(255, Math.max(0, v)));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
      const noise = (seed >>> 24) / 32 - 4;
      const ring = Math.sin(Math.hypot(x - w / 2, y - h / 2) / 9);
      const i = 4 * (y * w + x);
      data[i] = byte((255 * x) / w + 20 * ring + noise);
      data[i + 1] = byte((255 * y) / h - 30 * ring + noise);
      data[i + 2] = byte(128 + 110 * Math.sin((x + y) / 60) + noise);
      data[i + 3] = 255;
    }
  }
  return data;
}

// The fit benchmark's generator (engine/tests/pictures.hpp): xorshift32.
function xorshift(seed) {
  let state = (Math.imul(seed, 2654435761) + 1) >>> 0;
  const next = () => {
    state = (state ^ (state << 13)) >>> 0;
    state = (state ^ (state >>> 17)) >>> 0;
    state = (state ^ (state << 5)) >>> 0;
    return state;
  };
  return { next, below: (n) => next() % n, unit: () => next() / 4294967296 };
}

const channel = (v) => Math.min(255, Math.max(0, Math.round(v)));

// Smooth colour fields with grain and soft blobs: nearly every cell its own
// colour (pictures::photo).
function photo(w, h, seed) {
  const random = xorshift(seed);
  const data = new Uint8ClampedArray(w * h * 4);
  const phase = Array.from({ length: 9 }, () => random.unit() * 6.283);
  const blobs = Array.from({ length: 6 }, () => ({
    x: random.unit() * w, y: random.unit() * h, radius: (0.08 + 0.15 * random.unit()) * w,
    r: random.unit() * 255, g: random.unit() * 255, b: random.unit() * 255,
  }));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const u = x / w, v = y / h;
      let r = 128 + 90 * Math.sin(3 * u + phase[0]) * Math.cos(2 * v + phase[1]);
      let g = 128 + 80 * Math.sin(2 * u + 4 * v + phase[2]);
      let b = 128 + 100 * Math.cos(5 * v + phase[3]) * Math.sin(u + phase[4]);
      for (const blob of blobs) {
        const d = Math.hypot(x - blob.x, y - blob.y) / blob.radius;
        const t = Math.exp(-d * d);
        r += t * (blob.r - r), g += t * (blob.g - g), b += t * (blob.b - b);
      }
      const i = 4 * (y * w + x);
      data[i] = channel(r + 12 * (random.unit() - 0.5));
      data[i + 1] = channel(g + 12 * (random.unit() - 0.5));
      data[i + 2] = channel(b + 12 * (random.unit() - 0.5));
      data[i + 3] = x < Math.floor(w / 20) ? 0 : 255;
    }
  }
  return data;
}

// Flat regions with dark outlines, a skin-toned face with blush and glints
// (pictures::cartoon).
function cartoon(w, h, seed) {
  const random = xorshift(seed);
  const data = new Uint8ClampedArray(w * h * 4);
  const colours = [[250, 248, 240], [235, 190, 160], [240, 150, 160], [90, 140, 220], [60, 60, 90], [250, 220, 80],
    [120, 200, 120], [200, 60, 60], [180, 180, 190], [140, 90, 60], [255, 255, 255], [30, 30, 35]];
  const seeds = Array.from({ length: 24 }, () => ({ x: random.below(w), y: random.below(h), colour: random.below(12) }));
  const region = new Int32Array(w * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let nearest = 0, least = -1;
      seeds.forEach((s, k) => {
        const d = (x - s.x) ** 2 + (y - s.y) ** 2;
        if (least < 0 || d < least) least = d, nearest = k;
      });
      region[y * w + x] = nearest;
    }
  }
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const at = y * w + x;
      const edge = (x + 1 < w && region[at + 1] !== region[at]) || (y + 1 < h && region[at + w] !== region[at]);
      let c = edge ? colours[11] : colours[seeds[region[at]].colour];
      const fx = (x - 0.5 * w) / (0.2 * w), fy = (y - 0.45 * h) / (0.25 * h);
      if (fx * fx + fy * fy < 1) {
        let f = [238, 196, 170];
        if (Math.abs(fy - 0.3) < 0.08 && Math.abs(Math.abs(fx) - 0.5) < 0.12) f = [235, 150, 170];
        if (Math.abs(fy + 0.2) < 0.05 && Math.abs(Math.abs(fx) - 0.35) < 0.05) f = [255, 255, 250];
        c = [channel(f[0] - 8 * fy), channel(f[1] - 8 * fy), f[2]];
      }
      data.set([...c, x < Math.floor(w / 8) && y < Math.floor(h / 8) ? 0 : 255], 4 * at);
    }
  }
  return data;
}

const w = 500, h = 500;
const base = { w, h, data: picture(w, h), palette, allow: palette.map((_, s) => s), contrast: 0, bright: 0 };
// The fit path with the page's defaults: "cartoon", protect on; each level
// with its cap, and a typed cap of 291 at the middle level.
const fitted = (data, difficulty, maxColors, strength) =>
  ({ data, method: 'cartoon', protect: true, difficulty, maxColors, strength });
const anime = (data, protect) => ({
  data, coverage: data, method: 'cartoon', anime: true, difficulty: 'easy', maxColors: 10, strength: 30, protect,
  ...(protect ? { strokes: new Uint8Array(w * h) } : {}),
});
const photoData = photo(w, h, 17), cartoonData = cartoon(w, h, 17);
const cases = {
  nearest: { method: 'raw' },
  floydSteinberg: { method: 'raw', dither: 'fs' },
  atkinson: { method: 'raw', dither: 'at' },
  strongChain: { method: 'strong', strength: 30, maxColors: 20 },
  photoDithered: { method: 'photo', dither: 'fs', strength: 30, maxColors: 20 },
  'fit photo easy 10': fitted(photoData, 'easy', 10, 30),
  'fit photo 20': fitted(photoData, '', 20, 30),
  'fit photo detail 36': fitted(photoData, 'detail', 36, 30),
  'fit photo 291': fitted(photoData, '', 291, 30),
  'fit photo 291 s0': fitted(photoData, '', 291, 0),
  'fit drawing easy 10': fitted(cartoonData, 'easy', 10, 30),
  'fit drawing 20': fitted(cartoonData, '', 20, 30),
  'fit drawing detail 36': fitted(cartoonData, 'detail', 36, 30),
  'fit drawing 291 s0': fitted(cartoonData, '', 291, 0),
  // The anime look at the level 少 (engine/bench/fit_bench.cpp's animeLook).
  'anime drawing': anime(cartoonData, false),
  'anime drawing protect': anime(cartoonData, true),
  'anime photo': anime(photoData, false),
  'anime photo protect': anime(photoData, true),
};

for (const [name, fields] of Object.entries(cases)) {
  const input = { ...base, ...fields };
  convert(input);
  const times = [];
  for (let k = 0; k < 7; k++) {
    const start = performance.now();
    convert(input);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const median = times[3];
  console.log(`wasm ${name.padEnd(21)} ${median.toFixed(1).padStart(7)} ms  ${((w * h) / median / 1000).toFixed(2)} M cells/s`);
}
