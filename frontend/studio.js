// The bead model: the colour catalogue over the page-wide `palettes`, board
// geometry and printed pages, progress per board, stock and shopping.
// Pure functions over plain records; `lab` comes from the engine script and
// `palettes` from the palette script, both loaded before this module.
// Nothing here touches storage or the page when imported, so node can load it.

// ---- Colour catalogue

export const standard221 = 'MARD 221 · 通用';

// A stored value that is a record of named fields: not null, not a list.
export const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A palette by key, never one of Object.prototype's names ("constructor").
export function palette(key) {
  return typeof key === 'string' && Object.hasOwn(palettes, key) ? palettes[key] : undefined;
}

// Both MARD 221 tables name the same beads, so they share one stock.
export function stockBrand(key) {
  return key === standard221 ? 'MARD 221' : key;
}

export function paletteName(key) {
  return key === 'MARD 221' ? 'MARD 221 · 旧版' : key;
}

// Crafts: 0 beads, 1 cross-stitch, 2 crochet, 3 bricks.
export function offers(craft, key) {
  const thread = key.startsWith('DMC');
  const brick = key.startsWith('Brick');
  if (craft === 0) return !thread && !brick;
  if (craft === 1 || craft === 2) return thread;
  if (craft === 3) return brick;
  return false;
}

// The keys of the palette menu for one craft, in registry order.
export function offered(craft) {
  return Object.keys(palettes).filter((key) => offers(craft, key));
}

function hexLab(colour) {
  const n = parseInt(String(colour).slice(1, 7), 16);
  return lab((n >> 16) & 255, (n >> 8) & 255, n & 255);
}

// For each entry of `from` the swatch index of the nearest colour of `to`;
// only a strictly nearer entry replaces the kept one, so ties go low.
export function nearest(from, to) {
  const targets = to.map((entry) => hexLab(entry[1]));
  return from.map((entry) => {
    const [L, a, b] = hexLab(entry[1]);
    let best = 0;
    let bestDistance = Infinity;
    for (let i = 0; i < targets.length; i++) {
      const t = targets[i];
      const distance = (L - t[0]) ** 2 + (a - t[1]) ** 2 + (b - t[2]) ** 2;
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;
  });
}

const kitKey = /^自定 [A-Za-z0-9_\u4E00-\u9FA5 -]{1,24}$/;
const kitCode = /^[A-Z0-9-]{1,10}$/;
const kitColour = /^#[0-9A-Fa-f]{6}$/;

// The whole key of a user kit: "自定 " and 1 to 24 allowed characters.
export function kitName(key) {
  return typeof key === 'string' && kitKey.test(key);
}

// A kit's contents: 1 to 291 entries of an upper-case code and a hex colour.
export function kitValid(list) {
  return (
    Array.isArray(list) &&
    list.length >= 1 &&
    list.length <= 291 &&
    list.every(
      (entry) =>
        Array.isArray(entry) &&
        typeof entry[0] === 'string' &&
        kitCode.test(entry[0]) &&
        typeof entry[1] === 'string' &&
        kitColour.test(entry[1]),
    )
  );
}

// Start-up: registers the stored kits (the value of "vemra-kits") that pass
// both rules, in stored order. The others stay in the store untouched.
// Returns the keys registered.
export function registerKits(stored) {
  const added = [];
  if (!plain(stored)) return added;
  for (const [key, list] of Object.entries(stored)) {
    if (!kitName(key) || !kitValid(list) || Object.hasOwn(palettes, key)) continue;
    palettes[key] = list;
    added.push(key);
  }
  return added;
}

// The key for a kit the user names in the dialog; null when the name breaks
// the kit rules or the registry already has that key.
export function newKitKey(name) {
  const key = '自定 ' + String(name).trim();
  return kitName(key) && !Object.hasOwn(palettes, key) ? key : null;
}

// A typed list of colour codes, as the code-limit field and the kit dialog
// read it: trimmed, upper case, split on spaces and the usual commas. The
// first item is empty when the text is empty or begins with a separator.
export function codeList(text) {
  return String(text).trim().toUpperCase().split(/[\s,，、]+/);
}

// The kit dialog's lines taken from a palette: the entries named in the codes
// field, in palette order, or every entry when it names none. Null when a
// named code is not in the palette. A separator at the end names no code.
export function kitRows(palette, text) {
  const items = codeList(text);
  const wanted = new Set(items.filter(Boolean));
  const rows = items[0] === '' ? palette : palette.filter(([code]) => wanted.has(code.toUpperCase()));
  if (!rows.length || (items[0] !== '' && rows.length !== wanted.size)) return null;
  return rows.map(([code, colour]) => code + ' ' + colour).join('\n');
}

// The kit typed into the dialog: a code and a colour a line, upper case.
// Null unless every line holds exactly those two, no code repeats and there
// are at most 291 lines.
export function kitEntries(text) {
  const lines = String(text).toUpperCase().trim().split(/\n+/);
  if (lines.length > 291) return null;
  const seen = new Set();
  const kit = [];
  for (const line of lines) {
    const items = line.trim().split(/[\s,，]+/);
    if (items.length !== 2 || !kitCode.test(items[0]) || !kitColour.test(items[1]) || seen.has(items[0])) return null;
    seen.add(items[0]);
    kit.push(items);
  }
  return kit;
}

// ---- Boards, pages and progress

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
  for (const { x, y, cols, rows } of tiles(w, h, plate, 0)) {
    const used = new Map();
    for (let row = y; row < y + rows; row++) {
      for (let i = row * w + x, end = i + cols; i < end; i++) {
        const id = cells[i];
        if (id >= 0) used.set(id, (used.get(id) ?? 0) + 1);
      }
    }
    const board = { x, y, cols, rows, used, done: new Set(), total: 0, made: 0 };
    for (const [id, n] of used) {
      board.total += n;
      colors.set(id, (colors.get(id) ?? 0) + n);
      const key = zoneKey(x, y, plate, id);
      if (doneEverywhere.has(id) || (Object.hasOwn(zones, key) && zones[key])) {
        board.done.add(id);
        board.made += n;
      }
    }
    total += board.total;
    made += board.made;
    boards.push(board);
  }
  return { boards, total, made, colors };
}

