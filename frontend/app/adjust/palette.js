// The craft and palette menus of the adjust panel, and the palette switch.

import { $, toast, put } from '../ui.js';
import { work } from '../work.js';
import { touched, settings } from '../store.js';
import { refresh } from '../hub.js';
import { checkpoint } from '../history.js';
import { live, labels } from './controls.js';
import { offered, paletteName, stockBrand, standard221, nearest } from '../../studio.js';

// Sets the chosen craft and the palettes its menu offers; the work itself
// changes only through `recolor` or the next conversion. A craft this page
// does not know (an odd stored record) is taken as beads, so the palette menu
// is never empty.
export function setMode(i) {
  work.mode = [0, 1, 2, 3].includes(i) ? i : 0;
  put($('craft'), String(work.mode));
  $('ratioBox').hidden = work.mode !== 2;
  // The menu is made again only when it offers other palettes (every undo
  // step comes through here); either way it shows the craft's first choice.
  const menu = $('palette');
  const keys = offered(work.mode);
  const same = (key, n) => menu.options[n].value === key && menu.options[n].text === paletteName(key);
  if (keys.length !== menu.options.length || !keys.every(same)) {
    menu.replaceChildren(...keys.map((key) => new Option(paletteName(key), key)));
  }
  put(menu, work.mode === 0 ? standard221 : keys[0]);
  classicNote(false);
}

// The note shown while a restored work keeps the older MARD 221 table.
export function classicNote(on) {
  $('paletteNote').hidden = !on;
}

// Applies the palette and craft menus to the work. A clean converted work is
// converted again; anything drawn or edited is mapped colour by colour as one
// undo step, so no hand work is lost.
export function recolor() {
  $('limit').value = '';
  const next = $('palette').value;
  const same = work.mode === work.craft && stockBrand(next) === stockBrand(work.brand);
  if (work.source && !work.dirty && !(same && touched())) {
    live();
    return;
  }
  if (!work.cells || (next === work.brand && work.mode === work.craft)) return;
  checkpoint();
  const to = palettes[next];
  const map = same ? null : nearest(work.pal, to);
  const image = (i) => (map ? map[i] : i);
  const cells = work.cells;
  for (let i = 0; i < cells.length; i++) if (cells[i] >= 0) cells[i] = image(cells[i]);
  work.ink = image(work.ink) ?? 0;
  work.brand = next;
  work.craft = work.mode;
  work.pal = to;
  // Same swatches on the same boards: the marks still hold.
  if (!same) {
    work.zoneDone = {};
    work.finished = new Set();
  }
  work.applied = settings();
  refresh();
  labels();
  toast('已换成 ' + paletteName(work.brand) + '，格子位置没变', '撤销', () => $('undo').click());
}

export function wirePalette() {
  $('craft').addEventListener('change', () => {
    setMode(Number($('craft').value));
    recolor();
  });
  $('palette').addEventListener('change', () => {
    classicNote(false);
    recolor();
  });
  $('keepClassic').addEventListener('click', () => {
    classicNote(false);
    toast('新图也用旧版色表');
  });
}
