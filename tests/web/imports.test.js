// The application's sources import one way: ui/host/work ← pictures ← store/save ←
// nav ← hub ← history ← the feature files and folders ← open ← main, and no
// feature imports another; outside frontend/app/ they import only the
// modules the page loads by name (studio, export).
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