// ---- Stock and shopping

const defaultPack = 100;
const defaultPrice = 0;

// Local storage key of the stock for a palette key.
export function stockKey(key) {
  return `vemra-stock:${stockBrand(key)}`;
}

// The `Inventory` a stored value stands for: a field that is missing or out
// of range takes its default, so a record without `pack` never makes NaN packs.
export function asInventory(stored) {
  const record = plain(stored) ? stored : {};
  const { stock, pack, price } = record;
  return {
    stock: plain(stock) ? stock : {},
    pack: Number.isInteger(pack) && pack >= 1 && pack <= 100000 ? pack : defaultPack,
    price: Number.isFinite(price) && price >= 0 && price <= 100000 ? price : defaultPrice,
  };
}

function owned(stock, entry) {
  if (!entry || stock === null || typeof stock !== 'object' || !Object.hasOwn(stock, entry[0])) return 0;
  const n = stock[entry[0]];
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// What to buy for (swatch index, beads) pairs, in their order.
export function budget(counts, pal, stock, pack, price) {
  const { pack: perPack, price: perPackPrice } = asInventory({ pack, price });
  const rows = [];
  let packs = 0;
  for (const [id, n] of counts) {
    const have = owned(stock, pal[id]);
    const need = Math.max(0, n - have);
    const row = { id, n, have, need, packs: Math.ceil(need / perPack) };
    packs += row.packs;
    rows.push(row);
  }
  return { rows, buy: packs * perPackPrice };
}

// Rare colours worth folding into the nearest kept colour, or null.
export function strays(counts, pal) {
  const all = [...counts];
  let total = 0;
  for (const [, n] of all) total += n;
  // The product stays a 64-bit float: 10000 beads give 11.999… and so 11.
  const limit = Math.max(3, Math.floor(total * 0.0012));
  const rare = all.filter(([, n]) => n <= limit);
  const kept = all.filter(([, n]) => n > limit);
  if (rare.length === 0 || kept.length < 2) return null;
  const into = nearest(
    rare.map(([id]) => pal[id]),
    kept.map(([id]) => pal[id]),
  );
  const map = new Map();
  let beads = 0;
  rare.forEach(([id, n], i) => {
    map.set(id, kept[into[i]][0]);
    beads += n;
  });
  return { ids: rare.map(([id]) => id), beads, map, left: kept.length };
}

// The words of the prep view's shopping block, for one BudgetRow that is
// short: [what is missing, what to buy]; u is the craft's count word.
export function lack(row, u) {
  return [`差 ${row.need} ${u}，`, `买 ${row.packs} 包`];
}

// The bill line of a budget: '' (hidden) when nothing costs anything.
export function bill(buy) {
  return buy > 0 ? `大约 ¥${buy.toFixed(2)}` : '';
}

// The first word of a palette key ("MARD 221 · 通用" → "MARD"): the shop's name.
export function maker(key) {
  return key.split(' ')[0];
}

// The text the copy button puts on the clipboard: a heading, then one line
// per short colour; no line break at the end.
export function shoppingText({ name, thing, brand, pack, u, rows, pal }) {
  const lines = [`${name} 要买的${thing}（${stockBrand(brand)}，每包 ${pack} ${u}）`];
  for (const row of rows) {
    if (row.need > 0) lines.push(`${pal[row.id][0]}  ${row.packs} 包（差 ${row.need} ${u}）`);
  }
  return lines.join('\n');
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

// ---- Board view geometry, counts and undo history
// What the board canvas, the change hub and the undo history compute without
// touching the page, so node can check it.

// Undo steps kept after a checkpoint: each holds a whole grid (up to 500 × 500).
export const depth = 40;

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

// Canvas pixels per cell: the bitmap stays within about 3800 px on its longer
// side for the whole grid and 2600 px for one board (canvas size limits of the
// web engines), and never above 54 (48 for a board) per cell.
export function density(gw, gh, board = false) {
  const longer = Math.max(gw, gh);
  return board ? Math.min(48, Math.floor(2600 / longer)) : Math.min(54, Math.floor(3800 / longer));
}

// Where the plane lies in the stage. inset is [top, right, bottom, left];
// life is the CSS px per cell at life size, or 0 when life size is off. The pan
// is clamped so that the centre of the free area always lies on the grid.
export function layout(stageW, stageH, inset, gw, gh, zoom, life, panX, panY) {
  const [top, right, bottom, left] = inset;
  const cw = stageW - left - right;
  const ch = stageH - top - bottom;
  const fit = Math.max(0.1, Math.min(cw / gw, ch / gh));
  const unit = life ? life : fit * zoom;
  const width = gw * unit;
  const height = gh * unit;
  const x = Math.min(width / 2, Math.max(-width / 2, panX));
  const y = Math.min(height / 2, Math.max(-height / 2, panY));
  return {
    unit,
    panX: x,
    panY: y,
    width,
    height,
    left: left + (cw - width) / 2 + x,
    top: top + (ch - height) / 2 + y,
  };
}

// Text of the zoom button.
export function zoomLabel(life, zoom) {
  if (life) return '实寸';
  if (zoom === 1) return '适合窗口';
  return Math.round(zoom * 100) + '%';
}

// Colours in use, most used first; equal counts keep the order in which the
// colours are first met in row-major order.
// Tallied by index, not in a map: every edit recounts the whole grid.
export function recount(cells) {
  let top = -1;
  for (let i = 0; i < cells.length; i++) if (cells[i] > top) top = cells[i];
  const tally = new Int32Array(top + 1);
  const met = [];
  let sum = 0;
  for (let i = 0; i < cells.length; i++) {
    const id = cells[i];
    if (id < 0) continue;
    sum++;
    if (tally[id]++ === 0) met.push(id);
  }
  const counts = met.map((id) => [id, tally[id]]).sort((a, b) => b[1] - a[1]);
  return { sum, counts };
}

// Progress after a hand edit: on the board of every changed cell, the old and
// the new colour are no longer done, and neither counts as finished
// everywhere. before is the grid just before the edit, of the same size.
export function unmark(before, cells, w, plate, zoneDone, finished) {
  for (let i = 0; i < cells.length; i++) {
    const was = before[i];
    const now = cells[i];
    if (was === now) continue;
    const x = i % w;
    const y = Math.floor(i / w);
    const bx = x - (x % plate);
    const by = y - (y % plate);
    delete zoneDone[zoneKey(bx, by, plate, now)];
    delete zoneDone[zoneKey(bx, by, plate, was)];
    finished.delete(now);
    finished.delete(was);
  }
}

// One undo step before an edit: the newest `depth` steps stay, and a new edit
// ends what could be redone.
export function keep(undo, redo, frame) {
  undo.push(frame);
  if (undo.length > depth) undo.splice(0, undo.length - depth);
  redo.length = 0;
}

// The per-board marks a step brings back. They are keyed to the boards of the
// plate the step was taken on; after a plate change they name other boards,
// so they are left behind (the plate change already asked to drop progress).
export function marksFor(frame, plate) {
  return frame.plate === plate ? frame.zoneDone : {};
}

// ---- Editing
// The pattern editor's cell arithmetic: stroke steps, brush squares, the
// flood fill and the swap's offer.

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

// Flood fill: the 4-connected region of the cells holding cell i's value
// (empty cells too) takes ink. An explicit stack, never recursion: a cell
// may be pushed more than once and is skipped when popped again. Returns the
// indices of the cells it changed, none when the region holds the ink.
export function fill(cells, w, h, i, ink) {
  const prev = cells[i];
  const changed = [];
  if (prev === ink) return changed;
  const stack = [i];
  while (stack.length) {
    const c = stack.pop();
    if (cells[c] !== prev) continue;
    cells[c] = ink;
    changed.push(c);
    const x = c % w;
    if (x > 0) stack.push(c - 1);
    if (x < w - 1) stack.push(c + 1);
    if (c >= w) stack.push(c - w);
    if (c < (h - 1) * w) stack.push(c + w);
  }
  return changed;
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

// ---- Work records and the picture store
// How a stored work is judged, read back and carried over from earlier
// versions; the indexed database that keeps source pictures apart from grids
// (opened only when called).

export const stages = ['adjust', 'retouch', 'prep', 'make'];

// Earlier versions worked on boards of 29 pegs.
export const olderSpec = { diameter: 2.6, pitch: 2.8, plate: 29 };

export function newId() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

// A record opens only when its grid fits its palette exactly; the palette is
// looked up as the registry's own key ("constructor" names none).
export function valid(d) {
  if (!plain(d)) return false;
  const { w, h, cells } = d;
  const pal = palette(d.brand);
  if (!Array.isArray(pal) || !Array.isArray(cells)) return false;
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || w > 500 || h < 1 || h > 500) return false;
  if (cells.length !== w * h) return false;
  for (let i = 0; i < cells.length; i++) {
    const c = cells[i];
    if (!Number.isInteger(c) || c < -1 || c >= pal.length) return false;
  }
  return true;
}

// The craft a palette belongs to, for records that name none.
export function craftOf(brand) {
  if (brand.startsWith('DMC')) return 1;
  if (brand.startsWith('Brick')) return 3;
  return 0;
}

// The craft a stored record opens in: its own when that craft's menu offers
// its palette, else the palette's. The cells keep their colours either way,
// and the palette menu can always show the work's palette.
export function craftFor(d) {
  return offers(d.craft, d.brand) ? d.craft : craftOf(d.brand);
}

// The state a valid record opens with. Only absent fields take defaults, so
// `edited: false`, `at: 0` and `imageId: ""` come back as they were; a field
// of the wrong kind counts as absent, so stored junk never reaches the views.
export function fromRecord(d, makeId = newId) {
  return {
    id: typeof d.id === 'string' && d.id !== '' ? d.id : makeId(),
    stage: stages.includes(d.stage) ? d.stage : 'adjust',
    at: Number.isInteger(d.at) && d.at >= 0 ? d.at : 0,
    edited: typeof d.edited === 'boolean' ? d.edited : true,
    zoneDone: plain(d.zoneDone) ? { ...d.zoneDone } : {},
    w: d.w,
    h: d.h,
    name: typeof d.name === 'string' ? d.name : '',
    brand: d.brand,
    craft: craftFor(d),
    cells: Int16Array.from(d.cells),
    spec: specValid(d.spec) ? { diameter: d.spec.diameter, pitch: d.spec.pitch, plate: d.spec.plate } : { ...olderSpec },
    finished: new Set(Array.isArray(d.finished) ? d.finished.filter(Number.isInteger) : []),
    imageId: typeof d.imageId === 'string' ? d.imageId : '',
    area: Array.isArray(d.area) && d.area.length === 4 && d.area.every(Number.isFinite) ? [...d.area] : [0, 0, 1, 1],
    options: plain(d.options) ? d.options : undefined,
    sample: d.sample === 2 ? 2 : d.sample === true ? true : false,
  };
}

// The same record with a fresh id in first place.
const renamed = (d, makeId) => Object.assign({ id: '' }, d, { id: makeId() });

const hasId = (e) => typeof e.id === 'string' && e.id !== '';

// The library read from its stored text: absent or null is empty; text that is
// no list is kept whole as one entry, so no filing can overwrite it.
export function shelfOf(text) {
  if (text === null) return [];
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    return [text];
  }
  if (list === null) return [];
  return Array.isArray(list) ? list : [text];
}

// Library entries of earlier versions lack ids: the list with an id given to
// each such entry, in the same order, or null when every entry has one.
export function withIds(list, makeId = newId) {
  let changed = false;
  const out = list.map((e) => {
    if (!plain(e) || hasId(e)) return e;
    changed = true;
    return renamed(e, makeId);
  });
  return changed ? out : null;
}

// The library that an earlier version's single work starts, or null. Only
// when no library is stored at all: a stored empty list is a library.
export function draftLibrary(draft, libraryStored, makeId = newId) {
  if (libraryStored || !valid(draft)) return null;
  return [renamed(draft, makeId)];
}

// An earlier version's sample that nobody touched: not worth restoring.
export function untouchedSample(d) {
  if (!plain(d) || d.sample !== true) return false;
  if (d.edited !== false && d.edited !== undefined) return false;
  if (d.finished !== undefined && !(Array.isArray(d.finished) && d.finished.length === 0)) return false;
  return !(plain(d.zoneDone) && Object.values(d.zoneDone).some(Boolean));
}

// On Android the journal copy wins when it is valid and the working copy is
// not, or when it is strictly newer.
export function journalWins(journal, working) {
  if (!valid(journal)) return false;
  return !valid(working) || journal.time > working.time;
}

// The record the page starts from, or null for a fresh sample conversion.
export function startFrom(saved, draft) {
  if (untouchedSample(saved)) return null;
  if (valid(saved)) return saved;
  if (valid(draft)) return draft;
  return null;
}

// What must be kept of a stored working copy that the page will not open, or
// undefined: a record that cannot open (its palette gone, say) goes to the
// library under a fresh id, unreadable text as it is.
export function keepsake(text, makeId = newId) {
  if (text === null) return undefined;
  let d;
  try {
    d = JSON.parse(text);
  } catch {
    return text;
  }
  if (d === null || valid(d) || untouchedSample(d)) return undefined;
  return plain(d) ? renamed(d, makeId) : text;
}

// Whether a library entry may still need the picture `id`. An entry kept as
// text is searched as text.
export function refersTo(entry, id) {
  if (typeof entry === 'string') return entry.includes(id);
  return plain(entry) && entry.imageId === id;
}

// ---- Picture store ------------------------------------------------------------
// Source pictures (and, on Android, the journal copy of the working record) in
// the indexed database. Every call opens its own connection, and completes only
// once its transaction has: a finished store has been committed.

// original(key) reads, original(key, null) deletes, original(key, file) stores.
export function original(key, file) {
  return new Promise((done, fail) => {
    const opening = indexedDB.open('vemra-images', 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore('photos');
    opening.onerror = () => fail(opening.error);
    opening.onsuccess = () => {
      const db = opening.result;
      const reading = file === undefined;
      let tx, value, failure;
      try {
        tx = db.transaction('photos', reading ? 'readonly' : 'readwrite', { durability: 'strict' });
      } catch (error) {
        db.close();
        fail(error);
        return;
      }
      tx.oncomplete = () => {
        db.close();
        done(reading ? value : key);
      };
      tx.onabort = () => {
        db.close();
        fail(failure ?? tx.error ?? new DOMException('The picture store gave up.', 'AbortError'));
      };
      try {
        const photos = tx.objectStore('photos');
        if (reading) {
          const got = photos.get(key);
          got.onsuccess = () => (value = got.result);
        } else if (file === null) {
          photos.delete(key);
        } else {
          photos.put(file, key);
        }
      } catch (error) {
        failure = error;
        tx.abort();
      }
    };
  });
}

// ---- Source sampling: the page's preparation of a conversion

// The colour cap of each colour level; the empty text is the middle level.
export const caps = Object.freeze({ easy: 10, '': 20, detail: 36 });

// The cap of a stored level; a level this version does not know counts as
// the middle one.
export function capOf(level) {
  return Object.hasOwn(caps, level) ? caps[level] : caps[''];
}

// The swatches a code-limit text allows, as indices in palette order: every
// swatch when the first item is empty (an empty text, or one that begins
// with a separator), else those whose code is one of the items.
export function allowed(pal, text) {
  const items = codeList(text);
  if (items[0] === '') return pal.map((_, i) => i);
  const wanted = new Set(items);
  const out = [];
  pal.forEach(([code], i) => {
    if (wanted.has(code.toUpperCase())) out.push(i);
  });
  return out;
}

// The grid a conversion aims at: its size from the width, the crop in
// pixels and, for crochet (craft 2), the stitch aspect; its palette and
// allowed swatches. Otherwise the reason there is none: "size" (no width),
// "allow" (no swatch allowed) or "tall" (over 500 rows).
export function aim({ pal, limit, size, cropWidth, cropHeight, craft, ratio }) {
  const W = size;
  if (!Number.isInteger(W) || W < 1 || !(cropWidth > 0) || !(cropHeight > 0)) return { reason: 'size' };
  const allow = pal ? allowed(pal, limit) : [];
  if (!allow.length) return { reason: 'allow' };
  let H = (W * cropHeight) / cropWidth;
  if (craft === 2) H *= ratio;
  H = Math.max(1, Math.round(H));
  if (H > 500) return { reason: 'tall' };
  return { W, H, palette: pal, allow };
}

// The 3 × 3 vote: each cell of a W × H grid takes one of its nine point
// samples (RGBA, 3W × 3H). Samples below alpha 110 share one key, the others
// are keyed by their colour at 4 bits a channel; the centre counts 3 with
// protection. A key must pass the best tally so far to take the pick, so a
// tie goes to the key that reached it first, with the sample that reached it.
export function vote(points, W, H, protect) {
  const out = new Uint8ClampedArray(W * H * 4);
  const stride = 3 * W;
  const keys = new Int32Array(9);
  const tallies = new Int32Array(9);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      let kinds = 0, best = 0, pick = 0;
      for (let sy = 0; sy < 3; sy++) {
        for (let sx = 0; sx < 3; sx++) {
          const p = 4 * ((3 * y + sy) * stride + 3 * x + sx);
          const key = points[p + 3] < 110 ? -1 : ((points[p] >> 4) << 8) | ((points[p + 1] >> 4) << 4) | (points[p + 2] >> 4);
          let k = 0;
          while (k < kinds && keys[k] !== key) k++;
          if (k === kinds) {
            keys[k] = key;
            tallies[k] = 0;
            kinds++;
          }
          tallies[k] += protect && sx === 1 && sy === 1 ? 3 : 1;
          if (tallies[k] > best) {
            best = tallies[k];
            pick = p;
          }
        }
      }
      const i = 4 * (y * W + x);
      out[i] = points[pick];
      out[i + 1] = points[pick + 1];
      out[i + 2] = points[pick + 2];
      out[i + 3] = points[pick + 3];
    }
  }
  return out;
}

