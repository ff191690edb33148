// The adjust panel's conversion controls: their captions and figures, the
// re-conversion they schedule, and the compare picture under the board.

import { $, all, press, level, narrow } from '../ui.js';
import { work } from '../work.js';
import { cropPixels } from '../pictures.js';
import { useOptions } from '../store.js';
import { view, compareTip } from '../nav.js';
import { runs } from '../hub.js';
import { measure } from '../../studio.js';

const sliders = ['strength', 'bright', 'contrast', 'ratio', 'tolerance'];

// Refreshes the panel and converts `wait` ms from now, replacing a conversion
// already scheduled: a slider dragged for seconds converts once, after it stops.
export function live(wait = 0) {
  labels();
  runs.schedule(wait);
}

export function labels() {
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

  if (!work.cells) return;
  // What a conversion S cells wide would measure: the occupied span scaled
  // by S / w, unrounded.
  const [x, y] = measure(work.cells, work.w, work.spec.diameter, work.spec.pitch);
  const d = work.spec.diameter;
  const p = work.spec.pitch;
  for (const card of all('#density [data-size]')) {
    const S = Number(card.dataset.size);
    const scale = (v) => (((((10 * v - d) / p + 1) * S) / work.w - 1) * p / 10 + d / 10).toFixed(1);
    card.querySelector('em').textContent =
      work.craft !== 0 || x === 0 ? S + ' 格宽' : scale(x) + ' × ' + scale(y) + ' cm';
  }
}

// Everything that depends on whether the work has a source picture.
export function sourceChanged() {
  const has = Boolean(work.source);
  const panel = $('adjust');
  // Only when the source has just come or gone: the user's own choice stands.
  if (panel.classList.contains('bare') === has) $('more').open = !has || narrow.matches;
  $('noSource').hidden = has;
  panel.classList.toggle('bare', !has);
  $('work').classList.toggle('bare', !has);
  $('source').hidden = !work.src;
  if (work.page === 'adjust') $('tip').textContent = has ? compareTip : '';
  runs.dropAverage();
  labels();
  drawRaw();
  runs.scout();
}

// The cropped source picture on the compare canvas, which is stretched over
// the board. The built-in sample stays crisp pixel art; a photo is at most
// 1,400 px long. Over a grid that is not the picture's own (the work
// before's, until the first conversion) the canvas takes the grid's
// proportions and the picture keeps its own, centred in it.
export function drawRaw() {
  if (work.page !== 'adjust' || !work.source) return;
  const sample = !work.src;
  const [sx, sy, sw, sh] = cropPixels(work.source, work.area);
  const aspect = work.w / work.h;
  const [cw, ch] = work.borrowed ? [Math.max(sw, sh * aspect), Math.max(sh, sw / aspect)] : [sw, sh];
  const k = sample ? 24 : Math.min(1, 1400 / Math.max(cw, ch));
  const raw = $('raw');
  raw.width = Math.max(1, Math.trunc(cw * k));
  raw.height = Math.max(1, Math.trunc(ch * k));
  const g = raw.getContext('2d');
  g.imageSmoothingEnabled = !sample;
  g.imageSmoothingQuality = 'high';
  const [dw, dh] = [(sw / cw) * raw.width, (sh / ch) * raw.height];
  g.drawImage(work.source, sx, sy, sw, sh, (raw.width - dw) / 2, (raw.height - dh) / 2, dw, dh);
}

// Reset keeps the backdrop switch (an upload guessed it for this picture),
// the width, the craft and the palette.
function resetOptions() {
  const remove = $('remove').checked;
  useOptions();
  $('remove').checked = remove;
  work.area = [0, 0, 1, 1];
  drawRaw();
  live();
}

export function wireControls() {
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
  const cut = () => $('plane').style.setProperty('--cut', split.value + '%');
  split.addEventListener('input', cut);
  split.addEventListener('pointerdown', (event) => event.stopPropagation());
  cut();

  // The compare picture and the previews want the refitted board.
  view('adjust', {
    shown() {
      drawRaw();
      runs.scout();
    },
  });
}
