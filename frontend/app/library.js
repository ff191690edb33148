// The works kept on this device: the home view's "接着做" cards with the
// sample card and the landing picture, the works list ("全部作品") with open,
// rename and delete, and the project dialog behind the work's title.

import { $, dialog, close, toast } from './ui.js';
import { work } from './work.js';
import { android } from './host.js';
import { sampleImage, mini, beadSprite } from './pictures.js';
import { write, library, snapshot, pristine, discardImage, useOptions } from './store.js';
import { view, go } from './nav.js';
import { works, panel, runs, design, refresh } from './hub.js';
import { plain, valid, stateOf, copyName, nameOf, listedTime, newId, defaults, standard221, palette } from '../studio.js';

// The sample work of the sample card and the landing picture: converted once,
// on the interface thread, the first time either needs it.
let sampleWork;

// The built-in sample conversion: 52 × 52 swatch indices of the default bead
// palette, every swatch allowed.
export function sampleCells() {
  const picture = sampleImage();
  const data = picture.getContext('2d').getImageData(0, 0, 52, 52).data;
  const pal = palette(standard221);
  return convert({
    method: 'cartoon',
    w: 52,
    h: 52,
    data,
    palette: pal,
    allow: pal.map((_, i) => i),
    maxColors: 20,
    strength: 30,
    protect: true,
    bright: 0,
    contrast: 0,
  });
}

function sample() {
  sampleWork ??= { name: '草莓兔兔', brand: standard221, craft: 0, w: 52, h: 52, cells: sampleCells() };
  return sampleWork;
}

// The works to show, made afresh from storage: the current work unless it is
// missing or the untouched sample, then every library entry that can open,
// in library order. Entries that cannot open stay stored, unshown.
function shown() {
  const list = work.cells && !work.borrowed && !pristine() ? [snapshot()] : [];
  for (const e of library()) {
    if (valid(e) && e.id !== work.wid) list.push(e);
  }
  return list;
}

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (tag === 'button') el.type = 'button';
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// One card of the home view: thumbnail, name, state, progress while some but
// not all beads are in, and the action word.
export function workCard(d, sampleCard) {
  const state = stateOf(d);
  const card = element('button', 'card');
  const thumb = element('canvas', 'thumb');
  mini(thumb, d);
  const about = element('span', 'about');
  about.append(element('b', '', nameOf(d)), element('small', '', sampleCard ? `示例作品，${state.total} 颗` : state.text));
  if (!sampleCard && state.made > 0 && state.made < state.total) {
    const bar = element('progress');
    bar.max = state.total;
    bar.value = state.made;
    about.append(bar);
  }
  card.append(thumb, about, element('em', 'cta', sampleCard ? '打开看看' : state.cta));
  card.addEventListener('click', () => {
    if (!sampleCard) works.openWork(d, state.to);
    else if (work.cells && pristine()) go('adjust');
    else works.openSample();
  });
  return card;
}

export function renderHome() {
  const list = shown();
  const cards = list.slice(0, 3).map((d) => workCard(d, false));
  const made = sample();
  if (cards.length < 3) cards.push(workCard(made, true));
  $('works').replaceChildren(...cards);
  $('restore').hidden = list.length === 0;
}

// The landing picture: the demo drawing over the left half of the sample's
// beads, both 52 cells of 14 px.
export function drawDemo() {
  const drawing = new Image();
  drawing.onload = () => {
    const size = 52 * 14;
    const photo = $('demoPhoto');
    const beads = $('demoBeads');
    for (const canvas of [photo, beads]) canvas.width = canvas.height = size;
    photo.getContext('2d').drawImage(drawing, 0, 0, size, size);
    const g = beads.getContext('2d');
    const pal = palette(standard221);
    const sprites = new Map();
    const { cells } = sample();
    for (let i = 0; i < cells.length; i++) {
      const hex = cells[i] >= 0 ? pal[cells[i]][1] : null;
      if (!sprites.has(hex)) sprites.set(hex, beadSprite(hex, 14));
      g.drawImage(sprites.get(hex), (i % 52) * 14, Math.floor(i / 52) * 14);
    }
  };
  drawing.src = 'demo.svg';
}

// ── The works list ─────────────────────────────────────────────────────

