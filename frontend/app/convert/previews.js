// The previews of the adjust view: a thumbnail of each look and the colour
// count of each level, one request after another on a worker of their own.

import { $, all } from '../ui.js';
import { work } from '../work.js';
import { mini } from '../pictures.js';
import { target, convertInput } from './sampling.js';
import { scoutWorker, previewWorker, endPreviews } from './workers.js';
import { recount, lookSquare } from '../../studio.js';

export function scout() {
  endPreviews();
  for (const card of all('#levels [data-level]')) card.querySelector('small').textContent = '';
  if (work.page !== 'adjust' || !work.source || !work.cells || work.w * work.h > 60000) return;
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
  const started = previewWorker();
  if (!started) return;
  let next = 0;
  started.onmessage = (event) => {
    if (started !== scoutWorker) return;
    const { card, look } = requests[next++];
    if (look) lookPreview(card.querySelector('canvas'), event.data, W, H);
    else card.querySelector('small').textContent = recount(event.data).counts.length + ' 色';
    if (next < requests.length) started.postMessage(requests[next].input);
    else endPreviews(started);
  };
  started.onerror = started.onmessageerror = (event) => {
    event.preventDefault();
    endPreviews(started);
  };
  started.postMessage(requests[0].input);
}

// A look card's thumbnail: the part of the grid lookSquare picks, one pixel
// a cell, in the palette of the palette menu.
function lookPreview(canvas, grid, W, H) {
  const { n, x0, y0 } = lookSquare(W, H);
  const part = new Int16Array(n * n);
  for (let y = 0; y < n; y++) part.set(grid.subarray((y0 + y) * W + x0, (y0 + y) * W + x0 + n), y * n);
  mini(canvas, { w: n, h: n, cells: part, brand: $('palette').value });
}
