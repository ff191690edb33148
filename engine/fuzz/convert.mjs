// A differential fuzz run of convert: random and hostile inputs through the
// served (wasm) engine and through the native build under AddressSanitizer
// and UndefinedBehaviorSanitizer (tools/fuzz-engine.sh builds it). Every
// input must leave the native build standing; where engine.js lets an input
// through, both builds must give the same grid or the same refusal.
// Usage: node engine/fuzz/convert.mjs <sanitized vemra_grid> <seconds> [seed]
// A failing input is kept under build/fuzz/ as a vemra_grid input and as
// JSON, and the run exits with 1.
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { generatedInputs, loadServed, palette, random } from '../../tests/web/engine-inputs.js';

const [tool, secondsText = '60', seedText] = process.argv.slice(2);
if (!tool) throw new Error('usage: node engine/fuzz/convert.mjs <vemra_grid> <seconds> [seed]');
const seed = seedText ? Number(seedText) : Date.now() % 1e9;
const out = fileURLToPath(new URL('../../build/fuzz/', import.meta.url));
mkdirSync(out, { recursive: true });

loadServed('engine');
const surface = vm.runInThisContext('engineSurface');

const pick = (rnd, list) => list[Math.floor(rnd() * list.length)];
// Capped past what the engine takes: a hostile side of 2^31 with the other
// side 1 would otherwise ask node for two billion elements and end the run.
const sized = (n, fill) => Array.from({ length: Math.max(0, Math.min(n, 4 * 500 * 500 + 4)) }, fill);

// Changes that a page would never send, and some it might; each may leave
// the input valid or not.
const hostile = [
  (i, r) => { i.w = pick(r, [0, -1, 501, 2.5, NaN, 1e12, '3', null]); },
  (i, r) => { i.h = pick(r, [0, -7, 501, 1.5, Infinity, 2 ** 31, undefined]); },
  (i) => { [i.w, i.h] = [i.h, i.w]; },
  (i, r) => { i.data = Array.from(i.data).slice(0, -1 - Math.floor(r() * 4)); },
  (i) => { i.data = [...Array.from(i.data), 1, 2, 3, 4]; },
  (i, r) => { i.data = Array.from(i.data, (v) => pick(r, [v, v, v, 300, -5, 2.5, NaN, '7', 1e300])); },
  (i, r) => { i.data = pick(r, [null, undefined, 'pixels', {}]); },
  (i) => { i.palette = [...i.palette, ...i.palette, ...i.palette].slice(0, 292); },
  (i) => { i.palette = []; i.allow = []; },
  (i, r) => { i.palette = i.palette.map((e, k) => (k ? e : [e[0], pick(r, ['#GGGGGG', 'red', '#fff', null, 7])])); },
  (i, r) => { i.palette = i.palette.map((e, k) => (k ? e : pick(r, ['#FFFFFF', null, []]))); },
  (i) => { i.palette = i.palette.map((e) => [e[0], e[1].toLowerCase()]); },
  (i) => { i.allow = [...i.allow, i.allow[0] ?? 0]; },
  (i, r) => { i.allow = [pick(r, [-1, i.palette.length, 2 ** 31, 2.5, NaN, '1'])]; },
  (i) => { i.allow = new Int32Array(29100); },
  (i) => { i.allow = [...i.allow].reverse(); },
  (i) => { i.allow = i.allow.slice(0, 1); },
  (i) => { i.allow = []; },
  (i, r) => { i.allow = pick(r, ['all', null, 5]); },
  (i, r) => { i.strength = pick(r, [NaN, Infinity, -50, 1e300, -1e300, 1e6, 1e-300]); },
  (i, r) => { i.tolerance = pick(r, [-5, 0, 1e9, NaN, -Infinity, 0.5, 1e300]); },
  (i, r) => { i.contrast = pick(r, [1e6, -1e6, -100, -200, 1e-300, NaN, undefined, 1e300]); },
  (i, r) => { i.bright = pick(r, [1e9, -1e9, 255, -255, undefined, '5', -1e300]); },
  (i, r) => { i.maxColors = pick(r, [-1, 2.5, 1e10, 2147483647, 291, 1, 0, null, 2]); },
  (i, r) => { i.method = pick(r, ['Cartoon', '', null, 123, 'raw ', 'easy', 'photo', 'strong', 'cartoon']); },
  (i, r) => { i.difficulty = pick(r, ['Easy', 'detail', 'easy', '', 'hard', null]); },
  (i, r) => { i.dither = pick(r, ['fs', 'at', 'FS', 'x', '', null]); },
  (i, r) => { i.profile = pick(r, ['face', 'pet', 'cat', '', 0]); },
  (i, r) => { i.anime = pick(r, [1, 0, 'yes', '', null, true]); i.protect = pick(r, [true, false, 'no', 2]); },
  (i, r) => { i.remove = pick(r, [true, 1]); i.clean = pick(r, [true, false]); },
  (i, r) => { i.strokes = sized(i.w * i.h + pick(r, [-1, 1, 0, 0]), () => pick(r, [0, 1, 7, 255, 0])); },
  (i, r) => { const v = pick(r, [0, 255, 128]); i.coverage = sized(4 * i.w * i.h + pick(r, [-4, 4, 0, 0]), () => v); },
  (i, r) => { i.data = Array.from(i.data, (v, k) => (k % 4 === 3 ? pick(r, [0, 109, 110, 255]) : v)); },
];

