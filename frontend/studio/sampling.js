// Source sampling, the page's preparation of a conversion: the colour caps,
// the swatches a code limit allows, the grid a conversion aims at, the 3 × 3
// vote and its blend, the backdrop guess and the look cards' square.

import { codeList } from './catalogue.js';

// The colour cap of each colour level; the empty text is the middle level.
export const caps = Object.freeze({ easy: 10, '': 20, detail: 36 });

// The cap of a stored level; a level this version does not know counts as
// the middle one.
export function capOf(level) {
  return Object.hasOwn(caps, level) ? caps[level] : caps[''];
}

// The swatches a code-limit text allows, as indices in palette order: every
// swatch when the first item is empty (an empty text, or one that begins
// with a separator), else those whose code is one of the items.
export function allowed(pal, text) {
  const items = codeList(text);
  if (items[0] === '') return pal.map((_, i) => i);
  const wanted = new Set(items);
  const out = [];
  pal.forEach(([code], i) => {
    if (wanted.has(code.toUpperCase())) out.push(i);
  });
  return out;
}

// The grid a conversion aims at: its size from the width, the crop in
// pixels and, for crochet (craft 2), the stitch aspect; its palette and
// allowed swatches. Otherwise the reason there is none: "size" (no width),
// "allow" (no swatch allowed) or "tall" (over 500 rows).
export function aim({ pal, limit, size, cropWidth, cropHeight, craft, ratio }) {
  const W = size;
  if (!Number.isInteger(W) || W < 1 || !(cropWidth > 0) || !(cropHeight > 0)) return { reason: 'size' };
  const allow = pal ? allowed(pal, limit) : [];
  if (!allow.length) return { reason: 'allow' };
  let H = (W * cropHeight) / cropWidth;
  if (craft === 2) H *= ratio;
  H = Math.max(1, Math.round(H));
  if (H > 500) return { reason: 'tall' };
  return { W, H, palette: pal, allow };
}

// The 3 × 3 vote: each cell of a W × H grid takes one of its nine point
// samples (RGBA, 3W × 3H). Samples below alpha 110 share one key, the others
// are keyed by their colour at 4 bits a channel; the centre counts 3 with
// protection. A key must pass the best tally so far to take the pick, so a
// tie goes to the key that reached it first, with the sample that reached it.
export function vote(points, W, H, protect) {
  const out = new Uint8ClampedArray(W * H * 4);
  const stride = 3 * W;
  const keys = new Int32Array(9);
  const tallies = new Int32Array(9);
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      let kinds = 0, best = 0, pick = 0;
      for (let sy = 0; sy < 3; sy++) {
        for (let sx = 0; sx < 3; sx++) {
          const p = 4 * ((3 * y + sy) * stride + 3 * x + sx);
          const key = points[p + 3] < 110 ? -1 : ((points[p] >> 4) << 8) | ((points[p + 1] >> 4) << 4) | (points[p + 2] >> 4);
          let k = 0;
          while (k < kinds && keys[k] !== key) k++;
          if (k === kinds) {
            keys[k] = key;
            tallies[k] = 0;
            kinds++;
          }
          tallies[k] += protect && sx === 1 && sy === 1 ? 3 : 1;
          if (tallies[k] > best) {
            best = tallies[k];
            pick = p;
          }
        }
      }
      const i = 4 * (y * W + x);
      out[i] = points[pick];
      out[i + 1] = points[pick + 1];
      out[i + 2] = points[pick + 2];
      out[i + 3] = points[pick + 3];
    }
  }
  return out;
}

// Pulls the voted colours of a grid toward the area average, keeping some
// of the vote's crispness (bias); only where both are visible. Alpha stays.
export function blend(voted, average, bias) {
  for (let i = 0; i < voted.length; i += 4) {
    if (voted[i + 3] < 110 || average[i + 3] < 110) continue;
    for (let c = i; c < i + 3; c++) voted[c] = average[c] + bias * (voted[c] - average[c]);
  }
  return voted;
}

// The rim of a picture drawn at 40 × 40 (RGBA): whether it seems to stand on
// a plain or see-through backdrop. The rim is the top row and the two side
// columns, 120 samples with the top corners twice.
export function plainRim(data) {
  const rim = [];
  for (let i = 0; i < 40; i++) rim.push(4 * i, 4 * (40 * i), 4 * (40 * i + 39));
  if (rim.some((p) => data[p + 3] < 100)) return true;
  return [0, 4 * 39].some((corner) => {
    let near = 0;
    for (const p of rim) {
      const dr = data[p] - data[corner], dg = data[p + 1] - data[corner + 1], db = data[p + 2] - data[corner + 2];
      if (dr * dr + dg * dg + db * db < 43 * 43) near++;
    }
    return near > 0.62 * rim.length;
  });
}

// The part of a W × H grid that a look card shows: a centred square of at
// most 44 cells, a third of the way down, so a face rather than the frame.
export function lookSquare(W, H) {
  const n = Math.min(W, H, 44);
  return { n, x0: Math.floor((W - n) / 2), y0: Math.floor((H - n) / 3) };
}
