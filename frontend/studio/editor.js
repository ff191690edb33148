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
  while (top) {
    const c = stack[--top];
    if (cells[c] !== prev) continue;
    const start = c - (c % w);
    let left = c;
    while (left > start && cells[left - 1] === prev) left--;
    let right = c;
    while (right < start + w - 1 && cells[right + 1] === prev) right++;
    for (let k = left; k <= right; k++) {
      cells[k] = ink;
      changed[n++] = k;
    }
    for (const step of [-w, w]) {
      if (start + step < 0 || start + step >= w * h) continue;
      // One seed per run of the region beside this one.
      for (let k = left + step, end = right + step, inside = false; k <= end; k++) {
        const more = cells[k] === prev;
        if (more && !inside) {
          if (top === stack.length) {
            const grown = new Int32Array(2 * top);
            grown.set(stack);
            stack = grown;
          }
          stack[top++] = k;
        }
        inside = more;
      }
    }
  }
  return changed.subarray(0, n);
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
