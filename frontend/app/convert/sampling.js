// Source sampling: the grid a conversion aims at, and the ConvertInput of
// one request drawn from the cropped source picture.

import { $ } from '../ui.js';
import { work } from '../work.js';
import { cropPixels } from '../pictures.js';
import { aim, capOf, vote, blend, plainRim, palette } from '../../studio.js';

// The area-average cache: the entry last used, its key naming the picture
// (by a number given to each picture object on first sight), the size, the
// crop and the fine flag, so a new picture never reuses another's average;
// and the one used before it, since the previews ask with and without the
// fine flag in turn.
export let means = null;
let meansBefore = null;
const pictureNumbers = new WeakMap();
let pictureCount = 0;

export function dropAverage() {
  means = null;
  meansBefore = null;
  samplings.length = 0;
  blended = null;
}

function pictureNumber(img) {
  if (!pictureNumbers.has(img)) pictureNumbers.set(img, ++pictureCount);
  return pictureNumbers.get(img);
}

// The crop drawn onto a canvas of w × h pixels, as RGBA bytes.
function samplesOf(w, h, smooth) {
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.imageSmoothingEnabled = smooth;
  if (smooth) g.imageSmoothingQuality = 'high';
  const [sx, sy, sw, sh] = cropPixels(work.source, work.area);
  g.drawImage(work.source, sx, sy, sw, sh, 0, 0, w, h);
  return g.getImageData(0, 0, w, h).data;
}

// The grid a conversion aims at, from the controls, the crop and the
// picture; or { reason } when there is none.
export function target() {
  const [, , cropWidth, cropHeight] = cropPixels(work.source, work.area);
  return aim({
    pal: palette($('palette').value),
    limit: $('limit').value,
    size: $('size').value === '' ? 0 : Number($('size').value),
    cropWidth,
    cropHeight,
    craft: work.mode,
    ratio: Number($('ratio').value),
  });
}

// The last point samplings (after the vote when it applies), keyed as the
// average is: a moved slider or the previews' six requests draw and vote
// the same picture at the same size again.
const samplings = [];

function sampling(W, H, f, protect) {
  const key = [pictureNumber(work.source), W, H, ...work.area, f, f === 3 && protect].join(',');
  let entry = samplings.find((s) => s.key === key);
  if (!entry) {
    const points = samplesOf(W * f, H * f, false);
    entry = { key, data: f === 3 ? vote(points, W, H, protect) : points };
    // With and without the vote, and with and without protection.
    if (samplings.unshift(entry) > 3) samplings.pop();
  }
  return entry;
}

// The last sampling blended with the area average now in use (`means`),
// keyed by both and the weight: a moved slider and most previews blend the
// same cells alike.
let blended = null;

function blendOf(W, H, f, protect, bias) {
  const { key: cells, data } = sampling(W, H, f, protect);
  const key = `${cells};${means.key};${bias}`;
  if (blended?.key !== key) blended = { key, data: blend(data.slice(), means.grid, bias) };
  return blended.data;
}

// The ConvertInput of one request. method is the method menu's value or
// the look being previewed; pick, for the level previews only, is the level
// that replaces the level control (and the typed cap counts as unset).
export function convertInput(W, H, pal, allow, method, pick) {
  const anime = method === 'anime';
  if (anime) method = 'cartoon';
  const raw = method === 'raw';
  const difficulty = raw ? '' : pick !== undefined ? pick : $('difficulty').value;
  const typed = pick === undefined && $('maxColors').value !== '' ? Number($('maxColors').value) : 0;
  const maxColors = typed || (raw ? 0 : capOf(difficulty));
  const protect = $('protect').checked;
  // The sample picture is pixel art: single points of its own pixels.
  const user = Boolean(work.src);
  const f = user && (method === 'cartoon' || method === 'strong') ? 3 : 1;
  const fine = user && method === 'cartoon' && protect && difficulty === 'easy';

  let average = null;
  let map = null;
  if (user && (method === 'photo' || method === 'cartoon')) {
    const key = [pictureNumber(work.source), W, H, ...work.area, fine].join(',');
    if (means?.key !== key && meansBefore?.key === key) [means, meansBefore] = [meansBefore, means];
    if (means?.key !== key) {
      const [, , sw, sh] = cropPixels(work.source, work.area);
      // Never enlarged, at most 2048 pixels on the longer side.
      const r = Math.min(1, 2048 / Math.max(sw, sh));
      const cw = Math.max(1, Math.round(sw * r));
      const ch = Math.max(1, Math.round(sh * r));
      const coverage = fine ? new Uint8Array(W * H) : undefined;
      meansBefore = means;
      means = { key, grid: areaGrid(samplesOf(cw, ch, true), cw, ch, W, H, coverage), map: coverage };
    }
    average = means.grid;
    // Stroke detection overwrites the map, so the cache keeps its own.
    if (fine) map = means.map.slice();
  }

  let data;
  if (user && method === 'photo') {
    data = average;
  } else if (f === 3 && average) {
    // The steps below change data in place, so the caches hand out copies.
    data = blendOf(W, H, f, protect, !protect ? 0.25 : anime ? 0.72 : 0.58).slice();
  } else {
    data = sampling(W, H, f, protect).data.slice();
  }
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
export function plainBackdrop(img) {
  const canvas = document.createElement('canvas');
  canvas.width = 40;
  canvas.height = 40;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, 0, 0, 40, 40);
  return plainRim(g.getImageData(0, 0, 40, 40).data);
}
