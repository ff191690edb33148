// The change hub, and the routines that sections lend one another.
//
// Every change of the grid, its palette or size, the name or the board spec
// ends in `refresh`, which keeps progress honest after hand edits, recounts,
// saves the working copy and redraws what is on screen.
//
// Feature folders never import each other: a routine that other sections
// call is listed below under the section that owns it, which sets it with
// `lend` when main wires that section. Callers reach it here.

import { $, all } from './ui.js';
import { work } from './work.js';
import { heading, persist, numbers, things } from './store.js';
import { render } from './nav.js';
import { recount, boardCount, unmark } from '../studio.js';

function unwired(name) {
  return () => {
    throw new Error(`${name} was called before its section was wired`);
  };
}

// The board view (board/).
export const board = {
  resetView: unwired('board.resetView'), // life size off, zoom 1, pan 0; laid out and repainted
  place: unwired('board.place'), // lays the plane out again after a pan or a change of size
  scale: unwired('board.scale'), // one zoom step by a factor
  paint: unwired('board.paint'), // repaints the whole canvas (in make, the current board)
  paintAhead: unwired('board.paintAhead'), // draws the make view's board while another view is shown
  drawCell: unwired('board.drawCell'), // redraws one cell of the whole-grid canvas
  grid: unwired('board.grid'), // the cells the canvas shows: { gw, gh, bx, by }
};

// The adjust panel (adjust/).
export const panel = {
  labels: unwired('panel.labels'), // the panel's figures, captions and pressed cards
  live: unwired('panel.live'), // refreshes the panel and converts after `wait` ms
  drawRaw: unwired('panel.drawRaw'), // the cropped source on the compare canvas
  setMode: unwired('panel.setMode'), // the chosen craft and the palettes its menu offers
  sourceChanged: unwired('panel.sourceChanged'), // everything that depends on having a source
};

// The conversion runs (convert/).
export const runs = {
  schedule: unwired('runs.schedule'), // converts `wait` ms from now, in place of one scheduled
  generate: unwired('runs.generate'), // converts the source with the controls now; false when refused
  scout: unwired('runs.scout'), // the adjust view's look and level previews
  supersede: unwired('runs.supersede'), // drops the scheduled conversion and any on its way
  dropAverage: unwired('runs.dropAverage'), // forgets the area-average cache
  plainBackdrop: unwired('runs.plainBackdrop'), // whether a picture stands on a plain or see-through backdrop
};

// Opening works (open.js).
export const works = {
  restore: unwired('works.restore'), // makes a record the current work; false when it is not valid
  openWork: unwired('works.openWork'), // opens a stored or read work at a view
  openSample: unwired('works.openSample'), // files the current work, starts afresh from the sample
};

// The retouch editor's colour tray (editor/).
export const tray = {
  drawTray: unwired('tray.drawTray'), // redraws the tray's colour rows
  updateInk: unwired('tray.updateInk'), // the pressed row, the swap and all-colours buttons of the drawing colour
};

// The design file (design-file.js).
export const design = {
  read: unwired('design.read'), // reads a file as if it were chosen in #sheetFile
  save: unwired('design.save'), // saves the current work as a design file under a name; resolves true when saved
};

// The export step (export-step.js).
export const sheets = {
  purpose: unwired('sheets.purpose'), // sets what the next sheet is for: "pdf", "png" or "effect"
};

// The offline worker (offline.js).
export const updates = {
  check: unwired('updates.check'), // the update button's check without a host bridge
};

// The pattern editor (editor/).
export const editor = {
  choose: unwired('editor.choose'), // selects a tool: "Pencil", "Eraser", "Pipette", "PaintBucket" or "Hand"
  swap: unwired('editor.swap'), // the whole-colour swap dialog for a swatch index in use
  drawing: unwired('editor.drawing'), // whether a pen or eraser stroke is in progress
};

// Bead prep (prep.js).
export const prep = {
  info: unwired('prep.info'), // the Tally of the current work
  drawMap: unwired('prep.drawMap'), // the board map on a canvas, with the board under way outlined
};

// The assembly tracker (make.js).
export const assembly = {
  pickHue: unwired('assembly.pickHue'), // makes a swatch index the colour being placed, and renders
};

// Sets the routines a section lends; a name the hub does not list is a fault.
export function lend(slots, routines) {
  for (const [name, routine] of Object.entries(routines)) {
    if (!(name in slots)) throw new Error(`the hub has no place for ${name}`);
    slots[name] = routine;
  }
}

// The undo and redo buttons, enabled while their stack holds a step.
export function historyButtons() {
  for (const b of all('[data-undo]')) b.disabled = !work.undo.length;
  for (const b of all('[data-redo]')) b.disabled = !work.redo.length;
}

// A new picture or the sample takes over as a new work whose grid only its
// first conversion brings. Until then the board keeps showing the work
// before's cells (when there was one), which belong to no work: they are
// not saved, filed or edited, and neither the work before's history nor
// its progress or hand-edit mark comes along.
export function borrowGrid() {
  work.borrowed = Boolean(work.cells);
  work.undo = [];
  work.redo = [];
  work.dirty = false;
  work.zoneDone = {};
  work.finished = new Set();
  work.at = 0;
  work.hue = -1;
  historyButtons();
}

// `redraw` repaints the board canvas (a stroke has drawn its cells already);
// `changed` marks a checkpointed hand edit, whose progress is cleaned up.
export function refresh(redraw = true, changed = false) {
  if (!work.cells) return;
  // The newest step is the state just before this edit when it has the same
  // palette and size.
  const before = work.undo.at(-1);
  if (changed && work.dirty && before?.brand === work.brand && before.cells.length === work.cells.length && before.w === work.w) {
    unmark(before.cells, work.cells, work.w, work.spec.plate, work.zoneDone, work.finished);
  }
  if (redraw) board.paint();
  historyButtons();
  $('title').title = work.name;
  $('dimensions').textContent = work.w + ' × ' + work.h + ' 格';
  const used = recount(work.cells);
  work.counts = used.counts;
  $('unit').textContent = numbers[work.craft] + things[work.craft];
  $('count').textContent = used.sum;
  $('colors').textContent = work.counts.length;
  $('trayTitle').textContent = work.counts.length + ' 种颜色';
  $('plates').textContent = boardCount(work.w, work.h, work.spec.plate);
  heading();
  persist();
  tray.drawTray();
  tray.updateInk();
  render();
}
