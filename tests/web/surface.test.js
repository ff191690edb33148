// The wasm surface's one table (engine/wasm/surface.hpp): the served
// engine's copy of it is the same, and the compiled exports take the
// arguments it lists.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { loadServed } from './engine-inputs.js';

loadServed('engine');
const served = vm.runInThisContext('({ surface: engineSurface, wasm: engineWasm })');

const header = readFileSync(fileURLToPath(new URL('../../engine/wasm/surface.hpp', import.meta.url)), 'utf8');

// The X(...) entries of one table macro, each as its list of words.
function table(macro) {
  const start = header.indexOf(`#define ${macro}(X)`);
  assert.ok(start >= 0, `surface.hpp has no ${macro}`);
  const lines = [];
  for (const line of header.slice(start).split('\n').slice(1)) {
    lines.push(line);
    if (!line.trimEnd().endsWith('\\')) break;
  }
  return [...lines.join('\n').matchAll(/X\(([^)]*)\)/g)].map(([, words]) => words.split(',').map((w) => w.trim()));
}

function texts(list, unknown) {
  const names = header.match(new RegExp(`std::string_view ${list}\\[\\] = \\{([^}]*)\\}`))[1];
  return {
    names: [...names.matchAll(/"([^"]*)"/g)].map(([, name]) => name),
    unknown: Number(header.match(new RegExp(`int ${unknown} = (\\d+);`))[1]),
  };
}

const exports = { convert: 'VEMRA_CONVERT', lab: 'VEMRA_LAB', areaGrid: 'VEMRA_AREA_GRID', sampleStrokes: 'VEMRA_SAMPLE_STROKES' };

test("engine.js carries surface.hpp's table", () => {
  const expected = Object.fromEntries(Object.entries(exports).map(([name, macro]) => [name, table(macro)]));
  expected.reply = table('VEMRA_CONVERT_REPLY').map(([name]) => name);
  expected.texts = {
    method: texts('methods', 'unknownMethod'),
    difficulty: texts('difficulties', 'unknownDifficulty'),
    profile: texts('profiles', 'unknownProfile'),
    dither: texts('dithers', 'unknownDither'),
  };
  assert.deepEqual(JSON.parse(JSON.stringify(served.surface)), expected);
});

test('each compiled export takes the parameters its arguments stand for', () => {
  const width = { colours: 2, indices: 2 };
  for (const name of Object.keys(exports)) {
    const parameters = served.surface[name].reduce((sum, [, kind]) => sum + (width[kind] ?? 1), 0);
    assert.equal(served.wasm[name].length, parameters, name);
  }
});
