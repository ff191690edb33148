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

// The served engine in a context of its own, with a WebAssembly changed for
// a test: `simd: false` makes it a browser without WebAssembly SIMD;
// `memory(exports)` gives stand-ins for the engine's own alloc and release.
// `compiled` lists the bytes of each module the engine compiled; `run`
// evaluates code in the context (its page-wide names are there).
export function isolatedEngine({ simd = true, memory } = {}) {
  const compiled = [];
  const wasm = Object.create(WebAssembly);
  wasm.validate = (bytes) => simd && WebAssembly.validate(bytes);
  wasm.Module = function Module(bytes) {
    compiled.push(Buffer.from(bytes));
    return new WebAssembly.Module(bytes);
  };
  wasm.Module.imports = WebAssembly.Module.imports;
  wasm.Instance = function Instance(module, imports) {
    const instance = new WebAssembly.Instance(module, imports);
    return memory ? { exports: { ...instance.exports, ...memory(instance.exports) } } : instance;
  };
  const context = vm.createContext({ atob, TextDecoder, WebAssembly: wasm });
  vm.runInContext(engineSource(), context);
  return { compiled, run: (code) => vm.runInContext(code, context), ...context };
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

const clamp = (v) => Math.max(0, Math.min(255, Math.round(v)));

// A drawing in the anime look: flat fills with one-cell dark outlines and
// soft (half-toned) edges beside them, a skin patch with blush and a glint,
// and thin dark strokes, marked in the stroke mask. Its coverage is a 3 × 3
// box average, near what the page's area average gives.
function drawing(rnd, w, h) {
  const fills = Array.from({ length: 3 + Math.floor(rnd() * 6) }, () => [rnd() * 255, rnd() * 255, rnd() * 255]);
  fills[0] = [250, 248, 242];
  const seeds = Array.from({ length: 4 + Math.floor(rnd() * 8) }, () => ({
    x: rnd() * w, y: rnd() * h, c: fills[Math.floor(rnd() * fills.length)],
  }));
  const region = new Int32Array(w * h);
  for (let i = 0; i < w * h; i++) {
    const x = i % w, y = Math.floor(i / w);
    let best = Infinity;
    seeds.forEach((seed, k) => {
      const d = (x - seed.x) ** 2 + (y - seed.y) ** 2;
      if (d < best) best = d, region[i] = k;
    });
  }
  const ink = [20 + rnd() * 40, 20 + rnd() * 30, 30 + rnd() * 40];
  const face = { x: w * (0.3 + 0.4 * rnd()), y: h * (0.3 + 0.4 * rnd()), r: Math.max(3, Math.min(w, h) * 0.2) };
  const data = new Uint8ClampedArray(w * h * 4);
  const strokes = new Uint8Array(w * h);
  const edge = (i) => {
    const x = i % w;
    return (x + 1 < w && region[i + 1] !== region[i]) || (i + w < w * h && region[i + w] !== region[i]);
  };
  for (let i = 0; i < w * h; i++) {
    const x = i % w, y = Math.floor(i / w);
    let c = seeds[region[i]].c;
    const fx = (x - face.x) / face.r, fy = (y - face.y) / face.r;
    if (fx * fx + fy * fy < 1) {
      c = [238, 196 - 6 * fy, 170];
      if (Math.abs(fy - 0.4) < 0.2 && Math.abs(Math.abs(fx) - 0.5) < 0.2) c = [235, 150, 170];
      if (Math.abs(fy + 0.3) < 0.15 && Math.abs(fx - 0.3) < 0.15) c = [255, 255, 252];
    }
    if (edge(i)) c = ink;
    else if ((x > 0 && edge(i - 1)) || (i >= w && edge(i - w))) c = c.map((v, k) => (v + ink[k]) / 2);
    for (let k = 0; k < 3; k++) data[4 * i + k] = clamp(c[k] + (rnd() - 0.5) * 8);
    data[4 * i + 3] = 255;
  }
  for (let line = Math.floor(rnd() * 4); line > 0; line--) {
    const y = Math.floor(rnd() * h), from = Math.floor(rnd() * w), length = 3 + Math.floor(rnd() * w);
    for (let x = from; x < Math.min(w, from + length); x++) {
      const i = y * w + x;
      strokes[i] = 1;
      for (let k = 0; k < 3; k++) data[4 * i + k] = clamp(ink[k] * 1.5 + 40);
    }
  }
  const coverage = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    const x = i % w, y = Math.floor(i / w);
    for (let k = 0; k < 4; k++) {
      let sum = 0, count = 0;
      for (let dy = -1; dy <= 1; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
          sum += data[4 * ((y + dy) * w + x + dx) + k];
          count++;
        }
      }
      coverage[4 * i + k] = clamp(sum / count);
    }
  }
  return { data, strokes, coverage };
}

