// The fold hint: rare colours that would each cost a whole pack, offered to
// be folded into the nearest colours kept.

import { $, toast } from '../ui.js';
import { work } from '../work.js';
import { numbers } from '../store.js';
import { refresh } from '../hub.js';
import { checkpoint } from '../history.js';
import { strays } from '../../studio.js';

let ignored = ''; // key of the hint the user dismissed, until reload
let shown = ''; // key of the hint on screen
let found = null; // its StrayMerge

export function renderHint() {
  const { counts, pal } = work;
  found = counts.length ? strays(counts, pal) : null;
  shown = found ? work.wid + found.ids.join(',') : '';
  if (!found || shown === ignored) {
    $('hint').hidden = true;
    return;
  }
  const word = numbers[work.craft];
  const codes = found.ids.map((id) => pal[id][0]);
  const one = codes.length === 1;
  $('hintTitle').textContent = one
    ? codes[0] + ' 一共只用 ' + found.beads + ' ' + word
    : '有 ' + codes.length + ' 种颜色一共只用 ' + found.beads + ' ' + word;
  $('hintText').textContent =
    (one ? '它' : codes.slice(0, 4).join('、') + (codes.length > 4 ? ' 等' : '')) +
    '可以并进相近色，' +
    (one ? '不用单独买一包。' : '不用单独买 ' + codes.length + ' 包。');
  $('hintOK').textContent = '合并，变成 ' + found.left + ' 种颜色';
  $('hint').hidden = false;
}

function fold() {
  if (!found) return;
  const { map } = found;
  checkpoint();
  const cells = work.cells;
  for (let i = 0; i < cells.length; i++) {
    const to = map.get(cells[i]);
    if (to !== undefined) cells[i] = to;
  }
  if (map.has(work.ink)) work.ink = map.get(work.ink);
  refresh(true, true);
  toast('合并好了，现在 ' + work.counts.length + ' 种颜色', '撤销', () => $('undo').click());
}

export function wireHint() {
  $('hintClose').addEventListener('click', () => {
    ignored = shown;
    $('hint').hidden = true;
  });
  $('hintOK').addEventListener('click', fold);
}
