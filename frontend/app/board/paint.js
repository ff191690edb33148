// Painting the board canvas. Its bitmap is painted at a bounded size and only
// stretched by the plane: zoom and pan move and size the plane and never
// redraw; a stroke redraws only the cells it stamps, and a repaint only the
// cells that changed since the last.

import { $, put } from '../ui.js';
import { work } from '../work.js';
import { beadSprite } from '../pictures.js';
import { boardAt, density, zoneKey } from '../../studio.js';

// Two canvases take turns as #board: one holds the whole grid, the other the
// make view's board. Each keeps its bitmap while the other is shown, so a
// view change neither reallocates a bitmap of millions of pixels nor paints
// again what did not change.
const sheet = $('board');
const single = sheet.cloneNode();
single.removeAttribute('id');
let cn = sheet;
let pen = sheet.getContext('2d');
let px; // canvas pixels per cell of the last paint
// Sprites and their pixels by what they show (look, size, colour, code), kept
// across paints: a repaint after a conversion or a view change finds most of
// them drawn already.
const sprites = new Map();
const stamps = new Map();
let image = null; // the whole-grid bitmap of the last paint, reused at the same size
// What `image` holds: the cells it was stamped with, and the looks of their
// sprites (`looks`); a repaint stamps only the cells that differ. A cell
// that a stroke drew straight onto the canvas is -2 until then.
let stamped = null;
let looks = '';
// Each swatch's sprite pixels at (index + 1) × px², the empty cell's at 0,
// in `looks`, copied from its stamp when first stamped; set aside with them.
let flat = new Uint32Array(0);
let copied = new Uint8Array(0);

// Makes `canvas` the board canvas on the page.
function use(canvas) {
  if (cn === canvas) return;
  cn.removeAttribute('id');
  canvas.id = 'board';
  cn.replaceWith(canvas);
  cn = canvas;
  pen = canvas.getContext('2d');
}

// The cells the canvas shows: the whole grid, or in make the board `at`.
export function grid() {
  if (work.page !== 'make') return { gw: work.w, gh: work.h, bx: 0, by: 0 };
  return boardAt(work.at, work.w, work.h, work.spec.plate);
}

export function paint() {
  const { w, h, cells } = work;
  if (!cells) return;
  if (work.page === 'make') {
    paintBoard();
    return;
  }
  use(sheet);
  px = density(w, h);
  const across = px * w;
  const down = px * h;
  // putImageData below sets every pixel, so a canvas of the right size is
  // kept rather than reallocated.
  if (cn.width !== across || cn.height !== down) {
    cn.width = across;
    cn.height = down;
  }
  if (image?.width !== across || image.height !== down) {
    image = pen.createImageData(across, down);
    stamped = null;
  }
  const now = lookOf();
  if (now !== looks) {
    flat = new Uint32Array((work.pal.length + 1) * px * px);
    copied = new Uint8Array(work.pal.length + 1);
  }
  if (now !== looks || stamped?.length !== cells.length) stamped = null;
  const out = new Uint32Array(image.data.buffer);
  if (!stamped || many(cells)) {
    stampCells(out, cells, w, h);
    stamped = cells.slice();
    looks = now;
    pen.putImageData(image, 0, 0);
  } else {
    const r = restamp(out, cells, w);
    if (r) pen.putImageData(image, 0, 0, r.x * px, r.y * px, r.across * px, r.down * px);
  }
  put($('view'), work.pixel ? 'pixel' : work.beads ? 'beads' : 'grid');
}

// The looks of every sprite: display mode, size and palette.
function lookOf(size = px, make = work.page === 'make') {
  return spriteKey(-1, size, make) + work.pal.map(([code, colour]) => colour + code).join();
}

// Whether more than half the cells differ from what `image` holds: stamping
// them all, row by row, is then the quicker.
function many(cells) {
  let left = cells.length >> 1;
  for (let i = 0; i < cells.length; i++) if (cells[i] !== stamped[i] && --left < 0) return true;
  return false;
}

