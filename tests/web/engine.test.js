import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

vm.runInThisContext(readFileSync(new URL('../../build/www/engine', import.meta.url), 'utf8'));

test('the served engine defines lab page-wide', () => {
  const [L, a, b] = globalThis.lab(255, 255, 255);
  assert.ok(Math.abs(L - 1) < 1e-6 && Math.abs(a) < 1e-6 && Math.abs(b) < 1e-6);
});
