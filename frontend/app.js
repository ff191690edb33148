// Vemra's application module: the views, the current work and the wiring of
// the page. Its sections follow the order in which the user meets them.

import { tiles, measure, budget, nearest, original, tally, strays, zoneKey } from './studio';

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
    const boards = Math.ceil(w / spec.plate) * Math.ceil(h / spec.plate);
    title = `第 ${at + 1} 块，共 ${boards} 块`;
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
        ? '左边原图，右边图纸，拖动中线对比'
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

// ── Adjust: conversion controls ──────────────────────────────────────────

// ── Board: the board view and the change hub ─────────────────────────────

// ── Editor: retouching, tray, undo history ───────────────────────────────

// ── Prep: bead list, shopping, stock, board spec ─────────────────────────

// ── Make: board-by-board assembly ────────────────────────────────────────

// ── Export: sheets and the save path ─────────────────────────────────────

// ── Library: home, works list, design file ───────────────────────────────

// ── Start-up: runs last, once every section's state exists ───────────────

export { native, vuskAndroid, desktop, android, $, all, esc, glyph, press, level, toast, dialog, close, field, fits, narrow };
export { cn, stage, plane, entries, heading, sections, show, go, page, step };
