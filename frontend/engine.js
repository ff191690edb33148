// The pattern engine. A plain script: the page loads it so that `lab` and
// `convert` are page-wide; a worker runs the same file as its program.
// The wasm module travels inside this file and compiles synchronously, in
// two builds that give the same grids: with WebAssembly SIMD, and without
// it for the browsers that lack it (older Safari, Firefox and Chrome, older
// mobile web views).
'use strict';

const engineDecode = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
const engineSimd = engineDecode('__ENGINE_WASM__');
const engineModule = new WebAssembly.Module(
  WebAssembly.validate(engineSimd) ? engineSimd : engineDecode('__ENGINE_WASM_SCALAR__'),
);

// The engine asks nothing of WASI at run time; libc's few imports get stubs.
const engineImports = {};
for (const { module, name } of WebAssembly.Module.imports(engineModule)) {
  (engineImports[module] ??= {})[name] = () => 0;
}
const engineWasm = new WebAssembly.Instance(engineModule, engineImports).exports;
engineWasm._initialize?.();

// The wasm surface: each export's arguments in order with their kinds, the
// fields of convert's reply and the texts behind each code argument. The
// same table as engine/wasm/surface.hpp, which says what each kind passes
// (tests/web/surface.test.js holds the two equal).
const engineSurface = {
  convert: [
    ['w', 'whole'], ['h', 'whole'], ['data', 'cells4'], ['palette', 'colours'], ['allow', 'indices'],
    ['method', 'code'], ['anime', 'flag'], ['difficulty', 'code'], ['protect', 'flag'],
    ['strength', 'number'], ['maxColors', 'whole'], ['profile', 'code'], ['tolerance', 'number'],
    ['dither', 'code'], ['contrast', 'number'], ['bright', 'number'], ['remove', 'flag'],
    ['clean', 'flag'], ['strokes', 'cells1'], ['coverage', 'cells4'],
  ],
  lab: [['r', 'number'], ['g', 'number'], ['b', 'number']],
  areaGrid: [['data', 'pixels'], ['width', 'whole'], ['height', 'whole'], ['w', 'whole'], ['h', 'whole'], ['strokes', 'cells1']],
  sampleStrokes: [['out', 'cells4'], ['means', 'cells4'], ['strokes', 'cells1'], ['w', 'whole'], ['h', 'whole']],
  reply: ['grid', 'cells', 'error', 'errorLength'],
  texts: {
    method: { names: ['', 'cartoon', 'photo', 'strong', 'raw'], unknown: 5 },
    difficulty: { names: ['', 'easy', 'detail'], unknown: 3 },
    profile: { names: ['', 'face', 'pet'], unknown: 0 },
    dither: { names: ['', 'fs', 'at'], unknown: 3 },
  },
};

// A text as its code: its place among the names the engine knows; any other
// given text counts as given but unknown.
function engineCode(field, value) {
  if (value == null || value === '') return 0;
  const { names, unknown } = engineSurface.texts[field];
  const at = names.indexOf(String(value));
  return at > 0 ? at : unknown;
}

// Calls an export with its arguments in the table's order. values holds
// each argument by name: addresses (0 for an absent array) for the array
// kinds, { at, count } for colours and indices, texts for codes.
function engineCall(name, values) {
  const args = [];
  for (const [arg, kind] of engineSurface[name]) {
    const value = values[arg];
    if (kind === 'colours' || kind === 'indices') args.push(value.at, value.count);
    else if (kind === 'flag') args.push(value ? 1 : 0);
    else if (kind === 'code') args.push(engineCode(arg, value));
    else if (typeof value !== 'number') throw new TypeError(`engine: ${name} has no ${arg}`);
    else args.push(value);
  }
  return engineWasm[name](...args);
}

function lab(r, g, b) {
  const at = engineCall('lab', { r, g, b }) / 8;
  const view = new Float64Array(engineWasm.memory.buffer);
  return [view[at], view[at + 1], view[at + 2]];
}

