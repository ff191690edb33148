// The served icon table: every name the interface draws has its drawing, so
// no button shows an empty icon.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = fileURLToPath(new URL('../..', import.meta.url));
const icons = vm.runInNewContext(`${readFileSync(join(root, 'build/www/icons'), 'utf8')}\nicons`);

// The names the interface draws; the application module adds the last two itself.
const drawn = ['ArrowLeft', 'ArrowRight', 'Check', 'CircleDot', 'Crop', 'Download', 'Eraser', 'FlipHorizontal2',
  'FolderOpen', 'Grid3X3', 'Hand', 'ImagePlus', 'Minus', 'Monitor', 'PaintBucket', 'Pencil', 'Pipette', 'Plus',
  'Redo2', 'ShoppingBasket', 'SlidersHorizontal', 'Undo2', 'X'];
const own = ['Type', 'Qr'];

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.(js|html)$/.test(entry.name) ? [path] : [];
  });
}

// The attributes without which an element draws nothing.
const geometry = { path: ['d'], rect: ['x', 'y', 'width', 'height'], line: ['x1', 'y1', 'x2', 'y2'], circle: ['cx', 'cy', 'r'] };

test('every name the interface draws has its whole drawing: each element with its geometry', () => {
  for (const name of drawn) {
    const parts = icons[name];
    assert.ok(Array.isArray(parts) && parts.length > 0, `${name} has no drawing`);
    for (const [element, attributes] of parts) {
      assert.ok(Object.hasOwn(geometry, element), `${name}: ${element}`);
      for (const key of geometry[element]) assert.match(attributes[key] ?? '', /\d/, `${name}: ${element} without ${key}`);
    }
  }
});

test('every icon named in the page and its scripts is in the table', () => {
  const named = new Map();
  for (const file of [join(root, 'frontend/index.html'), ...sources(join(root, 'frontend/app'))]) {
    const text = readFileSync(file, 'utf8');
    const found = [...text.matchAll(/data-i=\\?["'`]([A-Za-z0-9]+)["'`\\]/g), ...text.matchAll(/glyph\(\s*["'`]([A-Za-z0-9]+)["'`]\s*\)/g)];
    for (const [, name] of found) named.set(name, file.slice(root.length));
  }
  assert.ok(named.size > 0);
  for (const [name, file] of named) {
    assert.ok(own.includes(name) || icons[name]?.length > 0, `${file} draws ${name}, which the icon table lacks`);
  }
});
