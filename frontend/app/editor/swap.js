// The whole-colour swap: one colour in use becomes another everywhere,
// offering close colours and favouring those in the picture or the stock.

import { $, esc, dialog, close, toast } from '../ui.js';
import { work } from '../work.js';
import { bead, swatch } from '../pictures.js';
import { inventory, numbers } from '../store.js';
import { refresh } from '../hub.js';
import { checkpoint } from '../history.js';
import { picker } from './tray.js';
import { swapOffers } from '../../studio.js';

// Swatch id must be in use.
export function swap(id) {
  const { pal } = work;
  const n = work.counts.find(([c]) => c === id)?.[1] ?? 0;
  const offers = swapOffers(id, pal, work.counts, inventory().stock);
  const note = (r) => (r.enough ? '家里够用' : r.used ? '图里已经有' : '要新买');
  dialog(
    '把 ' + pal[id][0] + ' 整色换掉',
    `<p>${n} ${esc(numbers[work.craft])}会一起换，换完可以撤销。</p>` +
      '<div id="swapList">' +
      offers
        .map(
          (r) =>
            `<button type="button" data-id="${r.id}">${bead(id)}<span class="arrow" aria-hidden="true">→</span>` +
            `${swatch(r.id)}<small class="${r.enough ? 'ok' : ''}">${note(r)}</small></button>`,
        )
        .join('') +
      '</div><button id="swapAll" class="soft" type="button">从全部颜色里挑</button>',
  );
  const apply = (to) => {
    if (to === id) return;
    checkpoint();
    const cells = work.cells;
    for (let i = 0; i < cells.length; i++) if (cells[i] === id) cells[i] = to;
    if (work.ink === id) work.ink = to;
    refresh(true, true);
    close();
    toast(pal[id][0] + ' 都换成 ' + pal[to][0] + ' 了', '撤销', () => $('undo').click());
  };
  $('swapList').addEventListener('click', (e) => {
    const b = e.target.closest('[data-id]');
    if (b) apply(Number(b.dataset.id));
  });
  $('swapAll').addEventListener('click', () => picker(apply, '换成哪种颜色'));
}

export function wireSwap() {
  $('replace').addEventListener('click', () => swap(work.ink));
}