// Runs use(...addresses) with each [values, Type] copied into fresh wasm
// memory as that typed-array type (address 0 for absent values; plain
// arrays are welcome), and releases the memory after. All the room is taken
// before anything is written: a failed alloc gives 0 (or an address with
// too little memory behind it), and the call then fails with an
// out-of-memory error without writing a byte.
function engineWith(arrays, use) {
  const held = [];
  try {
    for (const [values, Type] of arrays) {
      if (values == null) {
        held.push(0);
        continue;
      }
      const bytes = values.length * Type.BYTES_PER_ELEMENT;
      const at = bytes < 2 ** 31 ? engineWasm.alloc(bytes) >>> 0 : 0;
      held.push(at);
      if (at === 0 || at + bytes > engineWasm.memory.buffer.byteLength) {
        throw new RangeError(`engine: out of memory, no room for ${bytes} bytes`);
      }
    }
    arrays.forEach(([values, Type], k) => {
      if (values != null) new Type(engineWasm.memory.buffer, held[k], values.length).set(values);
    });
    return use(...held);
  } finally {
    for (const at of held) if (at) engineWasm.release(at);
  }
}

function engineFail(message) {
  throw new TypeError('convert: ' + message);
}

// The checks on sizes and lengths that every engine entry makes of its input.
function engineSize(name, value, low, high) {
  if (!Number.isInteger(value) || value < low || value > high) {
    throw new TypeError(`${name} must be a whole number from ${low} to ${high}, not ${value}`);
  }
}

function engineLength(name, array, length) {
  if (array == null || typeof array.length !== 'number' || array.length !== length) {
    throw new TypeError(`${name} must hold ${length} values, not ${array?.length}`);
  }
}

function engineWhole(input, name, low, high, fallback) {
  const value = input[name] ?? fallback;
  // A refusal names what was given, null included.
  engineSize('convert: ' + name, value ?? input[name], low, high);
  return value;
}

function engineNumber(input, name, fallback) {
  const value = input[name] ?? fallback;
  if (typeof value !== 'number' || !Number.isFinite(value)) engineFail(`${name} must be a number, not ${input[name]}`);
  return value;
}

function engineBytes(input, name, length, required) {
  const value = input[name];
  if (value == null && !required) return null;
  engineLength('convert: ' + name, value, length);
  return value;
}

function convert(input) {
  if (input == null || typeof input !== 'object') engineFail('needs a ConvertInput record');
  const w = engineWhole(input, 'w', 1, 500);
  const h = engineWhole(input, 'h', 1, 500);
  const n = w * h;
  const data = engineBytes(input, 'data', 4 * n, true);
  const strokes = engineBytes(input, 'strokes', n, false);
  const coverage = engineBytes(input, 'coverage', 4 * n, false);
  const palette = input.palette;
  if (!Array.isArray(palette) || palette.length > 291) engineFail('palette must be a list of at most 291 entries');
  const rgb = new Uint8Array(3 * palette.length);
  palette.forEach((entry, k) => {
    const colour = Array.isArray(entry) ? entry[1] : undefined;
    if (typeof colour !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(colour)) {
      engineFail(`palette entry ${k} has no colour "#RRGGBB"`);
    }
    for (let c = 0; c < 3; c++) rgb[3 * k + c] = parseInt(colour.slice(1 + 2 * c, 3 + 2 * c), 16);
  });
  const allow = input.allow;
  if (!Array.isArray(allow) && !ArrayBuffer.isView(allow)) engineFail('allow must be a list of swatch indices');
  for (const s of allow) {
    if (!Number.isInteger(s) || s < 0 || s >= palette.length) engineFail(`allow names no swatch of the palette: ${s}`);
  }
  // Repeats would only multiply the engine's work.
  if (allow.length > palette.length) engineFail(`allow lists ${allow.length} swatches, the palette has ${palette.length}`);
  const listed = new Uint8Array(palette.length);
  for (const s of allow) {
    if (listed[s]) engineFail(`allow lists swatch ${s} twice`);
    listed[s] = 1;
  }
  const strength = engineNumber(input, 'strength', 0);
  const maxColors = engineWhole(input, 'maxColors', 0, 2147483647, 0);
  const tolerance = engineNumber(input, 'tolerance', 43);
  const contrast = engineNumber(input, 'contrast');
  const bright = engineNumber(input, 'bright');

  const arrays = [[data, Uint8ClampedArray], [rgb, Uint8Array], [allow, Int32Array],
    [strokes, Uint8ClampedArray], [coverage, Uint8ClampedArray]];
  return engineWith(arrays, (dataAt, rgbAt, allowAt, strokesAt, coverageAt) => {
    const replyAt = engineCall('convert', {
      ...input, w, h, strength, maxColors, tolerance, contrast, bright,
      data: dataAt,
      palette: { at: rgbAt, count: palette.length },
      allow: { at: allowAt, count: allow.length },
      strokes: strokesAt,
      coverage: coverageAt,
    });
    const fields = new Int32Array(engineWasm.memory.buffer, replyAt, engineSurface.reply.length);
    const reply = Object.fromEntries(engineSurface.reply.map((name, k) => [name, fields[k]]));
    if (reply.errorLength > 0) {
      const text = new Uint8Array(engineWasm.memory.buffer, reply.error, reply.errorLength);
      throw new Error(new TextDecoder().decode(text));
    }
    return new Int16Array(engineWasm.memory.buffer, reply.grid, reply.cells).slice();
  });
}

