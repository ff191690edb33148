// Page routines that every section calls: element lookup, icons, pressed
// state, slider fill, the one message, the one dialog and its number fields.

export const $ = (id) => document.getElementById(id);
export const all = (selector) => [...document.querySelectorAll(selector)];

// The narrow layout: the same condition as the style sheet's.
export const narrow = matchMedia('(max-width:760px),(max-width:1000px) and (orientation:portrait)');

// Every markup template that carries outside text goes through this.
export function esc(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function glyph(name) {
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

// Bead glyphs come as markup with their colour as data, since the page's
// policy refuses style attributes; this gives each glyph under root its colour.
export function tint(root) {
  for (const glyph of root.querySelectorAll('i[data-c]')) {
    glyph.style.setProperty('--c', glyph.dataset.c);
    glyph.removeAttribute('data-c');
  }
}

export const isSwitch = (field) => field.type === 'checkbox';

// Sets a field's value, or a switch's state, only when it changes: a field
// set, even to what it holds, has the browser's form filling look over every
// field of the page, and lay the page out for it, before the next frame.
export function put(field, value) {
  if (isSwitch(field)) {
    if (field.checked !== Boolean(value)) field.checked = Boolean(value);
  } else if (field.value !== String(value)) {
    field.value = value;
  }
}

export function press(element, on) {
  element.classList.toggle('on', Boolean(on));
  element.setAttribute('aria-pressed', on ? 'true' : 'false');
}

// The filled span of a range slider: from zero when the range crosses it,
// else from the left end (-1 puts the start past the end of the track).
export function level(slider) {
  const min = Number(slider.min || 0);
  const max = Number(slider.max || 100);
  const at = (v) => (max > min ? (v - min) / (max - min) : 0);
  const origin = min < 0 ? at(0) : -1;
  const value = at(Number(slider.value));
  slider.style.setProperty('--a', String(Math.min(origin, value)));
  slider.style.setProperty('--b', String(Math.max(origin, value)));
}

let toastTimer = 0;

export function hideToast() {
  clearTimeout(toastTimer);
  $('toast').hidden = true;
}

export function toast(text, action, run) {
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

export function dialog(title, markup) {
  const modal = $('modal');
  $('caption').textContent = title;
  $('body').innerHTML = markup;
  iconsInPage();
  tint($('body'));
  for (const slider of $('body').querySelectorAll('input[type=range]')) level(slider);
  if (!modal.open) {
    hideToast();
    modal.showModal();
  }
  modal.scrollTop = 0;
  $('body').scrollTop = 0;
}

export function close() {
  const modal = $('modal');
  if (modal.open) modal.close();
}

// A number field of a dialog, checked by `fits` before use.
export function field(id, title, value, min, max, step = 1) {
  return (
    `<label>${esc(title)}<input id="${esc(id)}" type="number" required ` +
    `inputmode="${Number.isInteger(Number(step)) ? 'numeric' : 'decimal'}" value="${esc(value)}" ` +
    `min="${esc(min)}" max="${esc(max)}" step="${esc(step)}"></label>`
  );
}

export function fits(...ids) {
  for (const id of ids) {
    if (!$(id).reportValidity()) return false;
  }
  return true;
}

// The page's icons, the slider fill, and the dialog's Enter key and closing.
export function wireUi() {
  icons.Type = [['path', { d: 'M5 6h14M12 6v13' }]];
  icons.Qr = [['path', { d: 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2M20 14v6h-6v-2' }]];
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
}

// Work done ahead in idle time: the function returned asks for `step` to run
// once the page has rested `rest` ms since the last ask (a number, or a
// function that gives it at each ask), and again in the next idle time while
// it returns true (more is left). Each ask starts the rest again, so nothing
// runs while the user keeps working; and a step waits for an idle time long
// enough for it (`need` ms; 0: any, the step decides), so that it does not
// hold back the frame that a press has just asked for; it is given the idle
// time's deadline.
export function whenRested(step, rest = 500, need = 15) {
  let timer = 0;
  let idle = 0;
  const slice = (deadline) => {
    idle = 0;
    if (need && deadline && !deadline.didTimeout && deadline.timeRemaining() < need) idle = whenIdle(slice);
    else if (step(deadline)) idle = whenIdle(slice);
  };
  return () => {
    clearTimeout(timer);
    if (idle) cancelIdle(idle);
    idle = 0;
    timer = setTimeout(() => (idle = whenIdle(slice)), typeof rest === 'function' ? rest() : rest);
  };
}

// Without idle callbacks (the desktop host's web view has none), the first
// task after the next frame stands in for idle time: the press that asked
// for the work has been painted by then.
function whenIdle(run) {
  if (window.requestIdleCallback) return requestIdleCallback(run);
  const id = {};
  id.frame = requestAnimationFrame(() => (id.timer = setTimeout(run)));
  return id;
}

function cancelIdle(id) {
  if (window.cancelIdleCallback) return cancelIdleCallback(id);
  cancelAnimationFrame(id.frame);
  clearTimeout(id.timer);
}
