// The previews of the adjust view: a thumbnail of each look and the colour
// count of each level, on workers of their own. The requests are shared out
// over as many workers as the processor has cores to spare, each worker
// taking the next request when it replies, so that all of them take about
// as long as the slowest one rather than as long as all six.

import { $, all } from '../ui.js';
import { work } from '../work.js';
import { mini } from '../pictures.js';
import { target, convertInput } from './sampling.js';
import { scoutWorkers, previewWorkers, endPreviews, ask } from './workers.js';
import { recount, lookSquare } from '../../studio.js';

// Ends the preview run and empties the level counts, which no longer
// describe the grid.
export function forgetPreviews() {
  endPreviews();
  for (const card of all('#levels [data-level]')) card.querySelector('small').textContent = '';
}

// The largest grid, in cells, that gets previews.
export const previewed = 60000;

// `answer`, when given, is a conversion already made: { input, grid }.
export function scout(answer) {
  forgetPreviews();
  if (work.page !== 'adjust' || !work.source || !work.cells || work.w * work.h > previewed) return;
  const goal = target();
  if (goal.reason) return;
  const { W, H, palette: chosen, allow } = goal;
  const method = $('method').value;
  const requests = [];
  for (const card of all('#looks [data-look]')) {
    requests.push({ card, look: true, input: convertInput(W, H, chosen, allow, card.dataset.look) });
  }
  if (method !== 'raw') {
    for (const card of all('#levels [data-level]')) {
      requests.push({ card, look: false, input: convertInput(W, H, chosen, allow, method, card.dataset.level) });
    }
  }
  const show = ({ card, look }, grid) => {
    if (look) lookPreview(card.querySelector('canvas'), grid, W, H);
    else card.querySelector('small').textContent = recount(grid).counts.length + ' 色';
  };
  // The same request gives the same grid.
  const asked = [];
  for (const request of requests) {
    if (answer && same(request.input, answer.input)) show(request, answer.grid);
    else asked.push(request);
  }
  if (!asked.length) return;
  const cores = navigator.hardwareConcurrency || 2;
  const run = previewWorkers(Math.max(1, Math.min(asked.length, cores - 1)));
  if (!run) return;
  let next = 0;
  let replies = 0;
  const post = (one) => {
    const request = asked[next++];
    one.onmessage = (event) => {
      if (run !== scoutWorkers) return;
      show(request, event.data);
      if (++replies === asked.length) endPreviews(run);
      else if (next < asked.length) post(one);
    };
    ask(one, request.input);
  };
  for (const one of run) {
    one.onerror = one.onmessageerror = (event) => {
      event.preventDefault();
      endPreviews(run);
    };
    if (next < asked.length) post(one);
  }
}

// Whether two requests hold the same values, field by field.
function same(a, b) {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) || ArrayBuffer.isView(a)) {
    if (a.constructor !== b.constructor || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !same(a[i], b[i])) return false;
    return true;
  }
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length || !keys.every((key) => Object.hasOwn(b, key))) return false;
  // The plain fields first: they tell most requests apart before the cells.
  const plain = (key) => typeof a[key] !== 'object';
  return keys.every((key) => !plain(key) || a[key] === b[key]) && keys.every((key) => plain(key) || same(a[key], b[key]));
}

// A look card's thumbnail: the part of the grid lookSquare picks, one pixel
// a cell, in the palette of the palette menu.
function lookPreview(canvas, grid, W, H) {
  const { n, x0, y0 } = lookSquare(W, H);
  const part = new Int16Array(n * n);
  for (let y = 0; y < n; y++) part.set(grid.subarray((y0 + y) * W + x0, (y0 + y) * W + x0 + n), y * n);
  mini(canvas, { w: n, h: n, cells: part, brand: $('palette').value });
}
