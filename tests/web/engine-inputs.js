// Generated ConvertInputs for the engine's node tests, and the same input
// run through the native build (build/native/vemra_grid) for comparison.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const root = fileURLToPath(new URL('../../', import.meta.url));
export const nativeTool = root + 'build/native/vemra_grid';

// Defines `lab` and `convert` page-wide, as the page's script tag does.
export function engineSource() {
  return readFileSync(root + 'build/www/engine', 'utf8');
}

// Runs the served plain scripts (engine, palettes) page-wide, in this order,
// as the page's script tags do.
export function loadServed(...names) {
  for (const name of names) vm.runInThisContext(readFileSync(root + `build/www/${name}`, 'utf8'));
}

export function palette(name) {
  return readFileSync(root + `data/palettes/${name}.tsv`, 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split('\t').slice(0, 2));
}

// A small deterministic generator (mulberry32).
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = (rnd, list) => list[Math.floor(rnd() * list.length)];

// A picture of w × h cells: flat patches with soft edges, noise, a
// backdrop with transparent holes, so that every step has work to do.
function picture(rnd, w, h) {
  const data = new Uint8ClampedArray(w * h * 4);
  const back = [pick(rnd, [255, 240, 20]), pick(rnd, [255, 235, 30]), pick(rnd, [255, 230, 40])];
  const blobs = Array.from({ length: 1 + Math.floor(rnd() * 5) }, () => ({
    x: rnd() * w, y: rnd() * h, r: 1 + rnd() * Math.max(w, h) / 2,
    c: [rnd() * 255, rnd() * 255, rnd() * 255],
  }));
  const noise = rnd() * 30;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      let c = back;
      for (const b of blobs) if (Math.hypot(x - b.x, y - b.y) < b.r) c = b.c;
      const i = 4 * (y * w + x);
      for (let k = 0; k < 3; k++) data[i + k] = c[k] + (rnd() - 0.5) * noise;
      data[i + 3] = rnd() < 0.03 ? Math.floor(rnd() * 140) : 255;
    }
  }
  return data;
}

const palettes = ['mard291', 'mard221', 'coco291', 'dmc-common', 'bricklink-common'];

// Inputs over every method, level, dither, profile and switch, with and
// without the optional fields.
export function generatedInputs(count, seed = 1) {
  const rnd = random(seed);
  const inputs = [];
  for (let k = 0; k < count; k++) {
    const w = 1 + Math.floor(rnd() * (k % 5 === 0 ? 60 : 16));
    const h = 1 + Math.floor(rnd() * (k % 7 === 0 ? 60 : 16));
    const colours = palette(pick(rnd, palettes));
    const allow = colours.map((_, s) => s).filter(() => rnd() < 0.7);
    const input = {
      w, h, data: picture(rnd, w, h), palette: colours, allow,
      contrast: pick(rnd, [0, 0, -70, 35, 100]), bright: pick(rnd, [0, 0, -90, 25, 90]),
    };
    const optional = {
      method: pick(rnd, ['cartoon', 'photo', 'strong', 'raw', 'other', '']),
      anime: rnd() < 0.3,
      difficulty: pick(rnd, ['', '', 'easy', 'detail']),
      protect: rnd() < 0.5,
      strength: pick(rnd, [0, 10, 30, 55, 100]),
      maxColors: pick(rnd, [0, 1, 2, 10, 20, 36, 291]),
      profile: pick(rnd, ['', 'face', 'pet']),
      tolerance: pick(rnd, [5, 43, 80, 120]),
      dither: pick(rnd, ['', 'fs', 'at', 'fs', 'at']),
      remove: rnd() < 0.4,
      clean: rnd() < 0.4,
      strokes: Uint8Array.from({ length: w * h }, () => (rnd() < 0.1 ? 1 : 0)),
      coverage: picture(rnd, w, h),
    };
    for (const [name, value] of Object.entries(optional)) if (rnd() < 0.8) input[name] = value;
    if (k % 11 === 0) input.allow = [];
    inputs.push(input);
  }
  return inputs;
}

const texts = ['method', 'difficulty', 'profile', 'dither'];
const flags = ['anime', 'protect', 'remove', 'clean'];
const numbers = ['strength', 'maxColors', 'tolerance', 'contrast', 'bright'];

// The input in vemra_grid's format (see engine/tools/grid.cpp).
export function gridText(input) {
  const lines = [`w ${input.w}`, `h ${input.h}`, `data ${Array.from(input.data).join(' ')}`];
  lines.push(`palette ${input.palette.map((entry) => entry[1]).join(' ')}`);
  lines.push(`allow ${input.allow.join(' ')}`);
  for (const name of texts) if (input[name]) lines.push(`${name} ${input[name]}`);
  for (const name of flags) if (name in input) lines.push(`${name} ${input[name] ? 1 : 0}`);
  for (const name of numbers) if (name in input) lines.push(`${name} ${input[name]}`);
  for (const name of ['strokes', 'coverage']) if (input[name]) lines.push(`${name} ${Array.from(input[name]).join(' ')}`);
  return lines.join('\n') + '\n';
}

// The native build's grid as an Int16Array, or its error text.
export function nativeGrid(input) {
  const run = spawnSync(nativeTool, [], { input: gridText(input), encoding: 'utf8', maxBuffer: 1 << 26 });
  if (run.status !== 0) return { error: run.stderr.trim().replace(/^vemra_grid: /, '') };
  return { grid: Int16Array.from(run.stdout.trim().split(/\s+/).map(Number)) };
}

export function nativeLabs(triples) {
  const run = spawnSync(nativeTool, ['--lab'], {
    input: triples.map((t) => t.join(' ')).join('\n') + '\n', encoding: 'utf8', maxBuffer: 1 << 26,
  });
  if (run.status !== 0) throw new Error(run.stderr);
  return run.stdout.trim().split('\n').map((line) => line.split(' ').map(Number));
}

// Typed arrays travel into a page as plain lists; convertEach puts them back
// into their types there.
export const plainInput = (input) =>
  Object.fromEntries(Object.entries(input).map(([k, v]) => [k, ArrayBuffer.isView(v) ? Array.from(v) : v]));

// Runs in a page (its source is sent there): each input's grid or error.
export function convertEach(list) {
  return list.map((input) => {
    for (const name of ['data', 'coverage']) if (input[name]) input[name] = Uint8ClampedArray.from(input[name]);
    if (input.strokes) input.strokes = Uint8Array.from(input.strokes);
    try {
      return { grid: Array.from(convert(input)) };
    } catch (error) {
      return { error: error.message };
    }
  });
}

// What convertEach should answer: the native build's grids and errors.
export function nativeAnswers(inputs) {
  return inputs.map((input) => {
    const native = nativeGrid(input);
    return native.error ? { error: native.error } : { grid: Array.from(native.grid) };
  });
}