// What the page sends for the anime look at the level 少: the fit path's
// easy branch, which runs the clean-up and finishing chain.
function animeInput(rnd) {
  const w = 12 + Math.floor(rnd() * 50), h = 12 + Math.floor(rnd() * 50);
  const colours = palette(pick(rnd, ['mard291', 'mard221', 'coco291']));
  const allow = rnd() < 0.8 ? colours.map((_, s) => s) : colours.map((_, s) => s).filter(() => rnd() < 0.5);
  const { data, strokes, coverage } = drawing(rnd, w, h);
  const input = {
    w, h, data, palette: colours, allow: allow.length ? allow : [0],
    method: 'cartoon', anime: true, difficulty: 'easy', dither: '',
    protect: rnd() < 0.6, strength: pick(rnd, [0, 30, 30, 60, 100]), maxColors: pick(rnd, [10, 10, 10, 3, 20, 291]),
    profile: pick(rnd, ['', '', 'face']), tolerance: 43, remove: rnd() < 0.3, clean: rnd() < 0.3,
    contrast: pick(rnd, [0, 0, 20, -30]), bright: pick(rnd, [0, 0, 15, -20]),
  };
  if (rnd() < 0.8) input.coverage = coverage;
  if (input.protect || rnd() < 0.5) input.strokes = strokes;
  return input;
}

// A grey drawing at the level 少, as the ink-drawing steps take it: pen
// lines (marked as strokes) and specks on white paper, or dense hatching
// beside grey fields; its source slightly noisy, sometimes a tinted cell.
function inkInput(rnd) {
  const w = 12 + Math.floor(rnd() * 40), h = 12 + Math.floor(rnd() * 40);
  const dense = rnd() < 0.4;
  const data = new Uint8ClampedArray(w * h * 4);
  const strokes = new Uint8Array(w * h);
  const pen = 60 + rnd() * 120, field = 100 + rnd() * 100;
  const lines = Array.from({ length: 2 + Math.floor(rnd() * 5) }, () => ({
    x: Math.floor(rnd() * w), y: Math.floor(rnd() * h), dx: pick(rnd, [0, 1, 1]), dy: pick(rnd, [0, 1, -1]),
    length: 4 + Math.floor(rnd() * Math.max(w, h)),
  }));
  const value = new Float64Array(w * h).fill(255);
  if (dense) {
    for (let i = 0; i < w * h; i++) {
      const x = i % w, y = Math.floor(i / w);
      value[i] = x > w / 2 ? (y > h / 2 ? field : 255 - field / 3) : (y + (x % 3 === 0 ? 1 : 0)) % 2 ? pen : 255;
    }
  } else {
    for (const line of lines) {
      for (let t = 0; t < line.length; t++) {
        const x = line.x + t * line.dx, y = line.y + t * line.dy;
        if (x < 0 || x >= w || y < 0 || y >= h) break;
        value[y * w + x] = pen + (rnd() - 0.5) * 30;
        strokes[y * w + x] = 1;
      }
    }
    for (let speck = Math.floor(rnd() * 6); speck > 0; speck--) value[Math.floor(rnd() * w * h)] = 120 + rnd() * 120;
  }
  for (let i = 0; i < w * h; i++) {
    const v = value[i] + (rnd() - 0.5) * 6;
    data.set([clamp(v), clamp(v + (rnd() - 0.5) * 4), clamp(v), 255], 4 * i);
  }
  if (rnd() < 0.15) data.set([220, 40, 40], 4 * Math.floor(rnd() * w * h));
  const colours = palette(pick(rnd, ['mard291', 'mard221', 'coco291', 'dmc-common']));
  const input = {
    w, h, data, palette: colours, allow: colours.map((_, s) => s),
    method: 'cartoon', anime: rnd() < 0.25, difficulty: 'easy', dither: '',
    protect: rnd() < 0.75, strength: pick(rnd, [0, 30, 60]), maxColors: pick(rnd, [10, 10, 2, 3, 1, 0]),
    remove: rnd() < 0.2, contrast: pick(rnd, [0, 0, 15]), bright: pick(rnd, [0, 0, -10]),
  };
  if (rnd() < 0.7) input.coverage = data;
  if (rnd() < 0.85) input.strokes = strokes;
  return input;
}

// Inputs over every method, level, dither, profile and switch, with and
// without the optional fields; every fourth one a drawing in the anime
// look, every eighth (from the second) a grey ink drawing.
export function generatedInputs(count, seed = 1) {
  const rnd = random(seed);
  const inputs = [];
  for (let k = 0; k < count; k++) {
    if (k % 4 === 3) {
      inputs.push(animeInput(rnd));
      continue;
    }
    if (k % 8 === 1) {
      inputs.push(inkInput(rnd));
      continue;
    }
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