// Stamps into `out` the cells that differ from what it holds, a run of them
// in a row at a time; returns the cells' bounding box { x, y, across, down },
// or null when none differ.
function restamp(out, cells, w) {
  const across = px * w;
  const base = new Int32Array(w);
  let left = w;
  let right = -1;
  let top = -1;
  let bottom = -1;
  for (let i = 0, y = 0; y < cells.length / w; y++) {
    for (let x = 0; x < w; ) {
      if (cells[i] === stamped[i]) {
        x++;
        i++;
        continue;
      }
      const from = x;
      for (; x < w && cells[i] !== stamped[i]; x++, i++) {
        stamped[i] = cells[i];
        base[x - from] = slotOf(cells[i]);
      }
      if (top < 0) top = y;
      bottom = y;
      if (from < left) left = from;
      if (x - 1 > right) right = x - 1;
      for (let r = 0, o = y * px * across + from * px; r < px; r++, o += across) stampRow(out, o, flat, base, x - from, r * px, px);
    }
  }
  return top < 0 ? null : { x: left, y: top, across: right - left + 1, down: bottom - top + 1 };
}

// Where the sprite of swatch id (-1: the empty cell) lies in `flat`.
function slotOf(id) {
  const at = (id + 1) * px * px;
  if (!copied[id + 1]) {
    flat.set(stampFor(id), at);
    copied[id + 1] = 1;
  }
  return at;
}

// The same pixels as stamping every cell's sprite with drawCell, but copied
// into one bitmap row by row: a quarter of a million image copies would take
// about a second at 500 × 500.
function stampCells(out, cells, w, h) {
  const area = px * px;
  const slots = work.pal.length + 1;
  const seen = new Uint8Array(slots);
  for (let i = 0; i < cells.length; i++) seen[cells[i] + 1] = 1;
  const used = [];
  for (let slot = 0; slot < slots; slot++) if (seen[slot]) used.push(slotOf(slot - 1));
  // back[r]: how many rows up lies a row equal to row r in every sprite in
  // use, 0 for none: the bitmap's row is then a copy of that row (all but
  // the first in the pixel look; in the code look also the bottom border).
  const back = new Int32Array(px);
  const equal = (r, q) =>
    used.every((at) => {
      for (let c = 0, a = at + r * px, b = at + q * px; c < px; c++) if (flat[a + c] !== flat[b + c]) return false;
      return true;
    });
  for (let r = 1; r < px; r++) {
    for (let q = r - 1; q >= 0 && !back[r]; q--) if (equal(r, q)) back[r] = r - q;
  }
  const across = px * w;
  const base = new Int32Array(w);
  let o = 0;
  for (let y = 0, i = 0; y < h; y++) {
    // A row of the same cells as the one above is the same pixels: a blank
    // board, or one just filled with a background, is mostly copies.
    if (y && sameRow(cells, i - w, i, w)) {
      out.copyWithin(o, o - px * across, o);
      o += px * across;
      i += w;
      continue;
    }
    for (let x = 0; x < w; x++, i++) base[x] = (cells[i] + 1) * area;
    for (let r = 0; r < px; r++) {
      if (back[r]) {
        const from = o - back[r] * across;
        out.copyWithin(o, from, from + across);
        o += across;
        continue;
      }
      o = stampRow(out, o, flat, base, w, r * px, px);
    }
  }
}

// Whether the w cells from a and from b are the same.
function sameRow(cells, a, b, w) {
  for (let x = 0; x < w; x++) if (cells[a + x] !== cells[b + x]) return false;
  return true;
}

// One bitmap row of n cells: row `rr` of each one's sprite (at base[0] to
// base[n - 1] in flat), from `o` on; returns the row's end. A function of
// its own, called for every row, so that it is compiled whole after the
// first few rows; as a loop inside stampCells, the engine compiled only the
// innermost loop, which ends after each cell, and the first stamp after a
// while took twice as long. A repaint of changed cells copies its runs of
// cells with it too.
function stampRow(out, o, flat, base, n, rr, px) {
  const tail = px % 7;
  for (let x = 0; x < n; x++) {
    let k = base[x] + rr;
    // Seven at a time: the board is never below 7 pixels a cell.
    for (let c = px - tail; c > 0; c -= 7, o += 7, k += 7) {
      out[o] = flat[k];
      out[o + 1] = flat[k + 1];
      out[o + 2] = flat[k + 2];
      out[o + 3] = flat[k + 3];
      out[o + 4] = flat[k + 4];
      out[o + 5] = flat[k + 5];
      out[o + 6] = flat[k + 6];
    }
    for (let c = 0; c < tail; c++) out[o++] = flat[k++];
  }
  return o;
}

