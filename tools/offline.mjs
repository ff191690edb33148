// Writes the offline worker `sw` into a build folder: every other served file
// with the SHA-256 of its bytes as served, in name order, and the cache name
// "vemra-" + a tag taken from those digests and the worker's own source, so
// that two builds whose files differ never share a cache. It must run after
// every other file of the folder is final.
import { createHash } from 'node:crypto';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const template = fileURLToPath(new URL('../frontend/sw.js', import.meta.url));
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// names: the served names of the folder's files; "sw" itself is left out.
export async function writeWorker(folder, names) {
  const assets = {};
  for (const name of names.filter((name) => name !== 'sw').sort()) {
    let bytes;
    try {
      bytes = await readFile(join(folder, name));
    } catch (error) {
      throw new Error(`sw: the served file /${name} is missing from ${folder} (${error.code ?? error.message})`);
    }
    assets[`/${name}`] = sha256(bytes);
  }
  const source = await readFile(template, 'utf8');
  const slot = '{ /* __ASSETS__ */ }';
  if (!source.includes(slot) || !source.includes('__VERSION__')) throw new Error('frontend/sw.js: no __ASSETS__ or __VERSION__ slot');
  const version = `vemra-${sha256(source + JSON.stringify(assets)).slice(0, 16)}`;
  const list = `{\n${Object.entries(assets).map(([path, sum]) => `  '${path}': '${sum}',`).join('\n')}\n}`;
  await writeFile(join(folder, 'sw'), source.replace('__VERSION__', version).replace(slot, list));
  return { version, assets };
}
