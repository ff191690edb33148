// The served engine's two builds and its use of wasm memory: without
// WebAssembly SIMD it runs its scalar build, with the native grids; when
// wasm memory has no room a call fails before it writes anything.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { generatedInputs, isolatedEngine, nativeAnswers } from './engine-inputs.js';

const build = (name) => readFileSync(fileURLToPath(new URL(`../../build/${name}`, import.meta.url)));

const answers = (engine, inputs) =>
  inputs.map((input) => {
    try {
      return { grid: Array.from(engine.convert(input)) };
    } catch (error) {
      return { error: error.message };
    }
  });

test('with WebAssembly SIMD the engine runs its SIMD build', () => {
  const engine = isolatedEngine();
  assert.deepEqual(engine.compiled, [build('engine.wasm')]);
});

test('without WebAssembly SIMD it runs its scalar build and gives the same grids', () => {
  const engine = isolatedEngine({ simd: false });
  assert.deepEqual(engine.compiled, [build('engine-scalar.wasm')]);
  const inputs = generatedInputs(80, 31);
  assert.deepEqual(answers(engine, inputs), nativeAnswers(inputs));
  const [L] = engine.lab(255, 255, 255);
  assert.ok(Math.abs(L - 1) < 1e-6);
});

const tiny = {
  w: 2, h: 2, data: [255, 255, 255, 255, 0, 0, 0, 255, 220, 30, 30, 255, 255, 255, 255, 0],
  palette: [['A1', '#FFFFFF'], ['A2', '#000000'], ['A3', '#DC1E1E']], allow: [0, 1, 2],
  method: 'raw', contrast: 0, bright: 0,
};
const calls = {
  convert: (engine) => engine.convert(tiny),
  areaGrid: (engine) => engine.areaGrid(new Uint8Array(16).fill(200), 2, 2, 1, 1, new Uint8Array(1)),
  sampleStrokes: (engine) => engine.sampleStrokes(new Uint8Array(36), new Uint8Array(36), new Uint8Array(9), 3, 3),
};

// An allocator whose call number `failing` finds no room: it answers 0, or
// an address with too little memory behind it.
function scarce(failing, answer) {
  const log = { given: [], released: [] };
  const memory = (real) => {
    let count = 0;
    return {
      alloc: (bytes) => {
        if (++count === failing) return answer === 'none' ? 0 : real.memory.buffer.byteLength - bytes + 1;
        const at = real.alloc(bytes);
        log.given.push(at);
        return at;
      },
      release: (at) => {
        log.released.push(at);
        if (log.given.includes(at)) real.release(at);
      },
    };
  };
  return { memory, log };
}

test('when wasm memory has no room a call fails with an out-of-memory error and writes nothing', () => {
  for (const [name, call] of Object.entries(calls)) {
    for (const answer of ['none', 'short']) {
      // The first allocation fails: not one byte of wasm memory changes.
      const first = scarce(1, answer);
      const engine = isolatedEngine({ memory: first.memory });
      const before = Buffer.from(engine.run('engineWasm.memory.buffer'));
      assert.throws(() => call(engine), /engine: out of memory, no room for \d+ bytes/, `${name} ${answer}`);
      assert.ok(before.equals(Buffer.from(engine.run('engineWasm.memory.buffer'))), `${name} ${answer}`);
      // A later one fails: what was taken is given back, and the engine
      // still works.
      const second = scarce(2, answer);
      const again = isolatedEngine({ memory: second.memory });
      assert.throws(() => call(again), /out of memory/, `${name} ${answer}`);
      assert.deepEqual(second.log.given.filter((at) => !second.log.released.includes(at)), [], `${name} ${answer}`);
    }
  }
  const engine = isolatedEngine({ memory: scarce(2, 'none').memory });
  assert.throws(() => calls.convert(engine), /out of memory/);
  assert.deepEqual(Array.from(calls.convert(engine)), [0, 1, 2, -1]);
});
