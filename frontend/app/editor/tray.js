// The colour tray (the colours in use, and the ink when it is not), the ink
// it draws with, and the picker over the whole palette.

import { $, all, esc, press, dialog, close, narrow } from '../ui.js';
import { work } from '../work.js';
import { bead, swatch, fill } from '../pictures.js';
import { numbers } from '../store.js';
import { choose, tool } from './tools.js';

export function drawTray() {
  const { pal, counts, ink } = work;
  if (!pal) return;
  const rows = [...counts];
  if (!counts.some(([id]) => id === ink) && ink >= 0 && ink < pal.length) rows.unshift([ink, 0]);
  const word = numbers[work.craft];
  fill(
    $('list'),
    rows
      .map(([id, n]) => {
        const code = pal[id][0];
        return (
          `<button type="button" data-id="${id}" aria-pressed="false" aria-label="${esc(code + '，' + n + ' ' + word)}">` +
          `${bead(id)}<span><b>${esc(code)}</b><small>${n}</small></span></button>`
        );
      })
      .join(''),
  );
}

const inUse = (i) => work.counts.some(([id]) => id === i);

export function updateInk() {
  const { pal, ink } = work;
  if (!pal) return;
  $('ink').textContent = narrow.matches ? '全部颜色' : '全部 ' + pal.length + ' 色';
  for (const row of all('#list [data-id]')) press(row, Number(row.dataset.id) === ink);
  const replace = $('replace');
  replace.disabled = !inUse(ink);
  replace.textContent = '换掉 ' + (pal[ink]?.[0] ?? '');
}

// Makes swatch i the ink (a tray row, the picker, the pipette).
export function select(i) {
  work.ink = i;
  if (tool !== 'PaintBucket') choose('Pencil');
  // A colour not in use gets its leading row; it goes once one in use is chosen.
  if ($('list').children.length !== work.counts.length || !inUse(i)) drawTray();
  updateInk();
  $('list').querySelector('.on')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

// The colour picker: every palette entry whose code holds the search text;
// cb gets the chosen swatch index once the dialog has closed.
export function picker(cb, title = '全部颜色 · ' + work.brand) {
  dialog(
    title,
    '<input id="filter" type="search" placeholder="搜索色号" aria-label="搜索色号" autocomplete="off">' +
      '<div id="swatches"></div>',
  );
  const grid = $('swatches');
  const list = () => {
    const text = $('filter').value.trim().toUpperCase();
    const found = [];
    work.pal.forEach(([code], i) => {
      if (!code.toUpperCase().includes(text)) return;
      const on = i === work.ink;
      found.push(`<button type="button" data-id="${i}" class="${on ? 'on' : ''}" aria-pressed="${on}">${swatch(i)}</button>`);
    });
    fill(grid, found.join(''));
  };
  $('filter').addEventListener('input', list);
  grid.addEventListener('click', (e) => {
    const b = e.target.closest('[data-id]');
    if (!b) return;
    close();
    cb(Number(b.dataset.id));
  });
  list();
  const on = grid.querySelector('.on');
  if (on) grid.scrollTop = on.offsetTop - grid.offsetTop - (grid.clientHeight - on.offsetHeight) / 2;
}

export function wireTray() {
  $('list').addEventListener('click', (e) => {
    const b = e.target.closest('[data-id]');
    if (b) select(Number(b.dataset.id));
  });
  $('ink').addEventListener('click', () => picker(select));
  narrow.addEventListener('change', updateInk);
}
