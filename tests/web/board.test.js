import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  boardAt,
  density,
  depth,
  keep,
  layout,
  marksFor,
  recount,
  unmark,
  zoneKey,
  zoomLabel,
} from '../../frontend/studio.js';

test('canvas pixels per cell stay within the bitmap caps', () => {
  const cases = [
    [29, 29, false, 54],
    [70, 3, false, 54],
    [71, 71, false, 53],
    [500, 500, false, 7],
    [500, 1, false, 7],
    [52, 52, true, 48],
    [8, 52, true, 48],
    [160, 160, true, 16],
  ];
  for (const [gw, gh, board, px] of cases) {
    assert.equal(density(gw, gh, board), px, `${gw} × ${gh}`);
    assert.ok(px * Math.max(gw, gh) <= (board ? 2600 : 3800));
  }
});

test('boards of the make view, and stored board indices that are out of shape', () => {
  // 60 × 60 on plate 52: four boards, the right ones 8 cells wide.
  assert.deepEqual(boardAt(1, 60, 60, 52), { index: 1, bx: 52, by: 0, gw: 8, gh: 52 });
  assert.deepEqual(boardAt(3, 60, 60, 52), { index: 3, bx: 52, by: 52, gw: 8, gh: 8 });
  const cases = [
    [-1, 0],
    [-0.5, 0],
    [2.7, 2],
    [9, 3],
    [NaN, 0],
    ['2', 2],
    [null, 0],
    [undefined, 0],
    [Infinity, 3],
  ];
  for (const [at, index] of cases) {
    const b = boardAt(at, 60, 60, 52);
    assert.equal(b.index, index, String(at));
    assert.ok(b.gw > 0 && b.gh > 0 && b.bx >= 0 && b.by >= 0, String(at));
  }
});

test('the plane layout: fit, life size and pan limits', () => {
  const none = [0, 0, 0, 0];
  // 100 × 50 grid in an 800 × 600 stage with the adjust insets.
  const fitted = layout(800, 600, [28, 28, 84, 28], 100, 50, 1, 0, 0, 0);
  assert.equal(fitted.unit, 7.44);
  assert.equal(fitted.left, 28);
  assert.equal(fitted.top, 28 + (488 - 372) / 2);
  // A stage too small for the grid still lays it out at 0.1 px per cell.
  assert.equal(layout(30, 30, none, 500, 500, 1, 0, 0, 0).unit, 0.1);
  // Life size: pitch 2.8 with the default calibration.
  const life = (2.8 * 113.4) / 30;
  assert.ok(Math.abs(layout(800, 600, none, 10, 10, 3, life, 0, 0).unit - 10.584) < 1e-9);
  // The pan never moves the grid's edge past the centre of the free area.
  const far = layout(400, 400, none, 10, 10, 2, 0, 1000, -1000);
  assert.equal(far.panX, 400);
  assert.equal(far.panY, -400);
  assert.equal(far.left, (400 - 800) / 2 + 400);
  assert.equal(far.left, 200);
});

test('zoom label', () => {
  assert.equal(zoomLabel(true, 2), '实寸');
  assert.equal(zoomLabel(false, 1), '适合窗口');
  assert.equal(zoomLabel(false, 1.3), '130%');
  assert.equal(zoomLabel(false, 0.45), '45%');
  assert.equal(zoomLabel(false, 65), '6500%');
});

test('recount: most used first, ties in first-met order', () => {
  assert.deepEqual(recount(Int16Array.from([2, 1, 1, 2, 3, -1])), {
    sum: 5,
    counts: [
      [2, 2],
      [1, 2],
      [3, 1],
    ],
  });
  assert.deepEqual(recount(Int16Array.from([-1, -1])), { sum: 0, counts: [] });
});

test('a hand edit clears only the old and new colour of the changed cell on its board', () => {
  const w = 110;
  const h = 10;
  const before = new Int16Array(w * h).fill(3);
  const cells = before.slice();
  cells[5 * w + 60] = 5; // cell (60, 5): second board of the top row
  const zoneDone = {
    [zoneKey(52, 0, 52, 5)]: true,
    [zoneKey(52, 0, 52, 3)]: true,
    [zoneKey(52, 0, 52, 4)]: true,
    [zoneKey(0, 0, 52, 3)]: true,
    [zoneKey(104, 0, 52, 3)]: true,
  };
  const finished = new Set([3, 5, 7]);
  unmark(before, cells, w, 52, zoneDone, finished);
  assert.deepEqual(Object.keys(zoneDone).sort(), ['0,0:3', '1,0:4', '2,0:3']);
  assert.deepEqual([...finished], [7]);
});

test('an edit that leaves every cell as it was clears no progress', () => {
  const before = Int16Array.from([1, 2, -1, 4]);
  const zoneDone = { '0,0:1': true, '0,0:2': true };
  const finished = new Set([4]);
  unmark(before, before.slice(), 2, 52, zoneDone, finished);
  assert.deepEqual(zoneDone, { '0,0:1': true, '0,0:2': true });
  assert.deepEqual([...finished], [4]);
});

test('erasing a bead clears its colour but no key of the empty cell', () => {
  const before = Int16Array.from([1, 2]);
  const zoneDone = { '0,0:1': true, '0,0:2': true };
  unmark(before, Int16Array.from([-1, 2]), 2, 52, zoneDone, new Set());
  assert.deepEqual(zoneDone, { '0,0:2': true });
});

test('the undo stack keeps the newest 40 steps and a new edit ends redo', () => {
  const undo = [];
  const redo = ['later'];
  for (let i = 1; i <= 41; i++) keep(undo, redo, i);
  assert.equal(depth, 40);
  assert.equal(undo.length, 40);
  assert.equal(undo[0], 2);
  assert.equal(undo.at(-1), 41);
  assert.deepEqual(redo, []);
  redo.push('undone');
  keep(undo, redo, 42);
  assert.deepEqual(redo, []);
  assert.equal(undo.length, 40);
});

test('a step brings back its marks only on the plate it was taken on', () => {
  const marks = { '0,0:1': true };
  assert.equal(marksFor({ zoneDone: marks, plate: 52 }, 52), marks);
  assert.deepEqual(marksFor({ zoneDone: marks, plate: 29 }, 52), {});
});
