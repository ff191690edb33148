// The application's sources import one way: ui/host/work ← pictures ← store/save ←
// nav ← hub ← history ← the feature files and folders ← open ← main, and no
// feature imports another; outside frontend/app/ they import only the
// modules the page loads by name (studio, export). The studio module's entry
// re-exports its concern files under frontend/studio/, which import only each
// other, never the entry back, and never round in a loop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, dirname, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = fileURLToPath(new URL('../../frontend', import.meta.url));
const app = join(frontend, 'app');

// Rank by path under frontend/app/; every other file is a feature.
// pictures.js draws the current work's colours (the bead glyphs), so it sits
// just above work.js.
const ranks = { 'ui.js': 0, 'host.js': 0, 'work.js': 0, 'pictures.js': 0.5, 'store.js': 1, 'save.js': 1, 'nav.js': 2, 'hub.js': 3,
  'history.js': 4, 'open.js': 6, 'main.js': 7 };
const feature = 5;
const rank = (path) => ranks[path] ?? feature;
// A feature is a top-level file or a folder.
const featureOf = (path) => path.split('/')[0];
// Sources outside frontend/app/ that stay imports of a served module.
const served = (path) => path === '../studio.js' || path === '../export/index.js';

// Why `from` may not import `to` (paths under frontend/app/), or null.
function refusal(from, to) {
  if (to.startsWith('../')) return served(to) ? null : 'outside frontend/app/ only studio and export are imported';
  if (rank(from) === feature && rank(to) === feature) {
    return featureOf(from) === featureOf(to) ? null : 'feature folders never import each other';
  }
  return rank(to) < rank(from) ? null : 'imports run ui/host/work ← pictures ← store ← nav ← hub ← history ← features ← open ← main';
}

function sources(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sources(path);
    return entry.name.endsWith('.js') ? [path] : [];
  });
}

// The module paths named by a source's static imports and re-exports.
function imported(text) {
  const bare = text.replace(/\/\*[\s\S]*?\*\/|\/\/.*$/gm, '');
  const statements = [
    /^\s*import\s+(?:[\w$*{},\s]+?\s+from\s+)?['"]([^'"]+)['"]/gm,
    /^\s*export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s+from\s+['"]([^'"]+)['"]/gm,
  ];
  return statements.flatMap((statement) => [...bare.matchAll(statement)].map(([, path]) => path));
}

const under = (path) => relative(app, path).split(sep).join('/');

test('the rule: one way down the ranks, features apart, only served modules outside', () => {
  const cases = [
    ['store.js', 'ui.js', null],
    ['ui.js', 'work.js', 'imports run'],
    ['nav.js', 'hub.js', 'imports run'],
    ['hub.js', 'nav.js', null],
    ['history.js', 'adjust/controls.js', 'imports run'],
    ['adjust/palette.js', 'adjust/controls.js', null],
    ['adjust/palette.js', 'history.js', null],
    ['adjust/palette.js', 'convert/runs.js', 'feature folders'],
    ['prep.js', 'board/paint.js', 'feature folders'],
    ['open.js', 'board/index.js', null],
    ['board/index.js', 'open.js', 'imports run'],
    ['main.js', 'open.js', null],
    ['convert/runs.js', '../studio.js', null],
    ['export-step.js', '../export/index.js', null],
    ['export-step.js', '../export/sheet.js', 'outside'],
    ['board/paint.js', '../engine.js', 'outside'],
  ];
  for (const [from, to, reason] of cases) {
    const found = refusal(from, to);
    if (reason === null) assert.equal(found, null, `${from} → ${to}`);
    else assert.match(found ?? '', new RegExp(reason), `${from} → ${to}`);
  }
});

test('frontend/app/ keeps to the rule', () => {
  const faults = [];
  for (const file of sources(app)) {
    const from = under(file);
    const paths = imported(readFileSync(file, 'utf8'));
    for (const path of paths) {
      if (!path.startsWith('.')) {
        faults.push(`${from}: ${path}: only relative imports`);
        continue;
      }
      const target = resolve(dirname(file), path);
      const to = target.startsWith(app + sep) ? under(target) : relative(app, target).split(sep).join('/');
      const reason = refusal(from, to);
      if (reason) faults.push(`${from} imports ${path}: ${reason}`);
    }
  }
  assert.deepEqual(faults, []);
  assert.ok(imported(readFileSync(join(app, 'main.js'), 'utf8')).length > 0, 'imports are found at all');
});

const studio = join(frontend, 'studio');
const studioEntry = join(frontend, 'studio.js');
const inStudio = (path) => path.startsWith(studio + sep);

// Why a studio source may import the file at `to` (absolute), or null. The
// entry and the concern files alike reach only the concern files.
function studioRefusal(to) {
  return inStudio(to) ? null : 'the studio sources import only files under frontend/studio/, never studio.js back';
}

// The first import loop of a graph (file → the files it imports) as the files
// along it, first and last the same; null when there is none.
function loop(graph) {
  const state = new Map(); // file → 'open' while on the path, 'done' after
  const path = [];
  const visit = (file) => {
    if (state.get(file) === 'done') return null;
    if (state.get(file) === 'open') return [...path.slice(path.indexOf(file)), file];
    state.set(file, 'open');
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    state.set(file, 'done');
    return null;
  };
  for (const file of graph.keys()) {
    const found = visit(file);
    if (found) return found;
  }
  return null;
}

test('the studio rule: only concern files, and no loop', () => {
  const refusals = [
    [join(studio, 'boards.js'), null],
    [join(studio, 'deeper', 'part.js'), null],
    [studioEntry, 'never studio.js back'],
    [join(frontend, 'export', 'index.js'), 'only files under'],
    [join(frontend, 'studio-old.js'), 'only files under'],
  ];
  for (const [to, reason] of refusals) {
    const found = studioRefusal(to);
    if (reason === null) assert.equal(found, null, to);
    else assert.match(found ?? '', new RegExp(reason), to);
  }
  const graphs = [
    ['a chain', { a: ['b'], b: ['c'], c: [] }, null],
    ['a diamond', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, null],
    ['two files importing each other', { a: ['b'], b: ['a'] }, ['a', 'b', 'a']],
    ['a file importing itself', { a: ['a'] }, ['a', 'a']],
    ['a loop below the start', { a: ['b'], b: ['c'], c: ['d'], d: ['b'] }, ['b', 'c', 'd', 'b']],
  ];
  for (const [name, edges, expected] of graphs) {
    assert.deepEqual(loop(new Map(Object.entries(edges))), expected, name);
  }
});

test('frontend/studio.js and frontend/studio/ keep to the studio rule', () => {
  const faults = [];
  const graph = new Map();
  for (const file of [studioEntry, ...sources(studio)]) {
    const from = relative(frontend, file).split(sep).join('/');
    const targets = [];
    for (const path of imported(readFileSync(file, 'utf8'))) {
      if (!path.startsWith('.')) {
        faults.push(`${from}: ${path}: only relative imports`);
        continue;
      }
      const target = resolve(dirname(file), path);
      const reason = studioRefusal(target);
      if (reason) faults.push(`${from} imports ${path}: ${reason}`);
      targets.push(target);
    }
    graph.set(file, targets);
  }
  const found = loop(graph);
  if (found) faults.push(`import loop: ${found.map((file) => relative(frontend, file).split(sep).join('/')).join(' → ')}`);
  assert.deepEqual(faults, []);
  assert.ok(graph.get(studioEntry).length > 0, 'the entry re-exports its files');
});
