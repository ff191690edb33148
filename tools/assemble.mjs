// Assembles build/www: every front-end source under the name the page, the
// offline cache and the desktop host use for it.
// Usage: node tools/assemble.mjs <engine.wasm> <out dir>
// (the engine's scalar build lies beside it as engine-scalar.wasm)
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { build } from 'esbuild';
import { palettesScript } from './palettes.mjs';
import { appIcon } from './appicon.mjs';
import { writeWorker } from './offline.mjs';

const [wasmPath = 'build/engine.wasm', out = 'build/www'] = process.argv.slice(2);

// The engine script with its two builds inside: with WebAssembly SIMD and without.
async function engine() {
  let source = await readFile('frontend/engine.js', 'utf8');
  const builds = { __ENGINE_WASM__: wasmPath, __ENGINE_WASM_SCALAR__: wasmPath.replace(/\.wasm$/, '-scalar.wasm') };
  for (const [slot, path] of Object.entries(builds)) {
    if (!source.includes(`'${slot}'`)) throw new Error(`frontend/engine.js: no ${slot} slot`);
    source = source.replace(`'${slot}'`, `'${(await readFile(path)).toString('base64')}'`);
  }
  return source;
}

const copy = (path) => () => readFile(path);

// The style sheet's files in cascade order. Each keeps its own rules for the
// wide steps, the short and the narrow layout, so a later file's rules win
// over an earlier one's in every layout.
const styleParts = ['base', 'controls', 'shell', 'home', 'start', 'board', 'adjust', 'editor', 'make', 'prep', 'export', 'dialogs', 'clients'];

async function style() {
  const parts = await Promise.all(styleParts.map((name) => readFile(`frontend/style/${name}.css`, 'utf8')));
  return parts.join('\n');
}

// Served modules that a bundle imports at run time instead of holding a copy.
const served = { 'frontend/studio.js': './studio', 'frontend/export/index.js': './export' };

// One served ES module bundled from its sources (unminified).
const bundle = (entry) => async () => {
  const external = {
    name: 'served',
    setup(b) {
      b.onResolve({ filter: /^\./ }, ({ path, resolveDir }) => {
        const file = resolve(resolveDir, path);
        const hit = Object.keys(served).find((source) => resolve(source) === file && resolve(entry) !== file);
        return hit ? { path: served[hit], external: true } : undefined;
      });
    },
  };
  const result = await build({
    entryPoints: [entry],
    bundle: true,
    format: 'esm',
    charset: 'utf8',
    write: false,
    plugins: [external],
    logLevel: 'silent',
  });
  return result.outputFiles[0].contents;
};

// The page's icon names and the Lucide files they are drawn from.
const lucide = {
  ArrowLeft: 'arrow-left',
  ArrowRight: 'arrow-right',
  Check: 'check',
  CircleDot: 'circle-dot',
  Crop: 'crop',
  Download: 'download',
  Eraser: 'eraser',
  FlipHorizontal2: 'flip-horizontal-2',
  FolderOpen: 'folder-open',
  Grid3X3: 'grid-3x3',
  Hand: 'hand',
  ImagePlus: 'image-plus',
  Minus: 'minus',
  Monitor: 'monitor',
  PaintBucket: 'paint-bucket',
  Pencil: 'pencil',
  Pipette: 'pipette',
  Plus: 'plus',
  Redo2: 'redo-2',
  ShoppingBasket: 'shopping-basket',
  SlidersHorizontal: 'sliders-horizontal',
  Undo2: 'undo-2',
  X: 'x',
};

// Each icon as a list of [element, attributes] pairs, read from the SVG files
// of lucide-static (its file names include the renamed icons' old names).
async function icons() {
  const table = {};
  for (const [name, file] of Object.entries(lucide)) {
    const svg = await readFile(`node_modules/lucide-static/icons/${file}.svg`, 'utf8');
    const body = svg.slice(svg.indexOf('>', svg.indexOf('<svg')) + 1, svg.lastIndexOf('</svg>'));
    table[name] = [...body.matchAll(/<([a-z]+)\b([^>]*?)\/?>/g)].map(([, element, attributes]) => [
      element,
      Object.fromEntries([...attributes.matchAll(/([a-zA-Z][a-zA-Z0-9-]*)="([^"]*)"/g)].map(([, key, value]) => [key, value])),
    ]);
    if (!table[name].length) throw new Error(`lucide-static: no drawing in ${file}.svg`);
  }
  const source = await readFile('frontend/icons.js', 'utf8');
  if (!source.includes('__ICONS__')) throw new Error('frontend/icons.js: no __ICONS__ slot');
  return source.replace('__ICONS__', JSON.stringify(table));
}

// The QR encoder with its UTF-8 add-on, one plain script whose `qrcode`
// stays a page-wide global.
async function qr() {
  const encoder = await readFile('node_modules/qrcode-generator/qrcode.js', 'utf8');
  const utf8 = await readFile('node_modules/qrcode-generator/qrcode_UTF8.js', 'utf8');
  return `${encoder}\n${utf8}\n`;
}

const mit = (copyright) => `${copyright}

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in
all copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.
`;

// The licence notices of everything the page ships, in the words of each
// package (qrcode-generator states its MIT licence only in its source).
async function notices() {
  const version = async (name) => JSON.parse(await readFile(`node_modules/${name}/package.json`, 'utf8')).version;
  const parts = [
    ['qrcode-generator', 'QR code encoder (qr.min)', mit('Copyright (c) 2009 Kazuhiko Arase')],
    ['jsqr', 'QR code reader (scan.min)', await readFile('node_modules/jsqr/LICENSE', 'utf8')],
    ['jspdf', 'PDF writer (pdf.min)', await readFile('node_modules/jspdf/LICENSE', 'utf8')],
    ['lucide-static', 'Interface icons (icons)', await readFile('node_modules/lucide-static/LICENSE', 'utf8')],
    ['geist', 'Typeface Geist (geist.woff2)', await readFile('node_modules/geist/LICENSE.txt', 'utf8')],
  ];
  let text = 'Vemra uses the following open-source software. Their licence notices follow.\n';
  for (const [name, role, licence] of parts) {
    text += `\n${'='.repeat(78)}\n${name} ${await version(name)} · ${role}\n${'='.repeat(78)}\n\n${licence.trim()}\n`;
  }
  return text;
}

// served name -> how to make it
const files = {
  index: copy('frontend/index.html'),
  style,
  app: bundle('frontend/app/main.js'),
  engine,
  icons,
  'qr.min': qr,
  'scan.min': copy('node_modules/jsqr/dist/jsQR.js'),
  'geist.woff2': copy('node_modules/geist/dist/fonts/geist-sans/Geist-Variable.woff2'),
  'notices.txt': notices,
  'demo.svg': copy('frontend/assets/demo.svg'),
  'icon.png': () => appIcon(1024),
  'icon-512.png': () => appIcon(512),
  'icon-192.png': () => appIcon(192),
  palettes: () => palettesScript(),
  studio: bundle('frontend/studio.js'),
  'manifest.webmanifest': copy('frontend/manifest.webmanifest'),
  export: bundle('frontend/export/index.js'),
  'pdf.min': copy('node_modules/jspdf/dist/jspdf.umd.min.js'),
};

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
for (const [name, make] of Object.entries(files)) {
  await writeFile(join(out, name), await make());
}
// The offline worker lists every other file with its digest, so it comes last.
await writeWorker(out, Object.keys(files));
