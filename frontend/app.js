// Vemra's application module: the views, the current work and the wiring of
// the page. Its sections follow the order in which the user meets them.

import { measure, nearest, original, zoneKey, palette, recount, keep } from './studio';
import { aim, capOf, vote, blend, plainRim, lookSquare } from './studio';
import { offered, paletteName, stockBrand, standard221, registerKits, kitRows, kitEntries, newKitKey } from './studio';
import { defaults, newId, valid, fromRecord, shelfOf, withIds, draftLibrary, journalWins } from './studio';
import { plain, startFrom, keepsake, refersTo } from './studio';
import { boardAt, boardCount, density, layout, zoomLabel, unmark, marksFor } from './studio';

// ── Shell: host, page routines, views and navigation ─────────────────────

// Which host the page runs in, decided once: a host application has put its
// bridge `vusk` into the page; the older Android client offers only
// `VemraAndroid`; a plain browser offers neither.
const native = globalThis.vusk != null && globalThis.vusk.call != null;
const vuskAndroid = native && /android/i.test(navigator.userAgent);
const desktop = native && !vuskAndroid;
const android = vuskAndroid || globalThis.VemraAndroid != null;

const steps = ['adjust', 'retouch', 'prep', 'make'];
const pages = ['home', ...steps, 'export'];
let page = 'home';
let step = 'adjust';

// What each view does when it is shown, set by the section that owns the
// view. A view without an entry shows its page as it stands.
const entries = {};

const $ = (id) => document.getElementById(id);
const all = (selector) => [...document.querySelectorAll(selector)];

// The board view's elements.
const cn = $('board');
const stage = $('stage');
const plane = $('plane');

