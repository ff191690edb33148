// The one open work (CurrentWork): one record that every section reads and
// assigns directly. Until `cells` is set there is no work: nothing is saved,
// filed or shown but home. State that only one section uses lives in that
// section's file instead.

import { defaults, newId, standard221 } from '../studio.js';

export const work = {
  w: 29, // grid width in cells
  h: 29, // grid height in cells
  cells: undefined, // the grid: one swatch index per cell (Int16Array), row-major, -1 empty
  // The cells are the work before's, shown until this work's first conversion
  // installs its own: a new picture or the sample has no grid yet, so nothing
  // of it is saved, filed or shown as a work (see `borrowGrid`).
  borrowed: false,
  pal: undefined, // the palette named by `brand`: [code, colour] entries by swatch index
  brand: standard221, // palette key of the cells
  craft: 0, // craft of the cells: 0 beads, 1 cross-stitch, 2 crochet, 3 bricks
  mode: 0, // craft chosen in the adjust panel; the cells take it at the next conversion or palette change
  name: '草莓兔兔', // the work's name
  wid: newId(), // the work's id, saved as `id`
  counts: [], // [swatch index, count] pairs of the grid, most used first; set by `refresh`
  source: null, // the picture to convert: the sample, an upload, a picture reloaded from the store, or none
  src: null, // label of an uploaded or reloaded picture; none for the sample
  imageId: '', // key of the source picture in the picture store, '' for none
  area: [0, 0, 1, 1], // crop of the source: left, top, width, height as fractions of the picture
  applied: undefined, // the ConvertSettings ({ options, area, size }) that made the cells
  spec: { ...defaults }, // board spec: bead diameter and pitch in mm, pegs per board side (`plate`)
  zoneDone: {}, // colours finished per board: zone key → true
  finished: new Set(), // swatch indices finished on every board (progress kept by earlier versions)
  at: 0, // board being assembled, counted row by row from 0
  hue: -1, // colour being placed in assembly, -1 for none
  dirty: false, // the cells carry hand edits since the last conversion; saved as `edited`
  undo: [], // HistoryFrame stack of undo steps, newest last
  redo: [], // HistoryFrame stack of redo steps, newest last
  ink: 0, // swatch index of the drawing colour
  page: 'home', // the view on screen
  step: 'adjust', // the last working step shown (adjust, retouch, prep or make); saved as `stage`
  beads: true, // board view: cells drawn as beads
  pixel: false, // board view: cells drawn as flat colour blocks (neither flag: colour codes)
  real: false, // board view: life size is on
  zoom: 1, // board view: magnification over the fitted size, 0.45 to 65
  panX: 0, // board view: offset of the plane from its centred position, CSS px
  panY: 0,
  unit: 1, // board view: CSS px per cell, set by `place`
  restoring: 0, // restore sequence number: a picture load of an earlier restore or start is dropped
};
