// Boards of a grid: the board spec and the finished size, the printed pages,
// which board a cell or a stored index names, the colour counts and
// per-board progress, and the order a board is built in.

import { hexLab } from './catalogue.js';

// The default `BoardSpec`.
export const defaults = Object.freeze({ diameter: 2.6, pitch: 2.8, plate: 52 });

// A spec read from a file: three numbers within their ranges, a whole plate.
export function specValid(spec) {
  if (spec === null || typeof spec !== 'object') return false;
  const { diameter, pitch, plate } = spec;
  const within = (v, low, high) => typeof v === 'number' && v >= low && v <= high;
  return within(diameter, 1, 10) && within(pitch, 1, 12) && within(plate, 10, 160) && Number.isInteger(plate);
}

// [width, height] in cm of the filled cells, measured between peg centres
// plus one bead; [0, 0] for an empty grid.
export function measure(cells, w, diameter, pitch) {
  let left = Infinity;
  let right = -Infinity;
  let top = Infinity;
  let bottom = -Infinity;
  if (!(w >= 1)) return [0, 0];
  // Each row is searched from both ends only as far as its outermost beads.
  for (let y = 0, row = 0; row < cells.length; y++, row += w) {
    const end = Math.min(row + w, cells.length);
    let first = row;
    while (first < end && cells[first] < 0) first++;
    if (first === end) continue;
    let last = end - 1;
    while (cells[last] < 0) last--;
    if (first - row < left) left = first - row;
    if (last - row > right) right = last - row;
    if (y < top) top = y;
    bottom = y;
  }
  if (right < 0) return [0, 0];
  return [((right - left) * pitch + diameter) / 10, ((bottom - top) * pitch + diameter) / 10];
}

// Printable width of the PDF page, mm.
const printable = 180;

// The printed pages of a grid, board by board, each board's pages row by row.
// pitch 0: one page per board; else pages of at most span × span cells.
export function tiles(w, h, plate, pitch) {
  const span = pitch === 0 ? plate : Math.min(plate, Math.floor(printable / pitch));
  if (!Number.isInteger(span) || span < 1 || !Number.isInteger(plate)) throw new Error('请检查底板与柱距');
  const pages = [];
  for (let by = 0; by < h; by += plate) {
    const bottom = Math.min(h, by + plate);
    for (let bx = 0; bx < w; bx += plate) {
      const right = Math.min(w, bx + plate);
      for (let y = by; y < bottom; y += span) {
        for (let x = bx; x < right; x += span) {
          pages.push({ x, y, cols: Math.min(span, right - x), rows: Math.min(span, bottom - y) });
        }
      }
    }
  }
  return pages;
}

// How the PDF of those pages is cut into volumes of at most `cap` pages: a
// grid of over 52000 cells with more pages than that, or any grid with more
// than 120 pages.
export function volumes(w, h, plate, pitch) {
  const pages = tiles(w, h, plate, pitch);
  const span = pitch === 0 ? plate : Math.min(plate, Math.floor(printable / pitch));
  const cap = Math.min(80, Math.max(1, Math.floor(52000 / span ** 2)));
  return { pages, cap, split: (pages.length > cap && w * h > 52000) || pages.length > 120 };
}

// Names one colour on one board: board column "," board row ":" swatch index.
// Any cell of a board names that board.
export function zoneKey(x, y, plate, id) {
  return `${Math.floor(x / plate)},${Math.floor(y / plate)}:${id}`;
}

// Per-board colour counts and progress of a grid, recomputed on every call.
export function tally({ cells, w, h, plate, zoneDone = {}, finished = [] }) {
  const doneEverywhere = new Set(finished);
  const zones = zoneDone ?? {};
  const colors = new Map();
  const boards = [];
  let total = 0;
  let made = 0;
  // Counted by index, not in a map: entering the make view and every mark
  // tally the whole grid.
  const top = topOf(cells, w * h);
  const count = new Int32Array(top + 1);
  const marked = zonesDone(zones, w, h, plate, top);
  let index = 0;
  for (const { x, y, cols, rows } of tiles(w, h, plate, 0)) {
    const met = [];
    for (let row = y; row < y + rows; row++) countRun(cells, row * w + x, row * w + x + cols, count, met);
    const used = new Map();
    for (const id of met) {
      used.set(id, count[id]);
      count[id] = 0;
    }
    const board = { x, y, cols, rows, used, done: new Set(), total: 0, made: 0 };
    for (const [id, n] of used) {
      board.total += n;
      colors.set(id, (colors.get(id) ?? 0) + n);
      if (doneEverywhere.has(id) || marked.has(index * (top + 1) + id)) {
        board.done.add(id);
        board.made += n;
      }
    }
    total += board.total;
    made += board.made;
    boards.push(board);
    index++;
  }
  return { boards, total, made, colors };
}