// A sprite's pixels, straight RGBA as getImageData reads them.
function stampFor(id) {
  const key = spriteKey(id);
  let s = stamps.get(key);
  if (!s) {
    s = new Uint32Array(spriteFor(id).getContext('2d').getImageData(0, 0, px, px).data.buffer);
    if (stamps.size > 2000) stamps.clear();
    stamps.set(key, s);
  }
  return s;
}

export function drawCell(i) {
  if (stamped) stamped[i] = -2;
  const x = (i % work.w) * px;
  const y = Math.floor(i / work.w) * px;
  pen.clearRect(x, y, px, px);
  pen.drawImage(spriteFor(work.cells[i]), x, y);
}

// The make view's board: the colour being placed solid, finished colours
// faint, everything else a dot, with a rule every ten pegs. A mark or a
// colour picked changes how a few colours are drawn: only their cells are
// drawn again.
function paintBoard() {
  use(single);
  px = drawBoard(pen);
}

// The make view's board drawn on its canvas while another view is shown, as
// entering the view would draw it: its bitmap, its sprites and its cells are
// then ready, and entering draws only what changed since.
export function paintBoardAhead() {
  if (!work.cells || work.page === 'make') return;
  drawBoard(single.getContext('2d'));
  air();
}

// Chromium's first two showings of a canvas this large each hold the frame
// back 15 ms or more (its compositor's copy of the bitmap is made afresh),
// later ones a few ms. So the board drawn ahead is shown out of sight twice,
// for a frame or two each time, once for each bitmap size, while the work
// rests.
let aired = '';
function air() {
  const size = `${single.width} ${single.height}`;
  if (aired === size || single.isConnected) return;
  aired = size;
  const spot = document.createElement('div');
  spot.className = 'airing';
  document.body.append(spot);
  let left = 2;
  const show = () => {
    // Entering make meanwhile has taken the canvas for the board.
    if (single.isConnected || !left--) {
      spot.remove();
      return;
    }
    spot.append(single);
    frames(2, () => {
      if (single.parentNode === spot) single.remove();
      frames(1, show);
    });
  };
  show();
}

const frames = (n, then) => (n ? requestAnimationFrame(() => frames(n - 1, then)) : then());

// Draws board `at` as the make view shows it into g, a context of the make
// view's canvas; gives its canvas pixels per cell.
function drawBoard(g) {
  const { gw, gh, bx, by } = boardAt(work.at, work.w, work.h, work.spec.plate);
  const size = density(gw, gh, true);
  const canvas = g.canvas;
  const looks = [bx, by, gw, gh, lookOf(size, true)].join(' ');
  const drawn = boardCells(gw, gh, bx, by);
  if (looks === shown.looks && canvas.width === size * gw && canvas.height === size * gh) {
    for (let i = 0; i < drawn.length; i++) {
      if (drawn[i] !== shown.drawn[i]) boardCell(g, size, i % gw, Math.floor(i / gw), drawn[i], gw, gh);
    }
  } else {
    canvas.width = size * gw;
    canvas.height = size * gh;
    g.fillStyle = rule;
    for (let k = 10; k < gw; k += 10) g.fillRect(k * size - 1, 0, 2, canvas.height);
    for (let k = 10; k < gh; k += 10) g.fillRect(0, k * size - 1, canvas.width, 2);
    for (let i = 0; i < drawn.length; i++) cellOfBoard(g, size, i % gw, Math.floor(i / gw), drawn[i]);
  }
  shown = { looks, drawn };
  return size;
}

const rule = '#ffffff5c';
// What the make view's canvas shows: the board's place, size and sprites,
// and how each cell is drawn (boardCells).
let shown = { looks: '', drawn: null };

