// The beads of the bead-effect picture: round beads with a hole, their
// shadows and outlines on a light backing. `drawBeads` draws each bead as
// paths, which is what the picture is; `beadBands` stamps copies of a few
// beads drawn that way, as the board view stamps its sprites: a cell's pixels
// depend only on its colour and on whether the cells above and below it hold
// beads (the shadow of the one above reaches into its top rows, the outline of
// the one below into its last row), so a 500 × 500 picture is a few hundred
// drawn beads and copies of them.

const white = 0xffffffff;

// The light backing, half a cell beyond the grid on every side.
export function fillBacking(g, w, h, s) {
  g.fillStyle = '#f5f3ed';
  g.fillRect(-s / 2, -s / 2, (w + 1) * s, (h + 1) * s);
}

// Every bead as paths: the backing, the shadows, each colour's rings in one
// path (beads never overlap, so the order between them does not show), then
// every outline in one stroke. at(x, y): the colour shown at column x, row y,
// or undefined for an empty cell.
export function drawBeads(g, w, h, s, at) {
  fillBacking(g, w, h, s);
  const byColour = new Map();
  g.beginPath();
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const colour = at(x, y);
      if (!colour) continue;
      const cx = x * s + s / 2;
      g.moveTo(cx + 0.486 * s, y * s + 0.53 * s);
      g.arc(cx, y * s + 0.53 * s, 0.486 * s, 0, Math.PI * 2);
      if (!byColour.has(colour)) byColour.set(colour, []);
      byColour.get(colour).push(x, y);
    }
  }
  g.fillStyle = '#20160830';
  g.fill();
  const ring = (x, y) => {
    const cx = x * s + s / 2;
    const cy = y * s + 0.48 * s;
    // The outer circle clockwise, the hole counter-clockwise, joined at
    // angle 0: the hole is cut out and the join shows as a short radial line.
    g.moveTo(cx + 0.47 * s, cy);
    g.arc(cx, cy, 0.47 * s, 0, Math.PI * 2);
    g.lineTo(cx + 0.18 * s, cy);
    g.arc(cx, cy, 0.18 * s, 0, -Math.PI * 2, true);
  };
  for (const [colour, cells] of byColour) {
    g.beginPath();
    for (let i = 0; i < cells.length; i += 2) ring(cells[i], cells[i + 1]);
    g.fillStyle = colour;
    g.fill();
  }
  g.beginPath();
  for (const cells of byColour.values()) for (let i = 0; i < cells.length; i += 2) ring(cells[i], cells[i + 1]);
  g.lineWidth = 0.024 * s;
  g.strokeStyle = '#0002';
  g.stroke();
}

// Whether drawing every bead as paths comes sooner than stamping copies at
// `stamp` pixels a cell and averaging them down, as it does for a preview of
// a few thousand beads at many pixels a cell: a bead drawn costs about as
// much as a thousand pixels stamped.
export function drawnSooner(job, stamp) {
  let beads = 0;
  for (const id of job.cells) if (id >= 0) beads++;
  return beads * 1000 < (job.w + 2) * (job.h + 2) * stamp * stamp;
}

// The last preview's pieces and what they were made of: typing a watermark
// or a name redraws the preview with the same beads. Only a preview's size is
// kept.
let kept = null;
const keepUpTo = 2000000;

// The drawn beads that blocks are copied from, for one block size and set of
// colours; the last two are kept (the preview's and the file's, mostly one).
const atlases = [];

// A block of P × P pixels per slot (slot 0 the empty cell, then one per
// colour in use) in two kinds: between two beads (a bead above and below) and
// alone. Drawn as one small picture by drawBeads, in rows that alternate
// middles with neighbour rows: beads for "between", empty cells for "alone".
function atlasFor(colours, s, P) {
  const key = `${s} ${P} ${colours.join()}`;
  const drawn = atlases.find((a) => a.key === key);
  if (drawn) return drawn;
  const slots = colours.length + 1;
  const cols = Math.max(1, Math.ceil(2 * Math.sqrt(slots)));
  const middles = Math.ceil(slots / cols);
  const section = 2 * middles + 1; // neighbour rows around each row of middles
  const rows = 2 * section;
  const shown = new Array(cols * rows);
  const neighbour = colours[0];
  for (let slot = 0; slot < slots; slot++) {
    const col = slot % cols;
    const row = 1 + 2 * Math.floor(slot / cols);
    const colour = slot ? colours[slot - 1] : undefined;
    shown[(row - 1) * cols + col] = neighbour;
    shown[row * cols + col] = colour;
    shown[(row + 1) * cols + col] = neighbour;
    shown[(section + row) * cols + col] = colour;
  }
  const canvas = document.createElement('canvas');
  canvas.width = (cols + 2) * P;
  canvas.height = (rows + 2) * P;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  if (!g) throw new Error('内存不足，请导出 PDF');
  g.setTransform(P / s, 0, 0, P / s, P, P);
  drawBeads(g, cols, rows, s, (x, y) => shown[y * cols + x]);
  const pixels = new Uint32Array(g.getImageData(0, 0, canvas.width, canvas.height).data.buffer);
  canvas.width = canvas.height = 0;
  const width = (cols + 2) * P;
  // Where slot's block of each kind begins in `pixels`.
  const at = (slot, between) => {
    const row = 1 + 2 * Math.floor(slot / cols) + (between ? 0 : section);
    return (row + 1) * P * width + (slot % cols + 1) * P;
  };
  const atlas = { key, pixels, width, at };
  // A large one (big cells, many colours) is drawn again rather than held.
  if (pixels.length <= 4000000) {
    atlases.unshift(atlas);
    atlases.length = Math.min(atlases.length, 2);
  }
  return atlas;
}