// The zone keys set to a true-like value, as board index × (top + 1) + swatch
// index; a key zoneKey would not write for a board of the grid and a swatch
// up to top names nothing. Reading the few keys set costs less than writing
// the key of every colour on every board.
function zonesDone(zones, w, h, plate, top) {
  const across = Math.ceil(w / plate);
  const down = Math.ceil(h / plate);
  const marked = new Set();
  for (const key of Object.keys(zones)) {
    if (!zones[key]) continue;
    const parts = /^(\d+),(\d+):(\d+)$/.exec(key);
    if (!parts) continue;
    const [column, row, id] = parts.slice(1).map(Number);
    if (zoneKey(column * plate, row * plate, plate, id) !== key || column >= across || row >= down || id > top) continue;
    marked.add((row * across + column) * (top + 1) + id);
  }
  return marked;
}

// How many boards of plate × plate pegs a w × h grid takes.
export function boardCount(w, h, plate) {
  return Math.ceil(w / plate) * Math.ceil(h / plate);
}

// The board that the make view shows. A stored board index may be anything a
// file held (negative, fractional, past the end): it counts as the nearest
// whole board inside the grid, so the view never lands off the pattern.
export function boardAt(at, w, h, plate) {
  const across = Math.ceil(w / plate);
  const i = boardIndex(at, boardCount(w, h, plate));
  const bx = (i % across) * plate;
  const by = Math.floor(i / across) * plate;
  return { index: i, bx, by, gw: Math.min(plate, w - bx), gh: Math.min(plate, h - by) };
}

// A stored board index as a board of count: negative, fractional or
// unreadable counts as the nearest whole board, past the end as the last.
export function boardIndex(at, count) {
  return Math.min(Math.max(0, Math.floor(Number(at)) || 0), count - 1);
}

// Colours in use, most used first; equal counts keep the order in which the
// colours are first met in row-major order.
// Tallied by index, not in a map: every edit recounts the whole grid.
export function recount(cells) {
  const tally = new Int32Array(topOf(cells, cells.length) + 1);
  const met = [];
  const sum = countRun(cells, 0, cells.length, tally, met);
  const counts = met.map((id) => [id, tally[id]]).sort((a, b) => b[1] - a[1]);
  return { sum, counts };
}

// The two loops over every cell that recount and tally share. recount runs
// on every edit, so tally, run only when the make view is made, finds them
// compiled: on its own the engine drops its unused code after a while, and a
// tally of a large grid run cold takes several times as long.

// The highest swatch index among the first n cells, -1 for none.
function topOf(cells, n) {
  let top = -1;
  for (let i = 0; i < n; i++) if (cells[i] > top) top = cells[i];
  return top;
}

// Counts the cells from `from` to `end` by swatch index into count, each
// colour pushed onto met when first counted; gives how many hold a colour.
function countRun(cells, from, end, count, met) {
  let sum = 0;
  for (let i = from; i < end; i++) {
    const id = cells[i];
    if (id < 0) continue;
    sum++;
    if (count[id]++ === 0) met.push(id);
  }
  return sum;
}

// Progress after a hand edit: on the board of every changed cell, the old and
// the new colour are no longer done, and neither counts as finished
// everywhere. before is the grid just before the edit, of the same size.
// Each (board, colour) pair is cleared once, however many of its cells
// changed: a mirror or a large fill changes most of the grid.
export function unmark(before, cells, w, plate, zoneDone, finished) {
  let marked = finished.size > 0;
  for (const key in zoneDone) {
    marked = true;
    break;
  }
  if (!marked) return;
  let top = -1;
  for (let i = 0; i < cells.length; i++) top = Math.max(top, cells[i], before[i]);
  // Colours -1 … top by board, row by row of boards.
  const span = top + 2;
  const across = Math.ceil(w / plate);
  const touched = new Uint8Array(across * Math.ceil(cells.length / w / plate) * span);
  for (let i = 0; i < cells.length; i++) {
    const was = before[i];
    const now = cells[i];
    if (was === now) continue;
    const x = i % w;
    const b = (Math.floor((i - x) / w / plate) * across + Math.floor(x / plate)) * span;
    touched[b + now + 1] = 1;
    touched[b + was + 1] = 1;
  }
  for (let k = 0; k < touched.length; k++) {
    if (!touched[k]) continue;
    const b = Math.floor(k / span);
    const id = (k % span) - 1;
    delete zoneDone[`${b % across},${Math.floor(b / across)}:${id}`];
    finished.delete(id);
  }
}

// ---- Assembly

// A board is complete when all its beads are made; a board without beads is.
export const complete = (board) => board.made === board.total;

// The order in which a board's colours are placed: most beads first (equal
// counts keep the order of first meeting), but a dark outline colour (L below
// 0.45, at least 5 % of the board's beads; the darkest, the earlier on a tie)
// goes first, so the rest has something to line up with.
export function order(board, pal) {
  const list = [...board.used].sort((a, b) => b[1] - a[1]);
  let outline = -1;
  let darkest = Infinity;
  list.forEach(([id, n], k) => {
    const L = hexLab(pal[id][1])[0];
    if (L < 0.45 && n >= board.total * 0.05 && L < darkest) {
      outline = k;
      darkest = L;
    }
  });
  if (outline > 0) list.unshift(...list.splice(outline, 1));
  return list;
}

// The first board from `from` on, wrapping around, that is not complete; -1
// when every board is.
export function unfinished(boards, from) {
  for (let k = 0; k < boards.length; k++) {
    const i = (from + k) % boards.length;
    if (!complete(boards[i])) return i;
  }
  return -1;
}