// How each cell of the board is drawn: its swatch index when solid, -3 less
// the index when faint, -2 a colour still to place, -1 an empty peg.
function boardCells(gw, gh, bx, by) {
  const { cells, w, hue, spec, finished, zoneDone } = work;
  const done = new Map();
  const drawn = new Int32Array(gw * gh);
  for (let y = 0, i = 0; y < gh; y++) {
    for (let x = 0; x < gw; x++, i++) {
      const id = cells[(y + by) * w + x + bx];
      if (id < 0) drawn[i] = -1;
      else if (id === hue) drawn[i] = id;
      else {
        if (!done.has(id)) done.set(id, finished.has(id) || !!zoneDone[zoneKey(bx, by, spec.plate, id)]);
        drawn[i] = done.get(id) ? -3 - id : -2;
      }
    }
  }
  return drawn;
}

// Draws one cell over what the rules left there, `size` pixels a cell.
function cellOfBoard(g, size, x, y, how) {
  if (how >= 0) {
    g.drawImage(spriteFor(how, size, true), x * size, y * size);
  } else if (how <= -3) {
    g.globalAlpha = 0.36;
    g.drawImage(spriteFor(-3 - how, size, true), x * size, y * size);
    g.globalAlpha = 1;
  } else {
    g.beginPath();
    g.arc((x + 0.5) * size, (y + 0.5) * size, (how === -1 ? 0.08 : 0.11) * size, 0, 2 * Math.PI);
    g.fillStyle = how === -1 ? '#ffffff8c' : '#1b1a1766';
    g.fill();
  }
}

// Draws one cell afresh: cleared, the rules' pixels in it as the whole
// board draws them (the columns first, then the rows), then the cell.
function boardCell(g, size, x, y, how, gw, gh) {
  const left = x * size;
  const top = y * size;
  g.clearRect(left, top, size, size);
  g.fillStyle = rule;
  if (x > 0 && x % 10 === 0) g.fillRect(left, top, 1, size);
  if ((x + 1) % 10 === 0 && x + 1 < gw) g.fillRect(left + size - 1, top, 1, size);
  if (y > 0 && y % 10 === 0) g.fillRect(left, top, size, 1);
  if ((y + 1) % 10 === 0 && y + 1 < gh) g.fillRect(left, top + size - 1, size, 1);
  cellOfBoard(g, size, x, y, how);
}

// Everything a sprite's pixels depend on: `size` pixels a side, for the make
// view's board or the whole grid's look.
function spriteKey(id, size = px, make = work.page === 'make') {
  const { pal, spec } = work;
  const look = make || work.beads ? 'b' + (work.real ? spec.diameter / spec.pitch : 0.95) : work.pixel ? 'p' : 'g';
  return id >= 0 ? `${look} ${size} ${pal[id][1]} ${pal[id][0]}` : `${look} ${size}`;
}

function spriteFor(id, size = px, make = work.page === 'make') {
  const key = spriteKey(id, size, make);
  let s = sprites.get(key);
  if (s) return s;
  const { pal, spec } = work;
  const colour = id >= 0 ? pal[id][1] : null;
  if (make || work.beads) {
    s = beadSprite(colour, size, work.real ? spec.diameter / spec.pitch : 0.95);
  } else {
    s = document.createElement('canvas');
    s.width = size;
    s.height = size;
    const g = s.getContext('2d');
    g.scale(size / 40, size / 40);
    if (work.pixel) {
      // One unit past the cell, so no seam shows between blocks.
      if (colour) {
        g.fillStyle = colour;
        g.fillRect(0, 0, 41, 41);
      }
    } else {
      g.fillStyle = colour ?? '#fff';
      g.fillRect(0, 0, 40, 40);
      g.strokeStyle = '#0002';
      g.strokeRect(0, 0, 40, 40);
      if (colour) {
        g.font = 'bold 14px Arial';
        g.textAlign = 'center';
        g.textBaseline = 'alphabetic';
        g.fillStyle = dark(colour) ? '#fff' : '#201d1b';
        g.fillText(pal[id][0], 20, 25, 37);
      }
    }
  }
  if (sprites.size > 2000) sprites.clear();
  sprites.set(key, s);
  return s;
}

function dark(hex) {
  const n = parseInt(hex.slice(1), 16);
  return 0.3 * (n >> 16) + 0.6 * ((n >> 8) & 255) + 0.1 * (n & 255) < 138;
}