// A big or thin picture now and then: the sides the engine accepts at most.
function shaped(rnd) {
  const [w, h] = pick(rnd, [[500, 500], [1, 500], [500, 1], [1, 1], [500, 3]]);
  const colours = palette('mard291');
  const data = new Uint8ClampedArray(w * h * 4).map((_, k) => (k % 4 === 3 ? 255 : (k * 2654435761) >>> 24));
  return {
    w, h, data, palette: colours, allow: colours.map((_, s) => s), contrast: 0, bright: 0,
    method: pick(rnd, ['cartoon', 'photo', 'strong', 'raw']), anime: rnd() < 0.5, difficulty: pick(rnd, ['', 'easy']),
    protect: rnd() < 0.5, strength: 30, maxColors: pick(rnd, [10, 20, 291]), dither: pick(rnd, ['', 'fs']),
    coverage: data, strokes: new Uint8Array(w * h).map((_, k) => (k % 13 === 0 ? 1 : 0)),
  };
}

function batch(rnd, size) {
  const inputs = generatedInputs(size, Math.floor(rnd() * 2 ** 31));
  if (rnd() < 0.05) inputs.push(shaped(rnd));
  for (const input of inputs) {
    for (let n = rnd() < 0.6 ? Math.floor(rnd() * 4) : 0; n > 0; n--) {
      try {
        pick(rnd, hostile)(input, rnd);
      } catch {
        // an earlier change left nothing for this one to change
      }
    }
  }
  return inputs;
}

// An input as vemra_grid reads it. For an input engine.js lets through this
// says what convert was given (texts as their code, flags as truthy, arrays
// as the typed arrays engine.js copies them into); for one it refuses, it
// says something near, for the native build to survive.
function gridText(input) {
  const lines = [];
  const list = (values, Type) => (values != null && typeof values.length === 'number'
    ? Array.from(Type.from(Array.from(values, Number))).join(' ') : 'x');
  for (const name of ['w', 'h']) if (input[name] != null) lines.push(`${name} ${input[name]}`);
  if (input.data != null) lines.push(`data ${list(input.data, Uint8ClampedArray)}`);
  if (Array.isArray(input.palette)) {
    lines.push(`palette ${input.palette.map((e) => (Array.isArray(e) && typeof e[1] === 'string' ? e[1] : 'x')).join(' ')}`);
  }
  if (input.allow != null) lines.push(`allow ${Array.from(input.allow ?? []).join(' ')}`);
  for (const [name, { names }] of Object.entries(surface.texts)) {
    const value = input[name];
    if (value == null || value === '') continue;
    lines.push(`${name} ${names.indexOf(String(value)) > 0 ? String(value) : 'unknown'}`);
  }
  for (const name of ['anime', 'protect', 'remove', 'clean']) if (name in input) lines.push(`${name} ${input[name] ? 1 : 0}`);
  for (const name of ['strength', 'maxColors', 'tolerance', 'contrast', 'bright']) {
    if (input[name] != null) lines.push(`${name} ${typeof input[name] === 'number' ? input[name] : 'x'}`);
  }
  for (const name of ['strokes', 'coverage']) if (input[name] != null) lines.push(`${name} ${list(input[name], Uint8ClampedArray)}`);
  return lines.join('\n') + '\nend\n';
}

