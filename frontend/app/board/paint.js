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
let sprites = new Map(); // swatch index (-1 empty) → sprite of px × px

// The cells the canvas shows: the whole grid, or in make the board `at`.
export function grid() {
  if (work.page !== 'make') return { gw: work.w, gh: work.h, bx: 0, by: 0 };
  return boardAt(work.at, work.w, work.h, work.spec.plate);
}

export function paint() {
  const { w, h, cells } = work;
  if (!cells) return;
  sprites = new Map();
  if (work.page === 'make') {
    paintBoard();
    return;
  }
  px = density(w, h);
  const across = px * w;
  cn.width = across; // also clears the bitmap
  cn.height = px * h;
  // The same result as stamping every cell with drawCell, but the sprites'
  // pixels are copied into one bitmap: a quarter of a million image copies
  // would take about a second at 500 × 500.
  const image = pen.createImageData(across, px * h);
  const out = new Uint32Array(image.data.buffer);
  const stamps = new Map();
  for (let i = 0, y = 0; y < h; y++) {
    for (let x = 0; x < w; x++, i++) {
      const id = cells[i];
      let s = stamps.get(id);
      if (!s) {
        s = new Uint32Array(spriteFor(id).getContext('2d').getImageData(0, 0, px, px).data.buffer);
        stamps.set(id, s);
      }
      for (let r = 0, o = y * px * across + x * px, k = 0; r < px; r++, o += across) {
        for (let c = 0; c < px; c++, k++) out[o + c] = s[k];
      }
    }
  }
  pen.putImageData(image, 0, 0);
  $('view').value = work.pixel ? 'pixel' : work.beads ? 'beads' : 'grid';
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

function spriteFor(id) {
  let s = sprites.get(id);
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
  sprites.set(id, s);
  return s;
}

function dark(hex) {
  const n = parseInt(hex.slice(1), 16);
  return 0.3 * (n >> 16) + 0.6 * ((n >> 8) & 255) + 0.1 * (n & 255) < 138;
}
