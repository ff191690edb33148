// The pattern editor's cell arithmetic: stroke steps, brush squares, the
// flood fill and the swap's offer.

import { hexLab } from './catalogue.js';
import { owned } from './stock.js';

// Visits each cell of the step from cell (a, b) to (x, y): as many steps as
// the longer side, halves rounded up, so fast moves leave no gap and the
// starting cell is not visited again (unless the step has no length).
export function eachStep(a, b, x, y, visit) {
  const n = Math.max(1, Math.abs(x - a), Math.abs(y - b));
  for (let k = 1; k <= n; k++) visit(Math.round(a + ((x - a) * k) / n), Math.round(b + ((y - b) * k) / n));
}

// Visits the cell indices of a brush × brush square centred on (x, y), cut
// off at the edges of a w × h grid. brush is odd.
export function eachInBrush(x, y, brush, w, h, visit) {
  const r = (brush - 1) / 2;
  const left = Math.max(0, x - r);
  const right = Math.min(w - 1, x + r);
  for (let row = Math.max(0, y - r); row <= Math.min(h - 1, y + r); row++) {
    for (let col = left; col <= right; col++) visit(row * w + col);
  }
}

// Whether two grids hold the same cells, in the same order.
export function sameCells(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The smallest box { x, y, across, down } of cells holding every cell where
// two grids of one size, w cells a row, differ; null where none do. Row by
// row, each scanned from both ends.
export function changedBox(a, b, w) {
  let left = w;
  let right = -1;
  let top = -1;
  let bottom = -1;
  for (let y = 0, row = 0; row < a.length; y++, row += w) {
    const first = firstDiffering(a, b, row, row + w) - row;
    if (first === w) continue;
    const last = lastDiffering(a, b, row, row + w) - row;
    if (top < 0) top = y;
    bottom = y;
    if (first < left) left = first;
    if (last > right) right = last;
  }
  return top < 0 ? null : { x: left, y: top, across: right - left + 1, down: bottom - top + 1 };
}

// The first index from `from` up to `to` where a and b differ, or `to`.
// Functions of their own, so that the engine compiles them whole rather than
// the loop inside changedBox, which ends every row.
function firstDiffering(a, b, from, to) {
  while (from < to && a[from] === b[from]) from++;
  return from;
}

// The last index below `to` where a and b differ; a row known to differ.
function lastDiffering(a, b, from, to) {
  do to--;
  while (to > from && a[to] === b[to]);
  return to;
}

// Flood fill: the 4-connected region of the cells holding cell i's value
// (empty cells too) takes ink. An explicit stack, never recursion: each
// popped cell fills its run along the row, and every run of the region in
// the rows above and below it is pushed once. Returns the indices of the
// cells it changed (an Int32Array), none when the region holds the ink.
export function fill(cells, w, h, i, ink) {
  const prev = cells[i];
  if (prev === ink) return [];
  const changed = new Int32Array(cells.length);
  let n = 0;
  let stack = new Int32Array(64);
  let top = 0;
  stack[top++] = i;
  // Each step along a row is a function of its own: nested in this loop,
  // the engine first compiled the innermost loop alone and threw that away
  // at every run's end, so the first fill of a large region took more
  // than twice as long.
  while (top) {
    const c = stack[--top];
    if (cells[c] !== prev) continue;
    const start = c - (c % w);
    const left = runStart(cells, prev, c, start);
    const right = runEnd(cells, prev, c, start + w - 1);
    cells.fill(ink, left, right + 1);
    n = count(changed, n, left, right);
    // The rows above and below push at most one seed per two cells each.
    const room = top + right - left + 2;
    if (room > stack.length) {
      const grown = new Int32Array(Math.max(room, 2 * stack.length));
      grown.set(stack);
      stack = grown;
    }
    if (start >= w) top = seeds(cells, prev, left - w, right - w, stack, top);
    if (start + w < w * h) top = seeds(cells, prev, left + w, right + w, stack, top);
  }
  return changed.subarray(0, n);
}

// The first cell of c's run of prev, not before start.
function runStart(cells, prev, c, start) {
  while (c > start && cells[c - 1] === prev) c--;
  return c;
}

// The last cell of c's run of prev, not after end.
function runEnd(cells, prev, c, end) {
  while (c < end && cells[c + 1] === prev) c++;
  return c;
}

// Lists the cells from left to right in `changed` from n on; returns the end.
function count(changed, n, left, right) {
  for (let k = left; k <= right; k++) changed[n++] = k;
  return n;
}

// Pushes one seed per run of prev among the cells from..to; returns the top.
function seeds(cells, prev, from, to, stack, top) {
  for (let k = from, inside = false; k <= to; k++) {
    const more = cells[k] === prev;
    if (more && !inside) stack[top++] = k;
    inside = more;
  }
  return top;
}

// What a whole-colour swap of swatch id offers: close colours, favouring
// those already in the picture or in the stock. counts are the (swatch,
// beads) pairs in use; stock is the Inventory's code → count. Nearest first;
// each with `enough` (the stock, less what the picture already uses of it,
// covers id's beads) and `used`.
export function swapOffers(id, pal, counts, stock) {
  const used = new Map(counts);
  const n = used.get(id) ?? 0;
  const [L, A, B] = hexLab(pal[id][1]);
  const near = [];
  pal.forEach((entry, i) => {
    if (i === id) return;
    const [l, a, b] = hexLab(entry[1]);
    near.push({ id: i, distance: (l - L) ** 2 + (a - A) ** 2 + (b - B) ** 2 });
  });
  // A stable sort: equal distances keep palette order.
  near.sort((p, q) => p.distance - q.distance);
  const rows = near.map(({ id: i }) => ({
    id: i,
    enough: owned(stock, pal[i]) - (used.get(i) ?? 0) >= n,
    used: used.has(i),
  }));
  const inUse = rows.filter((r) => r.used).slice(0, 3);
  const stocked = rows.filter((r) => r.enough).slice(0, 3);
  const offered = new Set([...inUse, ...stocked, ...rows.slice(0, 4)]);
  return rows.filter((r) => offered.has(r));
}
