// The undo history: `checkpoint` takes one step before every hand edit; undo
// and redo swap whole frames with the current state.

import { $, all, put } from './ui.js';
import { work } from './work.js';
import { optionValues, useOptions, settings } from './store.js';
import { board, panel, runs, editor, refresh } from './hub.js';
import { keep, marksFor, palette } from '../studio.js';

// A snapshot of what an undo step brings back (HistoryFrame). The plate
// travels with it so that its per-board marks are never read against other
// boards.
export function frame() {
  return {
    zoneDone: { ...work.zoneDone },
    cells: work.cells.slice(),
    brand: work.brand,
    ink: work.ink,
    finished: [...work.finished],
    w: work.w,
    h: work.h,
    craft: work.craft,
    dirty: work.dirty,
    options: optionValues(),
    area: work.area,
    size: $('size').value,
    plate: work.spec.plate,
  };
}

export function checkpoint() {
  keep(work.undo, work.redo, frame());
  work.dirty = true;
}

// Makes a frame the current state, controls included.
export function useFrame(f) {
  const other = f.w !== work.w || f.h !== work.h || JSON.stringify(f.area) !== JSON.stringify(work.area);
  work.zoneDone = marksFor(f, work.spec.plate);
  work.cells = f.cells;
  work.brand = f.brand;
  work.ink = f.ink;
  work.w = f.w;
  work.h = f.h;
  work.craft = f.craft;
  work.dirty = f.dirty;
  work.area = f.area;
  work.pal = palette(work.brand);
  work.finished = new Set(f.finished);
  work.hue = -1;
  useOptions(f.options);
  panel.setMode(work.craft);
  put($('palette'), work.brand);
  put($('size'), f.size);
  work.applied = settings();
  if (other) {
    board.resetView();
    panel.drawRaw();
  }
  panel.labels();
}

function historyMove(a, b) {
  // Mid-stroke the cells are half drawn and the stroke's own step is on the
  // stack: moving now would restore a state that never stood between edits.
  if (!a.length || editor.drawing()) return;
  // A conversion still on its way must not land on the restored state.
  runs.supersede();
  b.push(frame());
  useFrame(a.pop());
  refresh();
  if (work.page === 'adjust') runs.scout();
}

export function wireHistory() {
  for (const b of all('[data-undo]')) b.addEventListener('click', () => historyMove(work.undo, work.redo));
  for (const b of all('[data-redo]')) b.addEventListener('click', () => historyMove(work.redo, work.undo));
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'z') return;
    if ($('modal').open || (work.page !== 'adjust' && work.page !== 'retouch')) return;
    const t = e.target;
    if (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type !== 'range') || t.isContentEditable) return;
    e.preventDefault();
    $(e.shiftKey ? 'redo' : 'undo').click();
  });
}