// Every markup template that carries outside text goes through this.
function esc(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

icons.Type = [['path', { d: 'M5 6h14M12 6v13' }]];
icons.Qr = [['path', { d: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2M20 14v6h-6v-2' }]];

function glyph(name) {
  const parts = (icons[name] ?? []).map(([element, attributes]) => {
    const pairs = Object.entries(attributes).filter(([key]) => key !== 'key');
    return `<${element}${pairs.map(([key, value]) => ` ${key}="${esc(value)}"`).join('')}/>`;
  });
  return (
    '<svg class="glyph" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.85" ' +
    `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${parts.join('')}</svg>`
  );
}

function iconsInPage() {
  for (const element of all('[data-i]')) {
    if (!element.querySelector(':scope > svg.glyph')) element.insertAdjacentHTML('afterbegin', glyph(element.dataset.i));
  }
}

function press(element, on) {
  element.classList.toggle('on', Boolean(on));
  element.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// The filled span of a range slider: from zero when the range crosses it,
// else from the left end (-1 puts the start past the end of the track).
function level(slider) {
  const min = Number(slider.min || 0);
  const max = Number(slider.max || 100);
  const at = (v) => (max > min ? (v - min) / (max - min) : 0);
  const origin = min < 0 ? at(0) : -1;
  const value = at(Number(slider.value));
  slider.style.setProperty('--a', String(Math.min(origin, value)));
  slider.style.setProperty('--b', String(Math.max(origin, value)));
}

let toastTimer = 0;

function hideToast() {
  clearTimeout(toastTimer);
  $('toast').hidden = true;
}

function toast(text, action, run) {
  const box = $('toast');
  const modal = $('modal');
  (modal.open ? modal : document.body).append(box);
  box.textContent = text;
  if (action) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = action;
    button.addEventListener('click', () => {
      hideToast();
      run?.();
    });
    box.append(button);
  }
  box.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(hideToast, action ? 8000 : 3300);
}

function dialog(title, markup) {
  const modal = $('modal');
  $('caption').textContent = title;
  $('body').innerHTML = markup;
  iconsInPage();
  for (const slider of $('body').querySelectorAll('input[type=range]')) level(slider);
  if (!modal.open) {
    hideToast();
    modal.showModal();
  }
  modal.scrollTop = 0;
  $('body').scrollTop = 0;
}

function close() {
  const modal = $('modal');
  if (modal.open) modal.close();
}

// A number field of a dialog, checked by `fits` before use.
function field(id, title, value, min, max, step = 1) {
  return (
    `<label>${esc(title)}<input id="${esc(id)}" type="number" required ` +
    `inputmode="${Number.isInteger(Number(step)) ? 'numeric' : 'decimal'}" value="${esc(value)}" ` +
    `min="${esc(min)}" max="${esc(max)}" step="${esc(step)}"></label>`
  );
}

function fits(...ids) {
  for (const id of ids) {
    if (!$(id).reportValidity()) return false;
  }
  return true;
}

const narrow = matchMedia('(max-width:760px),(max-width:1000px) and (orientation:portrait)');

function heading() {
  let title = name;
  let note = savedNote;
  if (narrow.matches && page === 'make' && cells) {
    title = `第 ${at + 1} 块，共 ${boardCount(w, h, spec.plate)} 块`;
    note = $('completed').textContent;
  } else if (narrow.matches && page === 'export') {
    title = '导出';
  }
  $('title').textContent = title;
  $('saved').textContent = note;
}

function sections(id) {
  const panel = $('adjust');
  panel.dataset.sec = id;
  for (const tab of all('#secs [data-sec]')) press(tab, tab.dataset.sec === id);
  panel.querySelector('.scroll').scrollTop = 0;
}

// The adjust view's hint while a source picture lies under the pattern.
const compareTip = '左边原图，右边图纸，拖动中线对比';

function show(view) {
  if (!pages.includes(view) || !cells) view = 'home';
  const changed = view !== page;
  page = view;
  document.body.dataset.stage = view;
  if (steps.includes(view) && view !== step) {
    step = view;
    persist();
  }
  for (const tab of all('#steps [data-go]')) {
    const on = tab.dataset.go === view;
    tab.classList.toggle('on', on);
    if (on) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  if (changed) hideToast();
  $('more').open = narrow.matches || !source;
  if (!cells) return;
  if (view !== 'adjust') entries[view]?.();
  $('tip').textContent =
    view === 'make'
      ? '实心的是现在要放的，变淡的已经拼好'
      : view === 'adjust' && source
        ? compareTip
        : '';
  heading();
  resetView();
  // The compare picture and the previews want the refitted board.
  if (view === 'adjust') entries.adjust?.();
}

function go(view) {
  if (!pages.includes(view)) view = 'home';
  if (location.hash !== `#${view}`) history.pushState(null, '', `#${view}`);
  show(view);
}

// Back, Forward and a changed fragment: the view named there.
function moved() {
  close();
  const wanted = location.hash.slice(1) || 'home';
  if (wanted !== page) show(wanted);
}

iconsInPage();
document.addEventListener('input', (event) => {
  if (event.target.matches?.('input[type=range]')) level(event.target);
});
$('body').addEventListener('keydown', (event) => {
  const target = event.target.dataset?.enter;
  if (!target || event.key !== 'Enter' || event.isComposing || event.keyCode === 229) return;
  event.preventDefault();
  $(target)?.click();
});
$('close').addEventListener('click', close);
$('modal').addEventListener('click', (event) => {
  if (event.target === $('modal')) close();
});
narrow.addEventListener('change', () => show(page));
window.addEventListener('popstate', moved);
window.addEventListener('hashchange', moved);

document.addEventListener('click', (event) => {
  const target = event.target.closest?.('[data-go]');
  if (target && !target.disabled) go(target.dataset.go);
});
$('logoHome').addEventListener('click', () => go('home'));
$('rest').addEventListener('click', () => go('home'));
$('back').addEventListener('click', () => go(page === 'export' ? step : 'home'));
$('export').addEventListener('click', () => {
  if (counts.length) go('export');
  else toast('先画几格再导出');
});
sections('size');
for (const tab of all('#secs [data-sec]')) tab.addEventListener('click', () => sections(tab.dataset.sec));

// ── Store: the current work, autosave, source pictures ───────────────────

// The one open work (CurrentWork): page-wide fields that every section reads
// and assigns directly. Until `cells` is set there is no work: nothing is
// saved, filed or shown but home.
let w = 29;
let h = 29;
let cells;
let pal;
let brand = standard221;
let craft = 0;
let mode = 0;
let name = '草莓兔兔';
let wid = newId();
let counts = [];
let src = null;
let imageId = '';
let area = [0, 0, 1, 1];
let applied;
let pending;
let job = 0;
let worker;
let spec = { ...defaults };
let zoneDone = {};
let finished = new Set();
let at = 0;
let hue = -1;
let dirty = false;
let undo = [];
let redo = [];
let ink = 0;
let tool = 'Pencil';
let brush = 1;
let beads = true;
let pixel = false;
let real = false;
let zoom = 1;
let panX = 0;
let panY = 0;
let unit = 1;
let savedNote = '';
let revision = 0;
let restoring = 0;
let opened = false;

// Set by the editor while a pen or eraser stroke is in progress; its cells
// are saved only when it ends, so hiding the page mid-stroke saves once more.
let stroke = false;

// The built-in sample picture, a bunny in a strawberry cap: one character per
// cell of a 52 × 52 picture, a blank for a transparent cell.
const sample = [
  '',
  '',
  '             kkkk                  kkkk',
  '            kwwwwk                kwwwwk',
  '           kwwwwwwk              kwwwwwwk',
  '          kwwwwwwwwk            kwwwwwwwwk',
  '          kwwwwwwwwk            kwwwwwwwwk',
  '          kwwwppwwwwk          kwwwwppwwwk',
  '          kwwwpppwwwk          kwwwpppwwwk',
  '          kwwwpppwwwk   kkkk   kwwwpppwwwk',
  '          kwwwppppwwwk kggggk kwwwppppwwwk',
  '          kwwwppppwwwkkggggggkkwwwppppwwwk',
  '          kwwwppppwwwkkggggggkkwwwppppwwwk',
  '           kwwwpppwwwkkggggggkkwwwpppwwwk',
  '           kwwwppppkkggggggggggkkppppwwwk',
  '           kwwwppkkggggggggggggggkkppwwwk',
  '            kwwkkkggggggggggggggggkkkwwk',
  '            kkkrrrkggggggggggggggkrrrkkk',
  '           kkrrrrrkkggkkggggkkggkkrrrrrkk',
  '          kkrrrrrrrkkrrkkggkkrrkkrrrrrrrkk',
  '         kkrrrrrrrryyrrrkkkkrrryyrrrrrrrrkk',
  '         krrrrrrrrryyrrrrrrrrrryyrrrrrrrrrk',
  '        krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '       krrrryyrrrrrrrrrrrrrrrrrrrrrrrryyrrrrk',
  '       krrrryyrrrrrrrrrrrrrrrrrrrrrrrryyrrrrk',
  '      krrrrryyrrrrrrrrrrryyrrrrrrrrrrryyrrrrrk',
  '      krrrrrrrrrrrrrrrrrryyrrrrrrrrrrrrrrrrrrk',
  '      krrrrrrrrrrrrrrrrrryyrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrkrrrrrrrkkrrrrrrkkrrrrrrrkrrrrrrrk',
  '     kkrrrrrkkkrrrrrkwwkkkkkkwwkrrrrrkkkrrrrrkk',
  '     kkkkkkkwwwkkkkkwwwwwwwwwwwwkkkkkwwwkkkkkkk',
  '     kwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwk',
  '     kwwwwwwwwwwkkwwwwwwwwwwwwwwwwkkwwwwwwwwwwk',
  '      kwwwwwwwwk*kkwwwwwwwwwwwwwwk*kkwwwwwwwwk',
  '      kwwwwwwwwk*kkwwwwwwwwwwwwwwk*kkwwwwwwwwk',
  '      kwwwwwwwwkkkkwwwwwwwwwwwwwwkkkkwwwwwwwwk',
  '       kwwwwwwwkkkkwwwwwwwwwwwwwwkkkkwwwwwwwk',
  '       kwwwwwwwwkkwwwwwwkkkkwwwwwwkkwwwwwwwwk',
  '        kpppppwwwwwwwwwwwkkwwwwwwwwwwwpppppk',
  '         kppppwwwwwwwwkwwkkwwkwwwwwwwwppppk',
  '          kpppwwwwwwwwwkkwwkkwwwwwwwwwpppk',
  '           kwwwwwwwwwwwwwwwwwwwwwwwwwwwwk',
  '            kkwwwwwwwwwwwwwwwwwwwwwwwwkk',
  '              kkwwwwwwwwwwwwwwwwwwwwkk',
  '                kkwwwwwwwwwwwwwwwwkk',
  '                  kkkkkwwwwwwkkkkk',
  '                       kkkkkk',
  '',
  '',
];
const sampleColours = { k: '#4b2b1c', w: '#fdf6ee', p: '#fcadb2', r: '#e84854', g: '#3fae7c', y: '#fec832', '*': '#ffffff' };

// Canvases made by sampleImage, so a work knows when its source is the sample.
const samples = new WeakSet();

function sampleImage() {
  const canvas = document.createElement('canvas');
  canvas.width = 52;
  canvas.height = 52;
  const g = canvas.getContext('2d');
  sample.forEach((row, y) => {
    [...row].forEach((c, x) => {
      if (c === ' ') return;
      g.fillStyle = sampleColours[c];
      g.fillRect(x, y, 1, 1);
    });
  });
  samples.add(canvas);
  return canvas;
}

const isSample = (picture) => samples.has(picture);

// The picture to convert: the sample until a work brings its own, or none.
let source = sampleImage();

const numbers = ['颗', '针', '针', '块'];
const things = ['豆子', '绣线', '毛线', '积木'];

// The Android web view can defer local-storage writes past the end of the
// process, so there every save also goes to the picture store as a journal.
const journaled = /android/i.test(navigator.userAgent);

// A working copy found at start that the page does not open: kept in the
// library before the first save writes over it.
let stray;

function read(key, fallback) {
  try {
    return JSON.parse(localStorage.getItem(key)) ?? fallback;
  } catch {
    return fallback;
  }
}

function write(key, data) {
  try {
    localStorage.setItem(key, JSON.stringify(data));
    return true;
  } catch {
    savedText('空间不足，保存失败');
    toast('本机空间不足，请先删掉几幅旧作品');
    return false;
  }
}

// The stored text under a key, null when there is none.
function stored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The works library as stored. Every writer of the library starts from this,
// so a library that cannot be read is carried along rather than lost.
function library() {
  return shelfOf(stored('vemra-library'));
}

function savedText(t) {
  savedNote = t;
  heading();
}

function snapshot() {
  return {
    id: wid,
    stage: step,
    at,
    edited: dirty,
    zoneDone,
    w,
    h,
    name,
    brand,
    craft,
    cells: Array.from(cells),
    spec,
    finished: [...finished],
    imageId,
    area,
    options: optionValues(),
    sample: isSample(source) ? 2 : false,
    time: Date.now(),
  };
}

// The picture key of the working copy now in storage, '' for none.
function storedImage() {
  const d = read('vemra-working', null);
  return typeof d?.imageId === 'string' ? d.imageId : '';
}

function persist() {
  if (!cells) return;
  const before = storedImage();
  const d = snapshot();
  const number = ++revision;
  const saved = keepStray() && write('vemra-working', d);
  if (saved) savedText('已自动保存在本机');
  const gone = before !== d.imageId ? before : '';
  if (journaled) {
    savedText('正在保存…');
    original('vemra-working', d).then(
      () => {
        if (number === revision) savedText('已自动保存在本机');
        discardImage(gone);
      },
      () => {
        if (number === revision) savedText(saved ? '已保存 · 请正常退出' : '空间不足，保存失败');
      },
    );
  } else if (saved) {
    discardImage(gone);
  }
}

function keepStray() {
  if (stray === undefined) return true;
  if (!write('vemra-library', [stray, ...library()])) return false;
  stray = undefined;
  return true;
}

// Deletes a picture once neither the working copy nor any library entry names it.
function discardImage(id) {
  if (typeof id !== 'string' || id === '' || storedImage() === id) return;
  if (library().some((e) => refersTo(e, id))) return;
  original(id, null).catch(() => {});
}

function touched() {
  return finished.size > 0 || Object.values(zoneDone).some(Boolean);
}

function pristine() {
  return isSample(source) && !dirty && !touched();
}

function shelve() {
  if (!cells || counts.length === 0 || pristine()) return true;
  if (write('vemra-library', [snapshot(), ...library().filter((e) => e?.id !== wid)])) return true;
  return confirm('本机空间不够，当前作品存不下。继续会丢掉它，确定继续吗？');
}

function openWork(d, to) {
  if (d.id === wid) {
    go(to);
    return;
  }
  if (shelve() && restore(d)) go(to);
}

function restore(d) {
  if (!valid(d)) {
    toast('这份图纸打不开，当前作品没有变');
    return false;
  }
  const number = ++restoring;
  const thumb = $('thumb');
  if (thumb?.src.startsWith('blob:')) URL.revokeObjectURL(thumb.src);
  job++;
  worker?.terminate();
  worker = undefined;
  clearTimeout(pending);
  pending = undefined;
  source = null;
  src = null;
  const work = fromRecord(d);
  ({ w, h, name, brand, craft, cells } = work);
  pal = palettes[brand];
  wid = work.id;
  at = work.at;
  hue = -1;
  step = work.stage;
  undo = [];
  redo = [];
  dirty = work.edited;
  ink = 0;
  real = false;
  ({ zoneDone, spec, finished, area, imageId } = work);
  if (work.sample === 2) source = sampleImage();
  useOptions(work.options);
  choose('Pencil');
  setMode(craft);
  $('palette').value = brand;
  classicNote(brand === 'MARD 221');
  $('size').value = w;
  applied = settings();
  resetView();
  refresh();
  ink = counts[0]?.[0] ?? 0;
  drawTray();
  updateInk();
  sourceChanged();
  if (imageId) reloadPicture(number, imageId);
  return true;
}

// The stored source picture of a restored work, while that restore is the latest.
function reloadPicture(number, id) {
  const label = name;
  const missing = () => {
    if (number === restoring) toast('本机找不到原图，图纸不受影响');
  };
  original(id).then((file) => {
    if (number !== restoring) return;
    if (!(file instanceof Blob)) {
      missing();
      return;
    }
    const url = URL.createObjectURL(file);
    const picture = new Image();
    picture.onload = () => {
      if (number !== restoring) {
        URL.revokeObjectURL(url);
        return;
      }
      source = picture;
      src = label;
      $('thumb').src = url;
      sourceChanged();
    };
    picture.onerror = () => {
      URL.revokeObjectURL(url);
      if (number === restoring) toast('原图读取失败，图纸不受影响');
    };
    picture.src = url;
  }, missing);
}

function openSample() {
  if (!shelve()) return;
  restoring++;
  wid = newId();
  imageId = '';
  spec = { ...defaults };
  source = sampleImage();
  src = null;
  area = [0, 0, 1, 1];
  useOptions();
  $('size').value = 52;
  setMode(0);
  generate(true);
  sourceChanged();
  go('adjust');
}

function opening() {
  opened = true;
  drawDemo();
  show(location.hash.slice(1));
}

// Start-up, once the interface is wired.
async function startUp() {
  initWorkshop();
  setMode(0);
  labels();
  // Earlier versions: library entries without ids, and a single work kept
  // under "vemra-draft" that starts the library when none is stored.
  const named = withIds(library());
  if (named) write('vemra-library', named);
  const draft = read('vemra-draft', undefined);
  const working = read('vemra-working', undefined);
  const made = draftLibrary(draft, stored('vemra-library') !== null);
  if (made) write('vemra-library', made);
  let saved = working;
  // The header stays usable while the journal copy is awaited; a copy that
  // comes after 2 s is ignored.
  if (journaled) {
    const main = $('main');
    main.inert = true;
    const journal = await Promise.race([
      original('vemra-working').catch(() => undefined),
      new Promise((done) => setTimeout(done, 2000)),
    ]);
    main.inert = false;
    if (journalWins(journal, working)) saved = journal;
  }
  stray = keepsake(stored('vemra-working'));
  const from = startFrom(saved, draft);
  if (from && restore(from)) opening();
  else generate(true);
  // Hidden is the last sure signal a mobile page gets before its process ends.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && stroke) persist();
  });
}

export { read, write, savedText, newId, snapshot, persist, valid, restore, discardImage, touched, pristine };
export { shelve, openWork, openSample, opening, library, sampleImage };

// ── Adjust: conversion controls ──────────────────────────────────────────

// The fourteen stored controls by element id, in the order of ConvertOptions.
const controls = ['difficulty', 'method', 'strength', 'protect', 'maxColors', 'profile', 'bright',
  'contrast', 'dither', 'limit', 'ratio', 'remove', 'clean', 'tolerance'];
const sliders = ['strength', 'bright', 'contrast', 'ratio', 'tolerance'];

const isSwitch = (el) => el.type === 'checkbox';

// A control's value as the page markup sets it: its default.
function initial(el) {
  if (isSwitch(el)) return el.defaultChecked;
  if (el.tagName === 'SELECT') {
    const chosen = [...el.options].find((o) => o.defaultSelected) ?? el.options[0];
    return chosen ? chosen.value : '';
  }
  return el.defaultValue;
}

// A stored value as the control's value text, when the control can hold it;
// undefined for anything else (a menu value of another version, a number out
// of range, a hand-made file).
function usable(el, value) {
  if (isSwitch(el)) return typeof value === 'boolean' ? value : undefined;
  if (typeof value === 'number' && Number.isFinite(value)) value = String(value);
  if (typeof value !== 'string') return undefined;
  if (el.tagName === 'SELECT') return [...el.options].some((o) => o.value === value) ? value : undefined;
  if (el.type !== 'range' && el.type !== 'number') return value;
  if (el.type === 'number' && value === '') return value;
  const n = Number(value);
  const whole = el.type === 'number' ? Number.isInteger(n) : true;
  return value.trim() !== '' && whole && n >= Number(el.min) && n <= Number(el.max) ? value : undefined;
}

function optionValues() {
  const options = {};
  for (const id of controls) {
    const el = $(id);
    options[id] = isSwitch(el) ? el.checked : el.value;
  }
  return options;
}

// Writes the controls from stored options. A missing value, or one the
// control cannot hold, gives the control's default: an odd record never
// leaves a menu blank or hands the engine a setting it does not know.
function useOptions(options) {
  for (const id of controls) {
    const el = $(id);
    const value = usable(el, options?.[id]) ?? initial(el);
    if (isSwitch(el)) el.checked = value;
    else el.value = value;
  }
}

function settings() {
  return { options: optionValues(), area, size: $('size').value };
}

// Refreshes the panel and converts `wait` ms from now, replacing a conversion
// already scheduled: a slider dragged for seconds converts once, after it stops.
function live(wait = 0) {
  labels();
  clearTimeout(pending);
  pending = setTimeout(generate, wait);
}

function labels() {
  const method = $('method').value;
  const difficulty = $('difficulty').value;
  const raw = method === 'raw';
  $('strength').disabled = raw;
  $('dither').disabled = raw || method === 'anime' || difficulty === 'easy';

  $('mergeLevel').textContent = raw ? '关闭' : $('strength').value;
  $('bv').textContent = $('bright').value;
  $('cv').textContent = $('contrast').value;
  $('aspect').textContent = $('ratio').value;
  $('tv').textContent = $('tolerance').value;
  $('toleranceBox').hidden = !$('remove').checked;

  const size = $('size').value;
  const capped = $('maxColors').value !== '';
  for (const card of all('#density [data-size]')) press(card, card.dataset.size === size);
  for (const card of all('#looks [data-look]')) press(card, card.dataset.look === method);
  for (const card of all('#levels [data-level]')) press(card, !raw && !capped && card.dataset.level === difficulty);
  for (const id of sliders) level($(id));

  if (!cells) return;
  // What a conversion S cells wide would measure: the occupied span scaled
  // by S / w, unrounded.
  const [x, y] = measure(cells, w, spec.diameter, spec.pitch);
  const d = spec.diameter;
  const p = spec.pitch;
  for (const card of all('#density [data-size]')) {
    const S = Number(card.dataset.size);
    const scale = (v) => (((((10 * v - d) / p + 1) * S) / w - 1) * p / 10 + d / 10).toFixed(1);
    card.querySelector('em').textContent =
      craft !== 0 || x === 0 ? S + ' 格宽' : scale(x) + ' × ' + scale(y) + ' cm';
  }
}

// Everything that depends on whether the work has a source picture.
function sourceChanged() {
  const has = Boolean(source);
  const panel = $('adjust');
  // Only when the source has just come or gone: the user's own choice stands.
  if (panel.classList.contains('bare') === has) $('more').open = !has || narrow.matches;
  $('noSource').hidden = has;
  panel.classList.toggle('bare', !has);
  $('work').classList.toggle('bare', !has);
  $('source').hidden = !src;
  if (page === 'adjust') $('tip').textContent = has ? compareTip : '';
  means = null;
  labels();
  drawRaw();
  scout();
}

// The cropped source picture on the compare canvas over the board. The
// built-in sample stays crisp pixel art; a photo is at most 1,400 px long.
function drawRaw() {
  if (page !== 'adjust' || !source) return;
  const sample = !src;
  const [sx, sy, sw, sh] = cropPixels();
  const k = sample ? 24 : Math.min(1, 1400 / Math.max(sw, sh));
  const raw = $('raw');
  raw.width = Math.max(1, Math.trunc(sw * k));
  raw.height = Math.max(1, Math.trunc(sh * k));
  const g = raw.getContext('2d');
  g.imageSmoothingEnabled = !sample;
  g.imageSmoothingQuality = 'high';
  g.drawImage(source, sx, sy, sw, sh, 0, 0, raw.width, raw.height);
}

// Reset keeps the backdrop switch (an upload guessed it for this picture),
// the width, the craft and the palette.
function resetOptions() {
  const remove = $('remove').checked;
  useOptions();
  $('remove').checked = remove;
  area = [0, 0, 1, 1];
  drawRaw();
  live();
}

for (const id of ['method', 'difficulty', 'protect', 'profile', 'dither', 'limit', 'remove', 'clean', 'maxColors', 'size']) {
  $(id).addEventListener('change', () => live());
}
for (const id of sliders) $(id).addEventListener('input', () => live(140));
$('density').addEventListener('click', (event) => {
  const card = event.target.closest('[data-size]');
  if (!card) return;
  $('size').value = card.dataset.size;
  live();
});
$('looks').addEventListener('click', (event) => {
  const card = event.target.closest('[data-look]');
  if (!card) return;
  $('method').value = card.dataset.look;
  live();
});
$('levels').addEventListener('click', (event) => {
  const card = event.target.closest('[data-level]');
  if (!card) return;
  $('difficulty').value = card.dataset.level;
  $('maxColors').value = '';
  if ($('method').value === 'raw') $('method').value = 'cartoon';
  live();
});
$('reset').addEventListener('click', resetOptions);

// The compare cut. Dragging it must not pan the board underneath.
const split = $('split');
const cut = () => plane.style.setProperty('--cut', split.value + '%');
split.addEventListener('input', cut);
split.addEventListener('pointerdown', (event) => event.stopPropagation());
cut();

entries.adjust = () => {
  drawRaw();
  scout();
};

// ── Adjust: craft, palette menu and palette switch ───────────────────────

// The restored work keeps the older MARD 221 table and nothing has hidden the
// note since: the next picture then starts on the general table.
let restoredLegacy = false;

// Sets the chosen craft and the palettes its menu offers; the work itself
// changes only through `recolor` or the next conversion. A craft this page
// does not know (an odd stored record) is taken as beads, so the palette menu
// is never empty.
function setMode(i) {
  mode = [0, 1, 2, 3].includes(i) ? i : 0;
  $('craft').value = String(mode);
  $('ratioBox').hidden = mode !== 2;
  $('palette').replaceChildren(...offered(mode).map((key) => new Option(paletteName(key), key)));
  if (mode === 0) $('palette').value = standard221;
  classicNote(false);
}

function classicNote(on) {
  restoredLegacy = on;
  $('paletteNote').hidden = !on;
}

// Applies the palette and craft menus to the work. A clean converted work is
// converted again; anything drawn or edited is mapped colour by colour as one
// undo step, so no hand work is lost.
function recolor() {
  $('limit').value = '';
  const next = $('palette').value;
  const same = mode === craft && stockBrand(next) === stockBrand(brand);
  if (source && !dirty && !(same && touched())) {
    live();
    return;
  }
  if (!cells || (next === brand && mode === craft)) return;
  checkpoint();
  const to = palettes[next];
  const map = same ? null : nearest(pal, to);
  const image = (i) => (map ? map[i] : i);
  for (let i = 0; i < cells.length; i++) if (cells[i] >= 0) cells[i] = image(cells[i]);
  ink = image(ink) ?? 0;
  brand = next;
  craft = mode;
  pal = to;
  // Same swatches on the same boards: the marks still hold.
  if (!same) {
    zoneDone = {};
    finished = new Set();
  }
  applied = settings();
  refresh();
  labels();
  toast('已换成 ' + paletteName(brand) + '，格子位置没变', '撤销', () => $('undo').click());
}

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

// ── Adjust: the user's own kits ──────────────────────────────────────────

// The start-up's first step: the stored kits join the registry before any
// record is checked against it, and the kit dialog is wired.
function initWorkshop() {
  registerKits(read('vemra-kits', {}));
  $('sets').addEventListener('click', kitDialog);
}

function kitDialog() {
  const base = palettes[$('palette').value];
  dialog(
    '自己的品牌或套装',
    `<p class="muted">每行填写色号和 HEX 颜色，或从当前色卡提取已有色号。另存为新套装，旧草稿仍使用原色卡。</p>
    <input id="kitName" type="text" maxlength="24" placeholder="品牌 / 套装名（不超过 24 字）" aria-label="套装名">
    <div class="pair">
      <input id="kitCodes" type="text" placeholder="例如 A1 A2 H7" aria-label="要提取的色号">
      <button id="pickKit" class="soft" type="button">从当前色卡提取</button>
    </div>
    <textarea id="kitData" rows="7" aria-label="套装颜色" placeholder="A1 #FAF5CD"></textarea>
    <button id="kitSave" class="main" type="button">保存并选用</button>`,
  );
  $('pickKit').addEventListener('click', () => {
    const rows = kitRows(base, $('kitCodes').value);
    if (rows === null) toast('请检查色号是否属于当前色卡');
    else $('kitData').value = rows;
  });
  $('kitSave').addEventListener('click', () => {
    const key = newKitKey($('kitName').value);
    if (!key) {
      toast('请使用新的中文、字母或数字名称');
      return;
    }
    const kit = kitEntries($('kitData').value);
    if (!kit) {
      toast('请使用唯一色号与六位 HEX，最多 291 色');
      return;
    }
    // Read the store again: a design file may have brought kits in since.
    const stored = read('vemra-kits', {});
    const kits = plain(stored) ? stored : {};
    kits[key] = kit;
    if (!write('vemra-kits', kits)) return;
    palettes[key] = kit;
    setMode(0);
    $('palette').value = key;
    close();
    recolor();
    toast('套装已经用上了');
  });
}


// ── Conversion: source sampling, conversion runs and previews ───────────

// The area-average cache: one entry, its key naming the picture (by a
// number given to each picture object on first sight), the size, the crop
// and the fine flag, so a new picture never reuses another's average.
let means = null;
const pictureNumbers = new WeakMap();
let pictureCount = 0;

// The worker making the look and level previews, or none.
let scoutWorker = null;

function pictureNumber(img) {
  if (!pictureNumbers.has(img)) pictureNumbers.set(img, ++pictureCount);
  return pictureNumbers.get(img);
}

const pictureWidth = (img) => img.naturalWidth || img.width;
const pictureHeight = (img) => img.naturalHeight || img.height;

// The crop of the source picture in pixels: left, top, width, height.
function cropPixels() {
  const iw = pictureWidth(source), ih = pictureHeight(source);
  return [area[0] * iw, area[1] * ih, area[2] * iw, area[3] * ih];
}

// The crop drawn onto a canvas of w × h pixels, as RGBA bytes.
function samplesOf(w, h, smooth) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.imageSmoothingEnabled = smooth;
  if (smooth) g.imageSmoothingQuality = 'high';
  const [sx, sy, sw, sh] = cropPixels();
  g.drawImage(source, sx, sy, sw, sh, 0, 0, w, h);
  return g.getImageData(0, 0, w, h).data;
}

// The grid a conversion aims at, from the controls, the crop and the
// picture; or { reason } when there is none.
function target() {
  const [, , cropWidth, cropHeight] = cropPixels();
  return aim({
    pal: palette($('palette').value),
    limit: $('limit').value,
    size: $('size').value === '' ? 0 : Number($('size').value),
    cropWidth,
    cropHeight,
    craft: mode,
    ratio: Number($('ratio').value),
  });
}

// The ConvertInput of one request. method is the method menu's value or
// the look being previewed; pick, for the level previews only, is the level
// that replaces the level control (and the typed cap counts as unset).
function convertInput(W, H, pal, allow, method, pick) {
  const anime = method === 'anime';
  if (anime) method = 'cartoon';
  const raw = method === 'raw';
  const difficulty = raw ? '' : pick !== undefined ? pick : $('difficulty').value;
  const typed = pick === undefined && $('maxColors').value !== '' ? Number($('maxColors').value) : 0;
  const maxColors = typed || (raw ? 0 : capOf(difficulty));
  const protect = $('protect').checked;
  // The sample picture is pixel art: single points of its own pixels.
  const user = Boolean(src);
  const f = user && (method === 'cartoon' || method === 'strong') ? 3 : 1;
  const fine = user && method === 'cartoon' && protect && difficulty === 'easy';

  let average = null;
  let map = null;
  if (user && (method === 'photo' || method === 'cartoon')) {
    const key = [pictureNumber(source), W, H, ...area, fine].join(',');
    if (means?.key !== key) {
      const [, , sw, sh] = cropPixels();
      // Never enlarged, at most 2048 pixels on the longer side.
      const r = Math.min(1, 2048 / Math.max(sw, sh));
      const cw = Math.max(1, Math.round(sw * r));
      const ch = Math.max(1, Math.round(sh * r));
      const coverage = fine ? new Uint8Array(W * H) : undefined;
      means = { key, grid: areaGrid(samplesOf(cw, ch, true), cw, ch, W, H, coverage), map: coverage };
    }
    average = means.grid;
    // Stroke detection overwrites the map, so the cache keeps its own.
    if (fine) map = means.map.slice();
  }

  let data;
  if (user && method === 'photo') {
    data = average;
  } else {
    const points = samplesOf(W * f, H * f, false);
    data = f === 3 ? vote(points, W, H, protect) : points;
  }
  if (f === 3 && average) blend(data, average, !protect ? 0.25 : anime ? 0.72 : 0.58);
  if (fine) sampleStrokes(anime ? data : data.slice(), average, map, W, H);

  const input = {
    method,
    anime,
    difficulty,
    protect,
    strength: Number($('strength').value),
    maxColors,
    profile: raw ? '' : $('profile').value,
    tolerance: Number($('tolerance').value),
    w: W,
    h: H,
    data,
    palette: pal,
    allow,
    dither: anime || raw || difficulty === 'easy' ? '' : $('dither').value,
    contrast: Number($('contrast').value),
    bright: Number($('bright').value),
    remove: $('remove').checked,
    clean: $('clean').checked,
  };
  if (fine) input.strokes = map;
  if (method === 'cartoon' && difficulty === 'easy' && average) input.coverage = average;
  return input;
}

// Whether a newly loaded picture seems to stand on a plain or see-through
// backdrop, judged from its rim drawn at 40 × 40.
function plainBackdrop(img) {
  const canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 40;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, 0, 0, 40, 40);
  return plainRim(g.getImageData(0, 0, 40, 40).data);
}

// A worker on the served engine, or none when the page cannot start one.
function engineWorker() {
  try {
    return new Worker('engine');
  } catch {
    return null;
  }
}

// Reports an error of the interface-thread conversion the way an uncaught
// one would be, without stopping the caller.
function unshown(error) {
  if (typeof reportError === 'function') reportError(error);
  else setTimeout(() => { throw error; });
}

// One conversion of the current picture with the present controls, on a
// worker when one can start, installed when it is still the latest request.
function generate(fresh = false) {
  clearTimeout(pending);
  pending = undefined;
  if (!source) return;
  if (!fits('maxColors', 'size')) return;
  const goal = target();
  if (goal.reason === 'allow') return toast('没有匹配的色号，请检查「只用这些色号」');
  if (goal.reason === 'tall') return toast('图片太高了，请减小宽度或裁剪');
  // An empty width never passes the field's own check.
  if (goal.reason) return;
  const { W, H, palette: chosen, allow } = goal;
  const request = { W, H, pal: chosen, allow, key: $('palette').value, fresh };
  const input = convertInput(W, H, chosen, allow, $('method').value);
  if (worker) worker.terminate();
  worker = undefined;
  request.number = ++job;
  request.mode = mode;
  request.settings = settings();

  const onThread = () => {
    let grid;
    try {
      grid = convert(input);
    } catch (error) {
      // Nothing is installed, but the page must not stay without its view.
      if (page === 'home' && !opened) opening();
      unshown(error);
      return;
    }
    install(request, grid);
  };
  const started = engineWorker();
  if (!started) return onThread();
  worker = started;
  started.onmessage = (event) => install(request, event.data);
  started.onerror = started.onmessageerror = (event) => {
    event.preventDefault();
    started.terminate();
    if (worker === started) worker = undefined;
    // A request that is no longer the latest would only be dropped.
    if (request.number === job) onThread();
  };
  started.postMessage(input);
}

// Makes a conversion's grid the current work's, unless a newer request, an
// undo or redo, or another work came first.
function install(request, grid) {
  if (request.number !== job) return;
  if (request.fresh) {
    undo = [];
    redo = [];
  } else if (dirty || touched()) {
    // Taken now, not at the request: hand edits made while the conversion
    // ran belong to the state this step brings back.
    const kept = frame();
    if (applied) Object.assign(kept, { options: applied.options, area: applied.area, size: applied.size });
    keep(undo, redo, kept);
    toast('按新设置重做了，手改和进度没有带过来', '找回', () => $('undo').click());
  }
  zoneDone = {};
  finished = new Set();
  at = 0;
  hue = -1;
  const resized = request.W !== w || request.H !== h;
  w = request.W;
  h = request.H;
  brand = request.key;
  pal = request.pal;
  cells = grid;
  craft = request.mode;
  applied = request.settings;
  dirty = false;
  if (request.fresh) {
    name = src || '草莓兔兔';
    choose('Pencil');
  }
  if (resized || request.fresh) resetView();
  ink = 0;
  refresh();
  ink = counts.length ? counts[0][0] : request.allow[0];
  drawTray();
  updateInk();
  labels();
  if (page === 'home' && !opened) opening();
  if (page === 'adjust') scout();
}

// The previews of the adjust view: a thumbnail of each look and the colour
// count of each level, one request after another on a second worker.
function scout() {
  if (scoutWorker) scoutWorker.terminate();
  scoutWorker = null;
  for (const card of all('#levels [data-level]')) card.querySelector('small').textContent = '';
  if (page !== 'adjust' || !source || !cells || w * h > 60000) return;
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
  const started = engineWorker();
  if (!started) return;
  scoutWorker = started;
  let next = 0;
  started.onmessage = (event) => {
    if (started !== scoutWorker) return;
    const { card, look } = requests[next++];
    if (look) lookPreview(card.querySelector('canvas'), event.data, W, H);
    else card.querySelector('small').textContent = recount(event.data).counts.length + ' 色';
    if (next < requests.length) {
      started.postMessage(requests[next].input);
    } else {
      started.terminate();
      scoutWorker = null;
    }
  };
  started.onerror = started.onmessageerror = (event) => {
    event.preventDefault();
    started.terminate();
    if (started === scoutWorker) scoutWorker = null;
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

// ── Board: the board view and the change hub ─────────────────────────────

// The one canvas that adjust, retouch and make share. Its bitmap is painted at
// a bounded size and only stretched by the plane: zoom and pan move and size
// the plane and never redraw; a stroke redraws only the cells it stamps. The
// view's flags and geometry (beads, pixel, real, zoom, panX, panY, unit) are
// fields of the current work.

let px; // canvas pixels per cell of the last paint
let sprites = new Map(); // swatch index (-1 empty) → sprite of px × px
const pen = cn.getContext('2d');

// 30 mm at the nominal 96 CSS px per inch, until the ruler dialog says otherwise.
const nominal30mm = 113.4;

// CSS px that measure 30 mm on this screen, when the ruler dialog has set it.
function calibration() {
  const s = read('vemra-scale', null);
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : null;
}

function grid() {
  if (page !== 'make') return { gw: w, gh: h, bx: 0, by: 0 };
  return boardAt(at, w, h, spec.plate);
}

// Room the floating controls of the view take: top, right, bottom, left.
function insets() {
  const slim = narrow.matches;
  const short = innerHeight <= 510;
  if (page === 'retouch') return slim ? [68, 10, 62, 10] : short ? [60, 16, 10, 88] : [84, 28, 28, 108];
  if (page === 'make') {
    const map = cells && Math.max(w, h) > spec.plate ? 116 : 12;
    return slim ? [map, 12, 84, 12] : short ? [10, 10, 10, 10] : [28, 28, 68, 28];
  }
  return slim ? [14, 16, 64, 16] : short ? [10, 10, 56, 10] : [28, 28, 84, 28];
}

function place() {
  if (!cells || !stage.clientWidth) return;
  const { gw, gh } = grid();
  const life = real ? (spec.pitch * (calibration() ?? nominal30mm)) / 30 : 0;
  const lay = layout(stage.clientWidth, stage.clientHeight, insets(), gw, gh, zoom, life, panX, panY);
  unit = lay.unit;
  panX = lay.panX;
  panY = lay.panY;
  const s = plane.style;
  s.width = lay.width + 'px';
  s.height = lay.height + 'px';
  s.left = lay.left + 'px';
  s.top = lay.top + 'px';
  $('fit').textContent = zoomLabel(real, zoom);
  press($('life'), real);
}

function resetView() {
  real = false;
  zoom = 1;
  panX = 0;
  panY = 0;
  place();
  if (cells) paint();
}

function scale(f) {
  if (real) {
    // Leave life size at the zoom it showed.
    const u = unit;
    real = false;
    zoom = 1;
    place();
    zoom = u / unit;
    paint();
  }
  const old = zoom;
  zoom = Math.min(65, Math.max(0.45, old * f));
  panX *= zoom / old;
  panY *= zoom / old;
  place();
}

function paint() {
  if (!cells) return;
  sprites = new Map();
  if (page === 'make') {
    paintBoard();
    return;
  }
  px = density(w, h);
  const across = px * w;
  cn.width = across; // also clears the bitmap
  cn.height = px * h;
  // The same result as stamping every cell with drawCell, but the sprites'
  // pixels are copied into one bitmap: a quarter of a million image copies
  // would take about a second at 500 × 500.
  const image = pen.createImageData(across, px * h);
  const out = new Uint32Array(image.data.buffer);
  const stamps = new Map();
  for (let i = 0, y = 0; y < h; y++) {
    for (let x = 0; x < w; x++, i++) {
      const id = cells[i];
      let s = stamps.get(id);
      if (!s) {
        s = new Uint32Array(spriteFor(id).getContext('2d').getImageData(0, 0, px, px).data.buffer);
        stamps.set(id, s);
      }
      for (let r = 0, o = y * px * across + x * px, k = 0; r < px; r++, o += across) {
        for (let c = 0; c < px; c++, k++) out[o + c] = s[k];
      }
    }
  }
  pen.putImageData(image, 0, 0);
  $('view').value = pixel ? 'pixel' : beads ? 'beads' : 'grid';
}

function drawCell(i) {
  const x = (i % w) * px;
  const y = Math.floor(i / w) * px;
  pen.clearRect(x, y, px, px);
  pen.drawImage(spriteFor(cells[i]), x, y);
}

// The make view's board: the colour being placed solid, finished colours
// faint, everything else a dot, with a rule every ten pegs.
function paintBoard() {
  const { gw, gh, bx, by } = grid();
  px = density(gw, gh, true);
  cn.width = px * gw;
  cn.height = px * gh;
  pen.fillStyle = '#ffffff5c';
  for (let k = 10; k < gw; k += 10) pen.fillRect(k * px - 1, 0, 2, cn.height);
  for (let k = 10; k < gh; k += 10) pen.fillRect(0, k * px - 1, cn.width, 2);
  const plate = spec.plate;
  const done = new Map();
  const isDone = (id) => {
    if (!done.has(id)) done.set(id, finished.has(id) || !!zoneDone[zoneKey(bx, by, plate, id)]);
    return done.get(id);
  };
  const dot = (x, y, r, colour) => {
    pen.beginPath();
    pen.arc((x + 0.5) * px, (y + 0.5) * px, r * px, 0, 2 * Math.PI);
    pen.fillStyle = colour;
    pen.fill();
  };
  for (let y = 0; y < gh; y++) {
    for (let x = 0; x < gw; x++) {
      const id = cells[(y + by) * w + x + bx];
      if (id >= 0 && id === hue) {
        pen.drawImage(spriteFor(id), x * px, y * px);
      } else if (id >= 0 && isDone(id)) {
        pen.globalAlpha = 0.36;
        pen.drawImage(spriteFor(id), x * px, y * px);
        pen.globalAlpha = 1;
      } else if (id < 0) {
        dot(x, y, 0.08, '#ffffff8c');
      } else {
        dot(x, y, 0.11, '#1b1a1766');
      }
    }
  }
}

// One bead of colour hex (none: an empty peg) on a size × size canvas, drawn
// in a 40-unit space; ratio is the bead's diameter as a share of the cell.
function beadSprite(hex, size, ratio = 0.95) {
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  const g = c.getContext('2d');
  g.scale(size / 40, size / 40);
  const disc = (x, y, r, fill) => {
    g.beginPath();
    g.arc(x, y, r, 0, 2 * Math.PI);
    g.fillStyle = fill;
    g.fill();
  };
  if (!hex) {
    disc(20, 20, 3.6, '#ffffff70');
    return c;
  }
  g.translate(20, 20);
  g.scale(ratio, ratio);
  g.translate(-20, -20);
  disc(20, 20, 20, hex);
  disc(20, 20, 20, '#0000002b');
  disc(20, 19.2, 18.8, hex); // the face sits higher and leaves a darker rim below
  const shine = g.createLinearGradient(0, 0, 32, 40);
  shine.addColorStop(0, '#fff4');
  shine.addColorStop(0.45, '#fff0');
  shine.addColorStop(1, '#0001');
  disc(20, 19.2, 18.8, shine);
  disc(20, 20, 7, '#0000003d');
  disc(20, 20.6, 6, '#cfdae1'); // the board seen through the hole
  return c;
}

function spriteFor(id) {
  let s = sprites.get(id);
  if (s) return s;
  const colour = id >= 0 ? pal[id][1] : null;
  if (page === 'make' || beads) {
    s = beadSprite(colour, px, real ? spec.diameter / spec.pitch : 0.95);
  } else {
    s = document.createElement('canvas');
    s.width = px;
    s.height = px;
    const g = s.getContext('2d');
    g.scale(px / 40, px / 40);
    if (pixel) {
      // One unit past the cell, so no seam shows between blocks.
      if (colour) {
        g.fillStyle = colour;
        g.fillRect(0, 0, 41, 41);
      }
    } else {
      g.fillStyle = colour ?? '#fff';
      g.fillRect(0, 0, 40, 40);
      g.strokeStyle = '#0002';
      g.strokeRect(0, 0, 40, 40);
      if (colour) {
        g.font = 'bold 14px Arial';
        g.textAlign = 'center';
        g.textBaseline = 'alphabetic';
        g.fillStyle = dark(colour) ? '#fff' : '#201d1b';
        g.fillText(pal[id][0], 20, 25, 37);
      }
    }
  }
  sprites.set(id, s);
  return s;
}

function dark(hex) {
  const n = parseInt(hex.slice(1), 16);
  return 0.3 * (n >> 16) + 0.6 * ((n >> 8) & 255) + 0.1 * (n & 255) < 138;
}

function lifeOn() {
  real = true;
  panX = 0;
  panY = 0;
  place();
  paint();
}

// The ruler dialog: the user drags until the line is 30 mm on a real ruler.
function calibrate() {
  const max = Math.max(200, Math.min(360, innerWidth - 90));
  const value = Math.min(max, calibration() ?? nominal30mm);
  dialog(
    '先和直尺对一下',
    '<p>每块屏幕大小不同。把直尺贴在屏幕上，拖动滑块，让下面这条线正好 30 mm。换屏幕后再对一次就行。</p>' +
      '<div id="calLine"></div>' +
      `<input type="range" id="cal" min="45" max="${max}" step="0.1" value="${value}" aria-label="30 毫米线宽">` +
      '<button id="calOK" class="main">对好了，看实寸</button>',
  );
  const slider = $('cal');
  const follow = () => {
    $('calLine').style.width = slider.value + 'px';
    level(slider);
  };
  slider.addEventListener('input', follow);
  follow();
  $('calOK').addEventListener('click', () => {
    write('vemra-scale', Number(slider.value));
    close();
    lifeOn();
  });
}

$('in').addEventListener('click', () => scale(1.3));
$('out').addEventListener('click', () => scale(1 / 1.3));
$('fit').addEventListener('click', resetView);
stage.addEventListener(
  'wheel',
  (e) => {
    e.preventDefault();
    scale(e.deltaY > 0 ? 0.9 : 1.1);
  },
  { passive: false },
);
$('view').addEventListener('change', () => {
  const v = $('view').value;
  real = false;
  pixel = v === 'pixel';
  beads = v === 'beads';
  place();
  paint();
});
$('life').addEventListener('click', () => {
  if (real) resetView();
  else if (calibration()) {
    lifeOn();
    toast('现在和实物一样大', '重新校准', calibrate);
  } else calibrate();
});
new ResizeObserver(place).observe(stage);

// The change hub: every change of the grid, its palette or size, the name or
// the board spec ends in refresh(), which keeps progress honest after hand
// edits, recounts, saves the working copy and redraws what is on screen.

function refresh(redraw = true, changed = false) {
  // The newest step is the state just before this edit when it has the same
  // palette and size.
  const before = undo.at(-1);
  if (changed && dirty && before?.brand === brand && before.cells.length === cells.length && before.w === w) {
    unmark(before.cells, cells, w, spec.plate, zoneDone, finished);
  }
  if (redraw) paint();
  for (const b of all('[data-undo]')) b.disabled = !undo.length;
  for (const b of all('[data-redo]')) b.disabled = !redo.length;
  $('title').title = name;
  $('dimensions').textContent = w + ' × ' + h + ' 格';
  const used = recount(cells);
  counts = used.counts;
  $('unit').textContent = numbers[craft] + things[craft];
  $('count').textContent = used.sum;
  $('colors').textContent = counts.length;
  $('trayTitle').textContent = counts.length + ' 种颜色';
  $('plates').textContent = boardCount(w, h, spec.plate);
  heading();
  persist();
  drawTray();
  updateInk();
  if (page === 'retouch') renderHint();
  else if (page === 'prep') renderPrep();
  else if (page === 'make') renderMake();
  else if (page === 'export') preview();
}

// ── Editor: retouching, tray, undo history ───────────────────────────────

// Hooks the pattern editor fills in: until its tool rail and colour tray
// exist, the pencil is the only tool and there is no tray to redraw.
function choose(name) {
  tool = name;
}

function drawTray() {}

function updateInk() {}

// The undo history: checkpoint() takes one step before every hand edit; undo
// and redo swap whole frames with the current state.

// A snapshot of what an undo step brings back. The plate travels with it so
// that its per-board marks are never read against other boards.
function frame() {
  return {
    zoneDone: { ...zoneDone },
    cells: cells.slice(),
    brand,
    ink,
    finished: [...finished],
    w,
    h,
    craft,
    dirty,
    options: optionValues(),
    area,
    size: $('size').value,
    plate: spec.plate,
  };
}

function checkpoint() {
  keep(undo, redo, frame());
  dirty = true;
}

function useFrame(f) {
  const other = f.w !== w || f.h !== h || JSON.stringify(f.area) !== JSON.stringify(area);
  zoneDone = marksFor(f, spec.plate);
  cells = f.cells;
  brand = f.brand;
  ink = f.ink;
  w = f.w;
  h = f.h;
  craft = f.craft;
  dirty = f.dirty;
  area = f.area;
  pal = palette(brand);
  finished = new Set(f.finished);
  hue = -1;
  useOptions(f.options);
  setMode(craft);
  $('palette').value = brand;
  $('size').value = f.size;
  applied = settings();
  if (other) {
    resetView();
    drawRaw();
  }
  labels();
}

function historyMove(a, b) {
  if (!a.length) return;
  // A conversion still on its way must not land on the restored state.
  clearTimeout(pending);
  pending = undefined;
  job++;
  b.push(frame());
  useFrame(a.pop());
  refresh();
  if (page === 'adjust') scout();
}

for (const b of all('[data-undo]')) b.addEventListener('click', () => historyMove(undo, redo));
for (const b of all('[data-redo]')) b.addEventListener('click', () => historyMove(redo, undo));
document.addEventListener('keydown', (e) => {
  if (!(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'z') return;
  if ($('modal').open || (page !== 'adjust' && page !== 'retouch')) return;
  const t = e.target;
  if (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type !== 'range') || t.isContentEditable) return;
  e.preventDefault();
  $(e.shiftKey ? 'redo' : 'undo').click();
});

// Hook the change hub calls in the retouch view; the fold hint replaces it.
function renderHint() {}

// Pointer input on the stage: drawing in the retouch view, panning and
// two-finger zoom everywhere.

const contacts = new Map(); // pointer id → its latest position
let last = null; // last cell stamped by the stroke
let moving = false; // the gesture pans instead of editing
let distance = 0; // between the first two contacts, CSS px
let travel = 0; // CSS px panned by this gesture; 99 once a second finger came

function point(e) {
  const r = cn.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) / unit);
  const y = Math.floor((e.clientY - r.top) / unit);
  const { gw, gh } = grid();
  const inside = x >= 0 && x < gw && y >= 0 && y < gh;
  if (page === 'retouch') $('tip').textContent = inside ? '第 ' + (x + 1) + ' 列，第 ' + (y + 1) + ' 行' : '';
  return inside ? { x, y } : null;
}

// Stamps the line from the last stamped cell to p, so fast moves leave no gap.
function draw(p) {
  const a = last ? last.x : p.x;
  const b = last ? last.y : p.y;
  const n = Math.max(1, Math.abs(p.x - a), Math.abs(p.y - b));
  const value = tool === 'Eraser' ? -1 : ink;
  const r = (brush - 1) / 2;
  for (let k = 1; k <= n; k++) {
    const cx = Math.round(a + ((p.x - a) * k) / n);
    const cy = Math.round(b + ((p.y - b) * k) / n);
    for (let y = Math.max(0, cy - r); y <= Math.min(h - 1, cy + r); y++) {
      for (let x = Math.max(0, cx - r); x <= Math.min(w - 1, cx + r); x++) {
        cells[y * w + x] = value;
        drawCell(y * w + x);
      }
    }
  }
  last = p;
}

function spread() {
  const [a, b] = contacts.values();
  return Math.hypot(a.x - b.x, a.y - b.y);
}

function endStroke() {
  stroke = false;
  last = null;
}

stage.addEventListener('pointerdown', (e) => {
  if (!cells) return;
  stage.setPointerCapture(e.pointerId);
  contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (contacts.size >= 2) {
    distance = spread();
    travel = 99;
    if (stroke) {
      // A second finger: the stroke was the start of a pinch, take it back.
      useFrame(undo.pop());
      endStroke();
      refresh();
    }
    moving = true;
    return;
  }
  const p = point(e);
  travel = 0;
  moving = page !== 'retouch' || tool === 'Hand' || !p || e.button === 1;
  if (moving) return;
  checkpoint();
  stroke = true;
  last = null;
  draw(p);
});
stage.addEventListener('pointermove', (e) => {
  const p = point(e);
  const before = contacts.get(e.pointerId);
  if (!before) return;
  contacts.set(e.pointerId, { x: e.clientX, y: e.clientY });
  if (contacts.size >= 2) {
    const d = spread();
    if (distance && d) scale(d / distance);
    distance = d;
  } else if (moving) {
    const dx = e.clientX - before.x;
    const dy = e.clientY - before.y;
    travel += Math.abs(dx) + Math.abs(dy);
    panX += dx;
    panY += dy;
    place();
  } else if (stroke && p) {
    draw(p);
  }
});
const lift = (e) => {
  contacts.delete(e.pointerId);
  if (stroke) {
    endStroke();
    refresh(false, true); // the cells are already on the canvas
  }
};
stage.addEventListener('pointerup', lift);
stage.addEventListener('pointercancel', lift);
stage.addEventListener('pointerleave', () => {
  if (page === 'retouch') $('tip').textContent = '';
});

// ── Prep: bead list, shopping, stock, board spec ─────────────────────────

// Hook the change hub calls; the prep view's rendering replaces it.
function renderPrep() {}

// ── Make: board-by-board assembly ────────────────────────────────────────

// Hook the change hub calls; the make view's rendering replaces it.
function renderMake() {}

// ── Export: sheets and the save path ─────────────────────────────────────

// Hook the change hub calls; the export step's preview replaces it.
function preview() {}

// ── Library: home, works list, design file ───────────────────────────────

// A thumbnail of a grid record (w, h, cells, brand), one pixel a cell:
// coloured cells opaque in their palette colour, empty cells transparent.
function mini(canvas, d) {
  canvas.width = d.w;
  canvas.height = d.h;
  const g = canvas.getContext('2d');
  const image = g.createImageData(d.w, d.h);
  const colours = (palette(d.brand) ?? []).map(([, colour]) => [1, 3, 5].map((k) => parseInt(colour.slice(k, k + 2), 16)));
  for (let i = 0; i < d.w * d.h; i++) {
    const rgb = colours[d.cells[i]];
    if (!rgb) continue;
    image.data.set(rgb, 4 * i);
    image.data[4 * i + 3] = 255;
  }
  g.putImageData(image, 0, 0);
}

// Hook the home view fills in: the landing picture, drawn once by the first view.
function drawDemo() {}

// ── Start-up: runs last, once every section's state exists ───────────────

startUp();

export { native, vuskAndroid, desktop, android, $, all, esc, glyph, press, level, toast, dialog, close, field, fits, narrow };
export { cn, stage, plane, entries, heading, sections, show, go, page, step };
export { optionValues, useOptions, settings, live, labels, sourceChanged, drawRaw, setMode, classicNote, recolor };
export { target, convertInput, plainBackdrop, generate, scout, means, scoutWorker, job, cells, applied, opened, checkpoint, refresh };
