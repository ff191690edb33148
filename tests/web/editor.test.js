// The editor's cell arithmetic in the bead model: stroke steps, brush
// squares, the flood fill, the box of what changed and what a whole-colour
// swap offers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const { eachStep, eachInBrush, fill, changedBox, swapOffers } = await import('../../frontend/studio.js');

// A grid from rows of characters: "." is empty, a digit its swatch index.
function grid(...rows) {
  return { w: rows[0].length, h: rows.length, cells: rows.join('').split('').map((c) => (c === '.' ? -1 : Number(c))) };
}
const rows = ({ w, cells }) =>
  Array.from({ length: cells.length / w }, (_, y) =>
    [...cells.slice(y * w, (y + 1) * w)].map((v) => (v < 0 ? '.' : String(v))).join(''),
  );

test('a step visits every cell from the last one, halves rounded up', () => {
  const cases = [
    [[0, 0, 0, 0], [[0, 0]]], // the start of a stroke stamps its own cell
    [[0, 0, 2, 1], [[1, 1], [2, 1]]], // 0.5 rounds up
    [[2, 1, 0, 0], [[1, 1], [0, 0]]], // and up again going back: 1 − 0.5 gives 1
    [[0, 0, 4, 0], [[1, 0], [2, 0], [3, 0], [4, 0]]],
    [[3, 0, 0, 2], [[2, 1], [1, 1], [0, 2]]],
    [[5, 5, 6, 6], [[6, 6]]],
  ];
  for (const [[a, b, x, y], want] of cases) {
    const got = [];
    eachStep(a, b, x, y, (cx, cy) => got.push([cx, cy]));
    assert.deepEqual(got, want, `(${a}, ${b}) → (${x}, ${y})`);
  }
});

test('a brush square is cut off at the grid edges', () => {
  const cases = [
    // x, y, brush, w, h, cells visited
    [0, 0, 7, 10, 10, 16],
    [9, 9, 3, 10, 10, 4],
    [5, 5, 5, 10, 10, 25],
    [1, 0, 5, 3, 1, 3],
    [4, 4, 1, 10, 10, 1],
  ];
  for (const [x, y, brush, w, h, n] of cases) {
    const got = [];
    eachInBrush(x, y, brush, w, h, (i) => got.push(i));
    assert.equal(got.length, n, `brush ${brush} at (${x}, ${y}) on ${w} × ${h}`);
    assert.equal(new Set(got).size, n);
    assert.ok(got.every((i) => i >= 0 && i < w * h));
  }
  const corner = [];
  eachInBrush(0, 0, 7, 10, 10, (i) => corner.push(i));
  assert.deepEqual(corner, [0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33]);
});

test('the fill takes the 4-connected region of the pressed value, empty cells too', () => {
  const cases = [
    // pressed cell, ink, before, after
    [[3, 2], 5, ['.......', '.11111.', '.1...1.', '.11111.', '.......'], ['.......', '.11111.', '.15551.', '.11111.', '.......']],
    [[0, 0], 5, ['.......', '.11111.', '.1...1.', '.11111.', '.......'], ['5555555', '5111115', '51...15', '5111115', '5555555']],
    // Diagonal neighbours are not connected.
    [[0, 0], 3, ['2.', '.2'], ['3.', '.2']],
    [[1, 1], 4, ['111', '121', '111'], ['111', '141', '111']],
    [[2, 1], 0, ['111', '121', '111'], ['000', '020', '000']],
  ];
  for (const [[x, y], ink, before, after] of cases) {
    const g = grid(...before);
    const changed = fill(g.cells, g.w, g.h, y * g.w + x, ink);
    assert.deepEqual(rows(g), after, `(${x}, ${y}) on ${before.join('/')}`);
    const differ = grid(...before).cells.flatMap((v, i) => (v === g.cells[i] ? [] : [i]));
    assert.deepEqual([...changed].sort((a, b) => a - b), differ, 'it reports the cells it changed');
  }
});

test('a fill of the region already in the ink changes nothing', () => {
  const g = grid('11.', '1..');
  assert.deepEqual(fill(g.cells, g.w, g.h, 0, 1), []);
  assert.deepEqual(rows(g), ['11.', '1..']);
});

test('an empty 500 × 500 grid fills in one pass', () => {
  const cells = new Int16Array(500 * 500).fill(-1);
  const changed = fill(cells, 500, 500, 250 * 500 + 250, 7);
  assert.equal(changed.length, 500 * 500);
  assert.ok(cells.every((v) => v === 7));
});

test('the box of what changed holds every differing cell and no more', () => {
  const before = grid('1111', '1111', '1111');
  const cases = [
    [['1111', '1111', '1111'], null],
    [['2111', '1111', '1111'], { x: 0, y: 0, across: 1, down: 1 }],
    [['1111', '1111', '1112'], { x: 3, y: 2, across: 1, down: 1 }],
    // the widest and narrowest rows both count
    [['1121', '1.11', '1111'], { x: 1, y: 0, across: 2, down: 2 }],
    [['1112', '1111', '2111'], { x: 0, y: 0, across: 4, down: 3 }],
    [['1111', '.111', '1111'], { x: 0, y: 1, across: 1, down: 1 }],
  ];
  for (const [after, box] of cases) {
    const { cells } = grid(...after);
    assert.deepEqual(changedBox(before.cells, cells, 4), box, after.join('/'));
    assert.deepEqual(changedBox(Int16Array.from(before.cells), Int16Array.from(cells), 4), box, `${after.join('/')}, typed`);
  }
});

test('a swap offers the four nearest and the nearest in use or in stock, nearest first', () => {
  // Greys from dark to light: the nearer the index to 0, the nearer the colour.
  const hex = (v) => '#' + v.toString(16).padStart(2, '0').repeat(3);
  const pal = Array.from({ length: 20 }, (_, i) => [`G${i}`, hex(10 + i * 12)]);
  // Colour 0 has 50 beads; 9, 10, 11 and 12 are in use; 15 is in stock.
  const counts = [[0, 50], [9, 30], [10, 20], [11, 5], [12, 1]];
  const offers = (stock) => swapOffers(0, pal, counts, stock).map((r) => [r.id, r.enough, r.used]);
  assert.deepEqual(offers({}), [
    [1, false, false], [2, false, false], [3, false, false], [4, false, false],
    [9, false, true], [10, false, true], [11, false, true],
  ]);
  // Enough is what the stock holds beyond what the picture already uses.
  const stock = { G15: 50, G16: 49, G9: 80, G10: 69, G17: 70, G18: 60 };
  assert.deepEqual(offers(stock), [
    [1, false, false], [2, false, false], [3, false, false], [4, false, false],
    [9, true, true], [10, false, true], [11, false, true], [15, true, false], [17, true, false],
  ]);
  // Colours in use and in stock among the four nearest add nothing further
  // (Oklab puts the lighter neighbour nearer).
  assert.deepEqual(
    swapOffers(5, pal, [[5, 1], [4, 1], [6, 1]], { G3: 1 }).map((r) => [r.id, r.enough, r.used]),
    [[6, false, true], [4, false, true], [7, false, false], [3, true, false]],
  );
});

test('equal distances keep palette order', () => {
  const pal = [['A', '#808080'], ['B', '#707070'], ['C', '#909090'], ['D', '#808080'], ['E', '#808080']];
  const got = swapOffers(0, pal, [[0, 3]], {}).map((r) => r.id);
  assert.deepEqual(got.slice(0, 2), [3, 4]);
  assert.equal(got.length, 4);
});
