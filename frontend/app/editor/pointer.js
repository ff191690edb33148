// Pointer input on the stage: the tools in the retouch view, panning and
// two-finger zoom in every view that shows the board, and the tap that picks
// a colour in the make view.

import { $ } from '../ui.js';
import { work } from '../work.js';
import { persist } from '../store.js';
import { board, assembly, refresh } from '../hub.js';
import { checkpoint, useFrame } from '../history.js';
import { eachStep, eachInBrush, fill } from '../../studio.js';
import { tool, brush } from './tools.js';
import { select } from './tray.js';

const contacts = new Map(); // pointers down on the stage: id → latest position
let last = null; // the last cell stamped by the stroke
let moving = false; // the gesture pans (and zooms) instead of editing
let distance = 0; // between the first two contacts at the last two-finger event, CSS px
// CSS px the panning gesture moved; 99 once a second finger came down, so
// that it never counts as a tap.
let travel = 0;

// A pen or eraser stroke is in progress: its cells are saved only when it
// ends, so hiding the page mid-stroke saves once more.
export let stroke = false;

// A fill that changes fewer cells than this redraws them one by one; a
// larger one repaints the canvas in one pass.
const cellByCell = 20000;

// The cell under the pointer, relative to the board shown; null outside.
function point(e) {
  const r = $('board').getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) / work.unit);
  const y = Math.floor((e.clientY - r.top) / work.unit);
  const { gw, gh } = board.grid();
  const inside = x >= 0 && x < gw && y >= 0 && y < gh;
  if (work.page === 'retouch') $('tip').textContent = inside ? '第 ' + (x + 1) + ' 列，第 ' + (y + 1) + ' 行' : '';
  return inside ? { x, y } : null;
}

// Stamps the brush along the step from the last stamped cell to p; only the
// cells that change are redrawn.
function draw(p) {
  const { w, h, cells } = work;
  const value = tool === 'Eraser' ? -1 : work.ink;
  const stamp = (i) => {
    if (cells[i] === value) return;
    cells[i] = value;
    board.drawCell(i);
  };
  eachStep(last ? last.x : p.x, last ? last.y : p.y, p.x, p.y, (x, y) => eachInBrush(x, y, brush, w, h, stamp));
  last = p;
}

function bucket(p) {
  const { w, h, cells } = work;
  const i = p.y * w + p.x;
  // A region already in the ink would change nothing: no undo step for it.
  if (cells[i] === work.ink) return;
  checkpoint();
  const changed = fill(cells, w, h, i, work.ink);
  if (changed.length < cellByCell) {
    for (const c of changed) board.drawCell(c);
    refresh(false, true);
  } else {
    refresh(true, true);
  }
}

function spread() {
  const [a, b] = contacts.values();
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function endStroke() {
  stroke = false;
  last = null;
}

function down(e) {
  if (!work.cells) return;
  $('stage').setPointerCapture(e.pointerId);
  contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (contacts.size >= 2) {
    distance = spread();
    travel = 99;
    if (stroke) {
      // A second finger: the stroke was the start of a pinch; take it back
      // with the undo step it began with.
      useFrame(work.undo.pop());
      endStroke();
      refresh();
    }
    moving = true;
    return;
  }
  const p = point(e);
  travel = 0;
  moving = work.page !== 'retouch' || tool === 'Hand' || !p || e.button === 1;
  if (moving) return;
  if (tool === 'Pipette') {
    const id = work.cells[p.y * work.w + p.x];
    if (id >= 0) select(id);
    return;
  }
  if (tool === 'PaintBucket') {
    bucket(p);
    return;
  }
  checkpoint();
  stroke = true;
  last = null;
  draw(p);
}

function move(e) {
  const p = point(e);
  const before = contacts.get(e.pointerId);
  if (!before) return;
  contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (contacts.size >= 2) {
    const d = spread();
    if (distance && d) board.scale(d / distance);
    distance = d;
  } else if (moving) {
    const dx = e.clientX - before.x;
    const dy = e.clientY - before.y;
    travel += Math.abs(dx) + Math.abs(dy);
    work.panX += dx;
    work.panY += dy;
    board.place();
  } else if (stroke && p) {
    draw(p);
  }
}

function lift(e) {
  if (!contacts.delete(e.pointerId)) return;
  if (stroke) {
    endStroke();
    refresh(false, true); // the cells are already on the canvas
  }
  if (e.type === 'pointerup' && work.page === 'make' && travel < 6) {
    const p = point(e);
    if (!p) return;
    const { bx, by } = board.grid();
    const id = work.cells[(p.y + by) * work.w + p.x + bx];
    if (id >= 0) assembly.pickHue(id);
  }
}

export function wirePointer() {
  const stage = $('stage');
  stage.addEventListener('pointerdown', down);
  stage.addEventListener('pointermove', move);
  stage.addEventListener('pointerup', lift);
  stage.addEventListener('pointercancel', lift);
  stage.addEventListener('pointerleave', () => {
    if (work.page === 'retouch') $('tip').textContent = '';
  });
  // Hidden is the last sure signal a mobile page gets before its process ends.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && stroke) persist();
  });
}