// Pulls the voted colours of a grid toward the area average, keeping some
// of the vote's crispness (bias); only where both are visible. Alpha stays.
export function blend(voted, average, bias) {
  for (let i = 0; i < voted.length; i += 4) {
    if (voted[i + 3] < 110 || average[i + 3] < 110) continue;
    for (let c = i; c < i + 3; c++) voted[c] = average[c] + bias * (voted[c] - average[c]);
  }
  return voted;
}

// The rim of a picture drawn at 40 × 40 (RGBA): whether it seems to stand on
// a plain or see-through backdrop. The rim is the top row and the two side
// columns, 120 samples with the top corners twice.
export function plainRim(data) {
  const rim = [];
  for (let i = 0; i < 40; i++) rim.push(4 * i, 4 * (40 * i), 4 * (40 * i + 39));
  if (rim.some((p) => data[p + 3] < 100)) return true;
  return [0, 4 * 39].some((corner) => {
    let near = 0;
    for (const p of rim) {
      const dr = data[p] - data[corner], dg = data[p + 1] - data[corner + 1], db = data[p + 2] - data[corner + 2];
      if (dr * dr + dg * dg + db * db < 43 * 43) near++;
    }
    return near > 0.62 * rim.length;
  });
}

// The part of a W × H grid that a look card shows: a centred square of at
// most 44 cells, a third of the way down, so a face rather than the frame.
export function lookSquare(W, H) {
  const n = Math.min(W, H, 44);
  return { n, x0: Math.floor((W - n) / 2), y0: Math.floor((H - n) / 3) };
}

// The works library's cards and the design file, kept in a file of their own.
export * from './studio/works.js';