// Source sampling (the page's preparation of a ConvertInput).

// The exact area average of an RGBA picture of width × height pixels into
// w × h cells; a strokes array of w × h bytes, when passed, receives each
// cell's dark coverage.
function areaGrid(data, width, height, w, h, strokes) {
  engineSize('areaGrid: width', width, 1, 1 << 15);
  engineSize('areaGrid: height', height, 1, 1 << 15);
  engineSize('areaGrid: w', w, 1, 500);
  engineSize('areaGrid: h', h, 1, 500);
  engineLength('areaGrid: data', data, 4 * width * height);
  const n = w * h;
  if (strokes != null) engineLength('areaGrid: strokes', strokes, n);
  return engineWith([[data, Uint8Array], [strokes, Uint8Array]], (dataAt, strokesAt) => {
    const at = engineCall('areaGrid', { data: dataAt, width, height, w, h, strokes: strokesAt });
    const memory = engineWasm.memory.buffer;
    if (strokes != null) strokes.set(new Uint8Array(memory, strokesAt, n));
    return new Uint8ClampedArray(memory, at, 4 * n).slice();
  });
}

// Turns the dark coverage in strokes into the stroke mask and darkens the
// stroke cells of out, both in place, judging by the averages means.
function sampleStrokes(out, means, strokes, w, h) {
  engineSize('sampleStrokes: w', w, 1, 500);
  engineSize('sampleStrokes: h', h, 1, 500);
  const n = w * h;
  engineLength('sampleStrokes: out', out, 4 * n);
  engineLength('sampleStrokes: means', means, 4 * n);
  engineLength('sampleStrokes: strokes', strokes, n);
  engineWith([[out, Uint8Array], [means, Uint8Array], [strokes, Uint8Array]], (outAt, meansAt, strokesAt) => {
    engineCall('sampleStrokes', { out: outAt, means: meansAt, strokes: strokesAt, w, h });
    const memory = engineWasm.memory.buffer;
    out.set(new Uint8Array(memory, outAt, 4 * n));
    strokes.set(new Uint8Array(memory, strokesAt, n));
  });
}

// As a worker's program: one grid back per ConvertInput, in order. An
// exception is left to reach the page as the worker's error event.
if (typeof document === 'undefined' && typeof postMessage === 'function') {
  engineRehearse();
  globalThis.onmessage = (event) => {
    const grid = convert(event.data);
    postMessage(grid, [grid.buffer]);
  };
}

// A fresh engine's first conversion takes about a third longer than its
// next (its first calls, its memory's first use): a millisecond at 104 × 104
// cells. The page starts preview workers ahead of their requests, so a
// worker pays most of that while it waits, on a small picture of its own in
// many colours, once in each look's method (some 3 ms of its start-up).
function engineRehearse() {
  const n = 48;
  const data = new Uint8ClampedArray(4 * n * n);
  for (let i = 0; i < data.length; i++) data[i] = i % 4 === 3 ? 255 : (i * 37 + (i >> 7) * 11) % 256;
  const palette = [];
  for (let k = 0; k < 160; k++) {
    const hex = [(k * 41) % 256, (k * 97) % 256, (k * 53) % 256].map((v) => v.toString(16).padStart(2, '0')).join('');
    palette.push(['C' + k, '#' + hex]);
  }
  const allow = palette.map((_, k) => k);
  try {
    for (const [method, anime] of [['cartoon', false], ['cartoon', true], ['photo', false]]) {
      convert({ w: n, h: n, data, palette, allow, method, anime, contrast: 0, bright: 0 });
    }
  } catch {
    // Only a head start: the requests find out for themselves.
  }
}
