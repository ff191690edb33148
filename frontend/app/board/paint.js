// Painting the board canvas. Its bitmap is painted at a bounded size and only
// stretched by the plane: zoom and pan move and size the plane and never
// redraw; a stroke redraws only the cells it stamps.

import { $ } from '../ui.js';
import { work } from '../work.js';
import { beadSprite } from '../pictures.js';
import { boardAt, density, zoneKey } from '../../studio.js';

const cn = $('board');
const pen = cn.getContext('2d');
let px; // canvas pixels per cell of the last paint
// Sprites and their pixels by what they show (look, size, colour, code), kept
// across paints: a repaint after a conversion or a view change finds most of
// them drawn already.
const sprites = new Map();
const stamps = new Map();
let image = null; // the whole-grid bitmap of the last paint, reused at the same size

// The cells the canvas shows: the whole grid, or in make the board `at`.
export function grid() {
  if (work.page !== 'make') return { gw: work.w, gh: work.h, bx: 0, by: 0 };
  return boardAt(work.at, work.w, work.h, work.spec.plate);
}

export function paint() {
  const { w, h, cells } = work;
  if (!cells) return;
  if (work.page === 'make') {
    image = null;
    paintBoard();
    return;
  }
  px = density(w, h);
  const across = px * w;
  const down = px * h;
  // putImageData below sets every pixel, so a canvas of the right size is
  // kept rather than reallocated.
  if (cn.width !== across || cn.height !== down) {
    cn.width = across;
    cn.height = down;
  }
  if (image?.width !== across || image.height !== down) image = pen.createImageData(across, down);
  stampCells(new Uint32Array(image.data.buffer), cells, w, h);
  pen.putImageData(image, 0, 0);
  $('view').value = work.pixel ? 'pixel' : work.beads ? 'beads' : 'grid';
}

// The same pixels as stamping every cell's sprite with drawCell, but copied
// into one bitmap row by row: a quarter of a million image copies would take
// about a second at 500 × 500.
function stampCells(out, cells, w, h) {
  const area = px * px;
  // Each swatch's sprite pixels at (index + 1) × area, the empty cell's at 0.
  const slots = work.pal.length + 1;
  const seen = new Uint8Array(slots);
  for (let i = 0; i < cells.length; i++) seen[cells[i] + 1] = 1;
  const flat = new Uint32Array(slots * area);
  const used = [];
  for (let slot = 0; slot < slots; slot++) {
    if (!seen[slot]) continue;
    flat.set(stampFor(slot - 1), slot * area);
    used.push(slot * area);
  }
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
  const tail = px % 7;
  let o = 0;
  for (let y = 0, i = 0; y < h; y++) {
    for (let x = 0; x < w; x++, i++) base[x] = (cells[i] + 1) * area;
    for (let r = 0; r < px; r++) {
      if (back[r]) {
        const from = o - back[r] * across;
        out.copyWithin(o, from, from + across);
        o += across;
        continue;
      }
      const rr = r * px;
      for (let x = 0; x < w; x++) {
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
    }
  }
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
  const x = (i % work.w) * px;
  const y = Math.floor(i / work.w) * px;
  pen.clearRect(x, y, px, px);
  pen.drawImage(spriteFor(work.cells[i]), x, y);
}

// The make view's board: the colour being placed solid, finished colours
// faint, everything else a dot, with a rule every ten pegs.
function paintBoard() {
  const { gw, gh, bx, by } = grid();
  px = density(gw, gh, true);
  cn.width = px * gw;
  cn.height = px * gh;
  pen.fillStyle = '#ffffff5c';
  for (let k = 10; k < gw; k += 10) pen.fillRect(k * px - 1, 0, 2, cn.height);
  for (let k = 10; k < gh; k += 10) pen.fillRect(0, k * px - 1, cn.width, 2);
  const plate = work.spec.plate;
  const done = new Map();
  const isDone = (id) => {
    if (!done.has(id)) done.set(id, work.finished.has(id) || !!work.zoneDone[zoneKey(bx, by, plate, id)]);
    return done.get(id);
  };
  const dot = (x, y, r, colour) => {
    pen.beginPath();
    pen.arc((x + 0.5) * px, (y + 0.5) * px, r * px, 0, 2 * Math.PI);
    pen.fillStyle = colour;
    pen.fill();
  };
  for (let y = 0; y < gh; y++) {
    for (let x = 0; x < gw; x++) {
      const id = work.cells[(y + by) * work.w + x + bx];
      if (id >= 0 && id === work.hue) {
        pen.drawImage(spriteFor(id), x * px, y * px);
      } else if (id >= 0 && isDone(id)) {
        pen.globalAlpha = 0.36;
        pen.drawImage(spriteFor(id), x * px, y * px);
        pen.globalAlpha = 1;
      } else if (id < 0) {
        dot(x, y, 0.08, '#ffffff8c');
      } else {
        dot(x, y, 0.11, '#1b1a1766');
      }
    }
  }
}

// Everything a sprite's pixels depend on.
function spriteKey(id) {
  const { pal, spec } = work;
  const look = work.page === 'make' || work.beads ? 'b' + (work.real ? spec.diameter / spec.pitch : 0.95) : work.pixel ? 'p' : 'g';
  return id >= 0 ? `${look} ${px} ${pal[id][1]} ${pal[id][0]}` : `${look} ${px}`;
}

function spriteFor(id) {
  const key = spriteKey(id);
  let s = sprites.get(key);
  if (s) return s;
  const { pal, spec } = work;
  const colour = id >= 0 ? pal[id][1] : null;
  if (work.page === 'make' || work.beads) {
    s = beadSprite(colour, px, work.real ? spec.diameter / spec.pitch : 0.95);
  } else {
    s = document.createElement('canvas');
    s.width = px;
    s.height = px;
    const g = s.getContext('2d');
    g.scale(px / 40, px / 40);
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
