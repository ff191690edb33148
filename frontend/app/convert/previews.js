// The previews of the adjust view: a thumbnail of each look and the colour
// count of each level, on workers of their own. The requests are shared out
// over as many workers as the processor has cores to spare, each worker
// taking the next request when it replies, so that all of them take about
// as long as the slowest one rather than as long as all six. The workers
// end with the run's last reply.

import { $, all } from '../ui.js';
import { work } from '../work.js';
import { mini } from '../pictures.js';
import { target, convertInput } from './sampling.js';
import { scoutWorkers, previewWorkers, endPreviews } from './workers.js';
import { recount, lookSquare } from '../../studio.js';

// Ends the preview run and empties the level counts, which no longer
// describe the grid; those of the cards in `kept` stay.
export function forgetPreviews(kept = []) {
  endPreviews();
  for (const card of all('#levels [data-level]')) if (!kept.includes(card)) card.querySelector('small').textContent = '';
}

// The largest grid, in cells, that gets previews.
export const previewed = 60000;

// The preview requests, in the page's order, without their inputs: one per
// look card and, unless the method is "raw", one per level card.
function cardsOf(method) {
  const requests = all('#looks [data-look]').map((card) => ({ card, look: true, args: [card.dataset.look] }));
  if (method !== 'raw') {
    for (const card of all('#levels [data-level]')) requests.push({ card, look: false, args: [method, card.dataset.level] });
  }
  return requests;
}

// The workers a run of n requests shares them over: one core is kept for
// the page.
const shares = (n) => n && Math.max(1, Math.min(n, (navigator.hardwareConcurrency || 2) - 1));

// Whether a look or level card is the one the method menu and the level
// control name: a conversion with these controls may answer it itself.
function named({ look, args }, method, level) {
  return look ? args[0] === method : args[1] === level;
}

// How many workers the preview run after a conversion to W × H, about to
// start with the present controls, will take; 0 when none follows.
export function wanted(W, H) {
  if (work.page !== 'adjust' || W * H > previewed) return 0;
  const method = $('method').value;
  const level = $('difficulty').value;
  return shares(cardsOf(method).filter((request) => !named(request, method, level)).length);
}

// What the previews aim at, or null when the adjust view makes none now.
function aimed() {
  if (work.page !== 'adjust' || !work.source || !work.cells || work.w * work.h > previewed) return null;
  const goal = target();
  return goal.reason ? null : goal;
}

function show({ card, look }, grid, W, H) {
  if (look) lookPreview(card.querySelector('canvas'), grid, W, H);
  else card.querySelector('small').textContent = recount(grid).counts.length + ' 色';
}

// Shows at once, from a conversion just installed, the previews whose
// request is, field for field, the one `input` was converted from (the
// same request gives the same grid): at most the look of the method menu
// and the level of the level control. They go out with the board's own
// frame. Returns the cards shown, for `scout` to leave alone.
export function answerPreviews(input, grid) {
  const goal = aimed();
  if (!goal) return [];
  const { W, H, palette: chosen, allow } = goal;
  const method = $('method').value;
  const level = $('difficulty').value;
  const shown = [];
  for (const request of cardsOf(method)) {
    if (!named(request, method, level) || !same(convertInput(W, H, chosen, allow, ...request.args), input)) continue;
    show(request, grid, W, H);
    shown.push(request.card);
  }
  return shown;
}

// `shown`, when given, holds the cards `answerPreviews` has just filled:
// they keep what they show.
export function scout(shown = []) {
  forgetPreviews(shown);
  // The looks of the work before are no looks of a new picture.
  if (work.borrowed) {
    for (const canvas of all('#looks canvas')) canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
  }
  const goal = aimed();
  const asked = goal ? cardsOf($('method').value).filter((request) => !shown.includes(request.card)) : [];
  const { W, H, palette: chosen, allow } = goal ?? {};
  for (const request of asked) request.input = convertInput(W, H, chosen, allow, ...request.args);
  // The workers started ahead go to this run; those it does not take end.
  const run = previewWorkers(shares(asked.length));
  if (!run) return;
  // A reply is held until the requests in flight when it came have replied
  // too, and they are shown together: each card shown asks for a frame, and
  // while the page draws it the replies still coming wait.
  let next = 0;
  let replies = 0;
  const busy = new Set();
  let held = [];
  let awaited = null;
  const flush = () => {
    for (const [request, grid] of held) show(request, grid, W, H);
    held = [];
    awaited = null;
  };
  const post = (one) => {
    const request = asked[next++];
    busy.add(request);
    one.onmessage = (event) => {
      if (run !== scoutWorkers) return;
      busy.delete(request);
      held.push([request, event.data]);
      if (awaited) awaited.delete(request);
      else awaited = new Set(busy);
      if (++replies === asked.length) endPreviews(run);
      else if (next < asked.length) post(one);
      if (!awaited.size) flush();
    };
    one.postMessage(request.input);
  };
  for (const one of run) {
    one.onerror = one.onmessageerror = (event) => {
      event.preventDefault();
      if (run !== scoutWorkers) return;
      // What came before the error is still this run's.
      endPreviews(run);
      flush();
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