// The beads of a w × h grid (cells, palette and mirroring as a sheet job
// holds them), s units a cell, at `scale` canvas pixels a unit with the
// grid's top-left corner at canvas pixel (tx, ty), as pieces of the canvas:
// yields { x, y, image } (canvas place and ImageData), about `rows` pixel
// rows at a time, together covering the backing. The beads are stamped at
// `stamp` pixels a cell (a whole number, at least a cell's side on the
// canvas: the saved file's). Where that is the canvas's own size at whole
// pixels, the pieces are the stamped pixels, inside the backing's edges,
// which the caller fills first; otherwise each canvas pixel is the mean of
// the stamped pixels under it, weighted by how much of each it covers, on a
// white sheet: the preview is the saved file scaled down.
export function* beadBands(job, s, scale, tx, ty, stamp, rows = 256) {
  const { w, h, cells, pal, mirror } = job;
  const t = s * scale; // a cell's side in canvas pixels
  const P = Math.max(2, stamp); // ... in stamped pixels
  const k = t / P; // canvas pixels per stamped pixel
  const exact = k === 1 && Number.isInteger(tx) && Number.isInteger(ty);

  const idAt = (x, y) => cells[y * w + (mirror ? w - 1 - x : x)];
  const slotOf = new Int32Array(pal.length + 1);
  const colours = [];
  for (let i = 0; i < cells.length; i++) {
    const id = cells[i];
    if (id >= 0 && !slotOf[id + 1]) {
      colours.push(pal[id][1]);
      slotOf[id + 1] = colours.length;
    }
  }
  const key = `${w} ${h} ${s} ${scale} ${tx} ${ty} ${P} ${Boolean(mirror)} ${colours.join()}`;
  if (kept?.key === key && kept.cells.every((id, i) => id === cells[i])) {
    yield* kept.pieces;
    return;
  }
  const atlas = atlasFor(colours, s, P);
  const { pixels, width: aw } = atlas;

  // Block rows y from -1 to h and columns x from -1 to w (the backing's
  // margin): for each, where its top half and its bottom half come from.
  const across = w + 2;
  const top = new Int32Array(across * (h + 2));
  const bottom = new Int32Array(across * (h + 2));
  const filled = (x, y) => y >= 0 && y < h && idAt(x, y) >= 0;
  const alone = atlas.at(0, false);
  for (let y = -1; y <= h; y++) {
    const row = (y + 1) * across;
    top[row] = bottom[row] = top[row + across - 1] = bottom[row + across - 1] = alone;
    for (let x = 0; x < w; x++) {
      const slot = y >= 0 && y < h ? slotOf[idAt(x, y) + 1] : 0;
      top[row + x + 1] = atlas.at(slot, filled(x, y - 1));
      bottom[row + x + 1] = atlas.at(slot, filled(x, y + 1));
    }
  }
  const split = P >> 1; // the top half's rows; the shadow above stays in it, the outline below in the other

  // Stamped row r (from 0 at the top of block row −1) into out from `at`,
  // columns c0 to c1 of the stamped row.
  const stampRow = (out, at, r, c0, c1) => {
    const y = Math.floor(r / P);
    const inner = r - y * P;
    const from = (inner < split ? top : bottom).subarray(y * across, (y + 1) * across);
    const lift = inner * aw;
    let c = c0;
    while (c < c1) {
      const x = Math.floor(c / P);
      const start = c - x * P;
      const n = Math.min(P - start, c1 - c);
      let src = from[x] + lift + start;
      if (n < 16) for (const end = at + n; at < end; ) out[at++] = pixels[src++];
      else {
        out.set(pixels.subarray(src, src + n), at);
        at += n;
      }
      c += n;
    }
  };

  if (exact) {
    // Only the pixels the backing covers whole; its edges are the caller's.
    const c0 = Math.ceil(P / 2);
    const c1 = Math.floor((w + 1.5) * P);
    const r1 = Math.floor((h + 1.5) * P);
    const span = c1 - c0;
    for (let r0 = c0; r0 < r1; r0 += rows) {
      const n = Math.min(rows, r1 - r0);
      const image = new ImageData(span, n);
      const out = new Uint32Array(image.data.buffer);
      for (let i = 0; i < n; i++) stampRow(out, i * span, r0 + i, c0, c1);
      yield { x: tx - P + c0, y: ty - P + r0, image };
    }
    return;
  }

  // The stamped picture, a white margin of `pad` pixels around blocks −1 to w,
  // its backing's edges blended with the white sheet by how much of each
  // stamped pixel the backing covers; rows are taken apart into red, green
  // and blue as they are needed.
  const pad = Math.ceil(1 / k) + 1;
  const sw = (w + 2) * P + 2 * pad;
  const sh = (h + 2) * P + 2 * pad;
  const cover = (i, n) => Math.max(0, Math.min(i + 1, (n + 1.5) * P + pad) - Math.max(i, P / 2 + pad));
  const coverX = new Float64Array(sw).map((_, i) => cover(i, w));
  const packed = new Uint32Array(sw);
  const unpack = (r, out) => {
    const cy = cover(r, h);
    if (cy === 0) return out.fill(255);
    stampRow(packed, pad, r - pad, 0, (w + 2) * P);
    for (let i = 0, m = 0; i < sw; i++, m += 3) {
      const p = packed[i];
      const c = cy * coverX[i];
      out[m] = 255 + c * ((p & 255) - 255);
      out[m + 1] = 255 + c * (((p >>> 8) & 255) - 255);
      out[m + 2] = 255 + c * (((p >>> 16) & 255) - 255);
    }
    return out;
  };
  const lines = new Map(); // stamped rows in use, by index
  const spare = [];
  const line = (r) => {
    let out = lines.get(r);
    if (!out) {
      out = unpack(r, spare.pop() ?? new Float64Array(sw * 3));
      lines.set(r, out);
    }
    return out;
  };

  // Each canvas pixel is the mean over the stamped pixels under it, weighted
  // by how much of each it covers: first down, then across.
  const x0 = Math.floor(tx - t / 2);
  const x1 = Math.ceil(tx + (w + 0.5) * t);
  const y0 = Math.floor(ty - t / 2);
  const y1 = Math.ceil(ty + (h + 0.5) * t);
  const taps = Math.ceil(1 / k) + 1;
  const weights = (from, to, origin, last) => {
    const first = new Int32Array(to - from);
    const weight = new Float32Array((to - from) * taps);
    for (let i = from; i < to; i++) {
      const a = (i - origin) / k + P + pad;
      const b = a + 1 / k;
      const u0 = Math.min(Math.floor(a), last - taps);
      first[i - from] = u0;
      for (let j = 0; j < taps; j++) weight[(i - from) * taps + j] = Math.max(0, Math.min(b, u0 + j + 1) - Math.max(a, u0 + j)) * k;
    }
    return { first, weight };
  };
  const across0 = weights(x0, x1, tx, sw);
  const down0 = weights(y0, y1, ty, sh);
  const mixed = new Float64Array(sw * 3);
  const span = x1 - x0;
  const pieces = [];
  if (span * (y1 - y0) <= keepUpTo) kept = { key, cells: Int16Array.from(cells), pieces };
  for (let r0 = y0; r0 < y1; r0 += rows) {
    const n = Math.min(rows, y1 - r0);
    const image = new ImageData(span, n);
    const out = image.data;
    for (let j = 0; j < n; j++) {
      const row = r0 + j - y0;
      const first = down0.first[row];
      for (const [r, done] of lines) {
        if (r < first) {
          spare.push(done);
          lines.delete(r);
        }
      }
      mixed.fill(0);
      for (let q = 0; q < taps; q++) {
        const f = down0.weight[row * taps + q];
        if (f === 0) continue;
        const src = line(first + q);
        for (let m = 0; m < mixed.length; m++) mixed[m] += f * src[m];
      }
      for (let i = 0, o = j * span * 4; i < span; i++, o += 4) {
        let red = 0;
        let green = 0;
        let blue = 0;
        for (let q = 0, m = across0.first[i] * 3, at = i * taps; q < taps; q++, m += 3) {
          const f = across0.weight[at + q];
          red += f * mixed[m];
          green += f * mixed[m + 1];
          blue += f * mixed[m + 2];
        }
        out[o] = red;
        out[o + 1] = green;
        out[o + 2] = blue;
        out[o + 3] = 255;
      }
    }
    const piece = { x: x0, y: r0, image };
    pieces.push(piece);
    yield piece;
  }
}
