// The views and the navigation between them. Each view registers what it
// does when shown and after every change of the work (`view`); `show` and
// the change hub call those, so a new view plugs in without touching either.

import { $, all, press, hideToast, close, toast, narrow } from './ui.js';
import { work } from './work.js';
import { persist, flush, heading } from './store.js';

export const steps = ['adjust', 'retouch', 'prep', 'make'];
export const pages = ['home', ...steps, 'export'];

// The adjust view's hint while a source picture lies under the pattern.
export const compareTip = '左边原图，右边图纸，拖动中线对比';

// name → { show, shown, render, hidden, first }, each optional:
//   show   runs when the view is shown, before the board is refitted;
//   shown  runs after the board is refitted;
//   render runs at the end of every `refresh` while the view is on screen;
//   hidden runs at the end of every `refresh` while another view is;
//   first  runs once, when the first view after start is shown.
const views = {};
export function view(name, hooks) {
  views[name] = hooks;
}

// Routines run for every view shown, after the heading (the board's refit).
const always = [];
export function everyView(routine) {
  always.push(routine);
}

// Re-renders the view on screen; the end of every `refresh`.
export function render() {
  for (const [name, hooks] of Object.entries(views)) {
    if (name === work.page) hooks.render?.();
    else hooks.hidden?.();
  }
}

// The first view after start has been shown.
export let opened = false;

export function opening() {
  opened = true;
  for (const hooks of Object.values(views)) hooks.first?.();
  show(location.hash.slice(1));
  settleHistory();
}

// Chromium's first change of the page's history entry takes 5 to 13 ms, and
// later ones under 1 ms, once the page has been open a while (a change half a
// second after the start leaves the cost to the next one). Made a second
// after the start, with the entry left as it was, it is not a view change's.
// A timer rather than idle time: it takes no longer than an idle step, and
// the tests' held idle time stays for the work done ahead.
const settleHistory = () => setTimeout(() => history.replaceState(history.state, ''), 1000);

// The adjust panel's section that the narrow layout shows.
export function sections(id) {
  const panel = $('adjust');
  panel.dataset.sec = id;
  for (const tab of all('#secs [data-sec]')) press(tab, tab.dataset.sec === id);
  panel.querySelector('.scroll').scrollTop = 0;
}

// The view that showing `name` shows: anything but a view name, and any
// view before there is a work, means home; a work still waiting for its
// first grid has only the adjust view.
function shownFor(name) {
  if (!pages.includes(name) || !work.cells) return 'home';
  return work.borrowed && name !== 'home' ? 'adjust' : name;
}

// Shows a view without a history entry.
export function show(name) {
  flush();
  name = shownFor(name);
  const changed = name !== work.page;
  work.page = name;
  document.body.dataset.stage = name;
  if (steps.includes(name) && name !== work.step) {
    work.step = name;
    persist();
  }
  for (const tab of all('#steps [data-go]')) {
    const on = tab.dataset.go === name;
    tab.classList.toggle('on', on);
    if (on) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  }
  if (changed) hideToast();
  $('more').open = narrow.matches || !work.source;
  if (!work.cells) return;
  const hooks = views[name];
  hooks?.show?.();
  $('tip').textContent =
    name === 'make'
      ? '实心的是现在要放的，变淡的已经拼好'
      : name === 'adjust' && work.source
        ? compareTip
        : '';
  heading();
  for (const routine of always) routine();
  hooks?.shown?.();
}

export function go(name) {
  if (!pages.includes(name)) name = 'home';
  if (work.cells) name = shownFor(name);
  if (location.hash !== `#${name}`) history.pushState(null, '', `#${name}`);
  show(name);
}

// Back, Forward and a changed fragment: the view named there.
function moved() {
  close();
  const wanted = location.hash.slice(1) || 'home';
  if (wanted !== work.page) show(wanted);
}

export function wireNav() {
  narrow.addEventListener('change', () => show(work.page));
  window.addEventListener('popstate', moved);
  window.addEventListener('hashchange', moved);
  document.addEventListener('click', (event) => {
    const target = event.target.closest?.('[data-go]');
    if (target && !target.disabled) go(target.dataset.go);
  });
  $('logoHome').addEventListener('click', () => go('home'));
  $('rest').addEventListener('click', () => go('home'));
  $('back').addEventListener('click', () => go(work.page === 'export' ? work.step : 'home'));
  $('export').addEventListener('click', () => {
    if (work.counts.length) go('export');
    else toast('先画几格再导出');
  });
  sections('size');
  for (const tab of all('#secs [data-sec]')) tab.addEventListener('click', () => sections(tab.dataset.sec));
}
