// Pointer input on the stage: drawing in the retouch view, panning and
// two-finger zoom everywhere.

import { $ } from '../ui.js';
import { work } from '../work.js';
import { persist } from '../store.js';
import { board, refresh } from '../hub.js';
import { checkpoint, useFrame } from '../history.js';

const contacts = new Map(); // pointer id → its latest position
let last = null; // last cell stamped by the stroke
let moving = false; // the gesture pans instead of editing
let distance = 0; // between the first two contacts, CSS px

// A pen stroke is in progress: its cells are saved only when it ends, so
// hiding the page mid-stroke saves once more.
let stroke = false;

function point(e) {
  const r = $('board').getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) / work.unit);
  const y = Math.floor((e.clientY - r.top) / work.unit);
  const { gw, gh } = board.grid();
  const inside = x >= 0 && x < gw && y >= 0 && y < gh;
  if (work.page === 'retouch') $('tip').textContent = inside ? '第 ' + (x + 1) + ' 列，第 ' + (y + 1) + ' 行' : '';
  return inside ? { x, y } : null;
}

// Stamps the line from the last stamped cell to p, so fast moves leave no gap.
function draw(p) {
  const a = last ? last.x : p.x;
  const b = last ? last.y : p.y;
  const n = Math.max(1, Math.abs(p.x - a), Math.abs(p.y - b));
  for (let k = 1; k <= n; k++) {
    const i = Math.round(b + ((p.y - b) * k) / n) * work.w + Math.round(a + ((p.x - a) * k) / n);
    work.cells[i] = work.ink;
    board.drawCell(i);
  }
  last = p;
}

function spread() {
  const [a, b] = contacts.values();
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function endStroke() {
  stroke = false;
  last = null;
}

export function wirePointer() {
  const stage = $('stage');
  stage.addEventListener('pointerdown', (e) => {
    if (!work.cells) return;
    stage.setPointerCapture(e.pointerId);
    contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (contacts.size >= 2) {
      distance = spread();
      if (stroke) {
        // A second finger: the stroke was the start of a pinch, take it back.
        useFrame(work.undo.pop());
        endStroke();
        refresh();
      }
      moving = true;
      return;
    }
    const p = point(e);
    moving = work.page !== 'retouch' || !p || e.button === 1;
    if (moving) return;
    checkpoint();
    stroke = true;
    last = null;
    draw(p);
  });
  stage.addEventListener('pointermove', (e) => {
    const p = point(e);
    const before = contacts.get(e.pointerId);
    if (!before) return;
    contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (contacts.size >= 2) {
      const d = spread();
      if (distance && d) board.scale(d / distance);
      distance = d;
    } else if (moving) {
      work.panX += e.clientX - before.x;
      work.panY += e.clientY - before.y;
      board.place();
    } else if (stroke && p) {
      draw(p);
    }
  });
  const lift = (e) => {
    contacts.delete(e.pointerId);
    if (stroke) {
      endStroke();
      refresh(false, true); // the cells are already on the canvas
    }
  };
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
