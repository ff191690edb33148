// The retouch view's tools and brush widths, and the mirror.

import { $, all, glyph, press, esc } from '../ui.js';
import { work } from '../work.js';
import { refresh } from '../hub.js';
import { checkpoint } from '../history.js';

// The rail's tools in button order: key (also the icon's name) and label.
const tools = [
  ['Pencil', '画笔'],
  ['Eraser', '橡皮'],
  ['Pipette', '吸色'],
  ['PaintBucket', '填充'],
  ['Hand', '移动'],
];

export let tool = 'Pencil'; // the tool a press on the grid uses
export let brush = 1; // pencil and eraser width in cells: 1, 3, 5 or 7

export function choose(k) {
  tool = k;
  for (const b of all('#rail [data-tool]')) press(b, b.dataset.tool === k);
  $('work').dataset.tool = k;
}

export function setBrush(n) {
  brush = n;
  for (const b of all('#brush button')) press(b, Number(b.textContent) === n);
  if (tool !== 'Eraser') choose('Pencil');
}

// The whole grid mirrored left to right, as one undo step.
function mirror() {
  if (!work.cells) return;
  checkpoint();
  const { w, h, cells } = work;
  for (let y = 0; y < h; y++) cells.subarray(y * w, (y + 1) * w).reverse();
  refresh(true, true);
}

export function wireTools() {
  $('rail').innerHTML = tools
    .map(([k, label]) => `<button type="button" data-tool="${k}" aria-pressed="false">${glyph(k)}${esc(label)}</button>`)
    .join('');
  $('rail').addEventListener('click', (e) => {
    const b = e.target.closest('[data-tool]');
    if (b) choose(b.dataset.tool);
  });
  for (const b of all('#brush button')) b.addEventListener('click', () => setBrush(Number(b.textContent)));
  $('mirror').addEventListener('click', mirror);
  choose('Pencil');
}