export function worksView() {
  const list = shown();
  dialog('全部作品', '<p class="muted">都存在这台设备上，点一下就接着做。</p>');
  if (!list.length) {
    $('body').append(element('p', 'muted', '还没有作品，从一张图片开始吧。'));
    return;
  }
  const rows = list.map((d) => {
    const current = d.id === work.wid;
    const open = element('button', 'open');
    const thumb = element('canvas', 'thumb');
    mini(thumb, d);
    const about = element('span', 'about');
    about.append(element('b', '', nameOf(d)), element('small', '', `${stateOf(d).text} · ${current ? '正在做' : listedTime(d.time)}`));
    open.append(thumb, about);
    open.addEventListener('click', () => {
      close();
      works.openWork(d, stateOf(d).to);
    });
    const rename = element('button', 'soft', '改名');
    rename.addEventListener('click', () => renameView(d));
    const drop = element('button', 'soft danger', '删除');
    drop.addEventListener('click', () => remove(d));
    const row = element('div', 'entry');
    row.append(open, rename, drop);
    return row;
  });
  const entries = element('div', 'entries');
  entries.append(...rows);
  $('body').append(entries);
}

// The stored entries of one work (by id); entries kept as text have none.
const isEntry = (e, id) => plain(e) && e.id === id;

function renameView(d) {
  dialog(
    '改名',
    `<input id="rename" type="text" maxlength="40" aria-label="作品名字" data-enter="renameOK">
    <button id="renameOK" class="main" type="button">保存</button>`,
  );
  const field = $('rename');
  field.value = nameOf(d);
  field.focus();
  field.select();
  $('renameOK').addEventListener('click', () => {
    const name = field.value.trim() || nameOf(d);
    if (work.cells && d.id === work.wid) {
      work.name = name;
      refresh(false);
    } else {
      // A failed write has shown its messages; the list is drawn again anyway.
      write('vemra-library', library().map((e) => (isEntry(e, d.id) ? { ...e, name } : e)));
    }
    renderHome();
    worksView();
  });
}

function remove(d) {
  if (!confirm(`删除「${nameOf(d)}」？删掉后找不回来。`)) return;
  if (!write('vemra-library', library().filter((e) => !isEntry(e, d.id)))) return;
  if (work.cells && d.id === work.wid) afresh();
  else discardImage(d.imageId);
  renderHome();
  worksView();
}

// The deleted current work gives way to a fresh work from the sample, not
// filed anywhere. Until the sample's conversion lands there is no grid, so
// nothing of the deleted work can be saved under the new id, filed, shown or
// undone back into.
function afresh() {
  work.restoring++;
  work.wid = newId();
  work.imageId = '';
  work.source = sampleImage();
  work.src = null;
  work.area = [0, 0, 1, 1];
  work.spec = { ...defaults };
  useOptions();
  $('size').value = 52;
  panel.setMode(0);
  work.dirty = false;
  work.zoneDone = {};
  work.finished = new Set();
  work.at = 0;
  work.hue = -1;
  work.cells = undefined;
  work.counts = [];
  work.undo = [];
  work.redo = [];
  runs.generate(true);
  panel.sourceChanged();
}

// ── The project dialog ─────────────────────────────────────────────────

function projectView() {
  if (!work.cells || work.borrowed) return;
  const sheetButton = android ? '' : '<button id="saveSheet" class="soft" type="button">存成图纸文件</button>';
  const sheetNote = android ? '' : '图纸文件可以在另一台设备上用「打开图纸」接着做，不包含原图。';
  dialog(
    '这幅作品',
    `<label>名字<input id="draftName" type="text" maxlength="40" data-enter="store"></label>
    <button id="store" class="main" type="button">保存名字</button>
    <div class="pair"><button id="duplicate" class="soft" type="button">存个副本</button>${sheetButton}</div>
    <p class="muted">副本留在这台设备上，可以放心试改。${sheetNote}</p>`,
  );
  const field = $('draftName');
  field.value = work.name;
  field.focus();
  field.select();
  const typed = () => field.value.trim() || work.name;
  $('store').addEventListener('click', () => {
    work.name = typed();
    close();
    refresh(false);
  });
  $('duplicate').addEventListener('click', () => {
    // The copy shares the source picture; the current work stays as it is.
    const copy = { ...snapshot(), id: newId(), name: copyName(work.name, typed()) };
    if (!write('vemra-library', [copy, ...library()])) return;
    close();
    toast('副本在首页「全部作品」里');
  });
  $('saveSheet')?.addEventListener('click', () => design.save(typed()));
}

export function wireLibrary() {
  view('home', { show: renderHome, first: drawDemo });
  $('restore').addEventListener('click', worksView);
  $('project').addEventListener('click', projectView);
}