// The native build's answers to a batch: one line each, then its exit.
function native(inputs) {
  return new Promise((done) => {
    const run = spawn(tool, ['--stream'], {
      env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=1', UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1' },
    });
    let stdout = '', stderr = '';
    run.stdout.on('data', (chunk) => (stdout += chunk));
    run.stderr.on('data', (chunk) => (stderr += chunk));
    run.on('close', (status) => {
      const answers = stdout.split('\n').filter(Boolean).map((line) =>
        line.startsWith('grid') ? { grid: line.slice(5).split(' ').map(Number) } : { error: line.slice(6) });
      done({ status, stderr, answers });
    });
    run.stdin.on('error', () => {});  // a crash closes it early; the exit says why
    run.stdin.end(inputs.map(gridText).join(''));
  });
}

function wasm(input) {
  try {
    return { grid: Array.from(convert(input)) };
  } catch (error) {
    // engine.js's own checks throw TypeError before the wasm engine sees it.
    return error instanceof TypeError ? { refused: error.message } : { error: error.message };
  }
}

const plain = (input) => JSON.stringify(input, (_, v) => (ArrayBuffer.isView(v) ? Array.from(v) : v));

let failures = 0;
function keep(input, why) {
  const name = `engine-${seed}-${++failures}`;
  writeFileSync(`${out}${name}.txt`, gridText(input));
  writeFileSync(`${out}${name}.json`, plain(input));
  console.error(`engine fuzz: ${why}\n  native: ${tool} build/fuzz/${name}.txt\n  input:  build/fuzz/${name}.json`);
}

const rnd = random(seed);
const deadline = Date.now() + Number(secondsText) * 1000;
const parallel = Math.max(2, Math.min(8, Math.floor(availableParallelism() / 2)));
let tried = 0, compared = 0;
while (Date.now() < deadline && failures === 0) {
  const batches = Array.from({ length: parallel }, () => batch(rnd, 24));
  const running = batches.map(native);
  for (const [k, inputs] of batches.entries()) {
    const expected = inputs.map(wasm);
    const { status, stderr, answers } = await running[k];
    tried += inputs.length;
    if (status !== 0 || answers.length !== inputs.length) {
      const at = Math.min(answers.length, inputs.length - 1);
      keep(inputs[at], `the native build failed (status ${status}) on an input:\n${stderr.trim().split('\n').slice(0, 30).join('\n')}`);
      break;
    }
    for (const [n, answer] of expected.entries()) {
      if (answer.refused) continue;
      compared++;
      const got = answers[n];
      if (JSON.stringify(got) !== JSON.stringify(answer)) {
        keep(inputs[n], `wasm and native differ: wasm ${JSON.stringify(answer).slice(0, 200)}, native ${JSON.stringify(got).slice(0, 200)}`);
        break;
      }
    }
    if (failures) break;
  }
}
console.log(`engine fuzz: ${tried} inputs, ${compared} compared with wasm, seed ${seed}${failures ? ', FAILED' : ''}`);
process.exit(failures ? 1 : 0);
