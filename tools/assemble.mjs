// Assembles build/www: every front-end source under the name the page, the
// offline cache and the desktop host use for it.
// Usage: node tools/assemble.mjs <engine.wasm> <out dir>
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { palettesScript } from './palettes.mjs';

const [wasmPath = 'build/engine.wasm', out = 'build/www'] = process.argv.slice(2);

async function engine() {
  const source = await readFile('frontend/engine.js', 'utf8');
  const wasm = await readFile(wasmPath);
  if (!source.includes('__ENGINE_WASM__')) throw new Error('frontend/engine.js: no __ENGINE_WASM__ slot');
  return source.replace('__ENGINE_WASM__', wasm.toString('base64'));
}

const copy = (path) => () => readFile(path);

// served name -> how to make it
const files = {
  engine,
  palettes: () => palettesScript(),
  studio: copy('frontend/studio.js'),
};

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
for (const [name, make] of Object.entries(files)) {
  await writeFile(join(out, name), await make());
}
