// The build itself: `make run` on a tree that is already built starts the
// program at once instead of assembling the front end again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const root = new URL('../..', import.meta.url).pathname;
const make = (...args) => spawnSync('make', ['--no-print-directory', ...args], { cwd: root, encoding: 'utf8' });

test('an assembled front end is up to date until one of its sources changes', () => {
  // Normally a no-op: `make test` has just built the tree.
  const built = make('www');
  assert.equal(built.status, 0, built.stdout + built.stderr);
  const asked = make('-q', 'www');
  assert.equal(asked.status, 0, 'make www would assemble build/www again');
});
