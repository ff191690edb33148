// The colour tray (the colours in use, and the ink when it is not), the ink
// it draws with, and the picker over the whole palette.

import { $, all, esc, press, dialog, close, narrow } from '../ui.js';
import { work } from '../work.js';
import { bead, swatch, fill } from '../pictures.js';
import { numbers } from '../store.js';
import { choose, tool } from './tools.js';

const label = (code, n, word) => code + '，' + n + ' ' + word;

// Redraws the rows for the counts. A row already shown for the same swatch is
// kept, its count updated and moved where the order puts it: a stroke or a
// bucket press changes a few counts, and building every row anew with its
// style and layout would cost several frames on a large work.
export function drawTray() {
  const { pal, counts, ink } = work;
  if (!pal) return;
  const rows = [...counts];
  if (!counts.some(([id]) => id === ink) && ink >= 0 && ink < pal.length) rows.unshift([ink, 0]);
  const word = numbers[work.craft];
  const list = $('list');
  const shown = new Map([...list.children].map((b) => [Number(b.dataset.id), b]));
  const kept = rows.map(([id, n]) => {
    const b = shown.get(id);
    const [code, colour = ''] = pal[id];
    if (!b || b.querySelector('b').textContent !== code || b.querySelector('i').style.getPropertyValue('--c') !== colour) return null;
    shown.delete(id);
    const text = label(code, n, word);
    if (b.getAttribute('aria-label') !== text) {
      b.setAttribute('aria-label', text);
      b.querySelector('small').textContent = n;
    }
    return b;
  });
  for (const b of shown.values()) b.remove();
  // The rows not kept are built together.
  const made = document.createElement('div');
  fill(
    made,
    rows
      .filter((_, i) => !kept[i])
      .map(([id, n]) => {
        const code = pal[id][0];
        return (
          `<button type="button" data-id="${id}" aria-pressed="false" aria-label="${esc(label(code, n, word))}">` +
          `${bead(id)}<span><b>${esc(code)}</b><small>${n}</small></span></button>`
        );
      })
      .join(''),
  );
  const fresh = [...made.children];
  let k = 0;
  arrange(list, kept.map((b) => b ?? fresh[k++]));
}

// Puts the list's children in the order of rows (every child is among them),
// moving as few as possible: the longest run of rows already in order stays.
function arrange(list, rows) {
  const at = new Map([...list.children].map((b, i) => [b, i]));
  // Patience sort over the old places: tails[k] ends the best run of k + 1.
  const tails = [];
  const before = [];
  rows.forEach((b, i) => {
    if (!at.has(b)) return;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at.get(rows[tails[mid]]) < at.get(b)) lo = mid + 1;
      else hi = mid;
    }
    before[i] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = i;
  });
  const stay = new Set();
  for (let i = tails.length ? tails.at(-1) : -1; i >= 0; i = before[i]) stay.add(rows[i]);
  let next = null;
  for (let i = rows.length - 1; i >= 0; i--) {
    if (!stay.has(rows[i])) list.insertBefore(rows[i], next);
    next = rows[i];
  }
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
