// The undo history's arithmetic: how many steps are kept, a step taken
// before an edit, and the per-board marks a step brings back.

// Undo steps kept after a checkpoint: each holds a whole grid (up to 500 × 500).
export const depth = 40;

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
