// The wasm engine's direct path in node, at 500 × 500 cells against the 291
// colours of MARD 291: the same picture and cases as
// engine/bench/direct_bench.cpp, so the two builds can be compared.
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

const w = 500, h = 500;
const base = { w, h, data: picture(w, h), palette, allow: palette.map((_, s) => s), contrast: 0, bright: 0 };
const cases = {
  nearest: { method: 'raw' },
  floydSteinberg: { method: 'raw', dither: 'fs' },
  atkinson: { method: 'raw', dither: 'at' },
  strongChain: { method: 'strong', strength: 30, maxColors: 20 },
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
  console.log(`wasm ${name.padEnd(16)} ${median.toFixed(1).padStart(7)} ms  ${((w * h) / median / 1000).toFixed(2)} M cells/s`);
}
