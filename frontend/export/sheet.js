// The raster sheet: the grid sheet (cells, codes, board and guide lines,
// numbers, header band, bead list) or the bead-effect picture, drawn in sheet
// units on a 2D canvas. The preview and the saved PNG draw the same plan.
import { sheetPlan, deviceClass, previewScale, listed } from './plan.js';
import { beadBands, drawBeads, drawnSooner, fillBacking } from './beads.js';

// One line of text: weight 600, vertically centred on y, squeezed
// horizontally to at most `max` units (the canvas does the squeezing).
export function label(g, text, x, y, size, max, color = '#222421', align = 'left') {
  g.font = `600 ${size}px sans-serif`;
  g.fillStyle = color;
  g.textAlign = align;
  g.textBaseline = 'middle';
  g.fillText(text, x, y, max);
}

// Text colour on a swatch: white on colours darker than relative luminance
// 0.18 (the WCAG formula), near-black on the others.
export function fg(hex) {
  const linear = (at) => {
    const c = parseInt(hex.slice(at, at + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * linear(1) + 0.7152 * linear(3) + 0.0722 * linear(5);
  return luminance < 0.18 ? '#ffffff' : '#101010';
}

// The palette entry [code, colour] shown at column x, row y, or undefined.
export function cell(job, x, y) {
  const id = job.cells[y * job.w + (job.mirror ? job.w - 1 - x : x)];
  return id >= 0 ? job.pal[id] : undefined;
}

const beads = (counts) => counts.reduce((sum, [, n]) => sum + n, 0);

export function summary(job) {
  return [
    job.brand,
    `${job.w} × ${job.h} 格`,
    job.stats === false ? '' : `${beads(job.counts)} 颗 · ${job.counts.length} 色`,
    job.author ? `设计 / ${job.author}` : '',
    job.mirror ? '左右镜像' : '',
  ]
    .filter(Boolean)
    .join('     ');
}

// The header band, `width` × 150 units from the context's origin.
export function heading(g, job, width) {
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, width, 150);
  g.fillStyle = job.accent;
  g.fillRect(0, 14, 9, 42);
  if (job.logo) {
    const { width: lw, height: lh } = job.logo;
    const f = Math.min(255 / lw, 69 / lh);
    g.drawImage(job.logo, width - lw * f, 0, lw * f, lh * f);
  } else {
    const kind = job.layout === 'shop' ? ['作品交付', '效果', '图纸'] : ['Vemra', '成品效果', '制作图纸'];
    label(g, `${kind[0]}   /   ${job.effect ? kind[1] : kind[2]}`, width, 36, 23, 280, job.accent, 'right');
  }
  label(g, job.name, 28, 36, 38, width - 330);
  label(g, summary(job), 0, 92, 25, width, '#484c47');
  if (job.note) label(g, job.note, 0, 133, 22, width, '#60625d');
}

// Width of the frame and board lines; the bead list's swatches share it.
const heavy = (s) => Math.max(2, 0.066 * s);

// The beads, stamped band by band over the backing (which the canvas fills,
// so that its edges are the canvas's own where the bands leave them).
function* drawBeadsIn(g, job, s, scale, tx, ty, stamp) {
  fillBacking(g, job.w, job.h, s);
  const first = ty - s * scale;
  const span = (job.h + 2) * s * scale;
  for (const { x, y, image } of beadBands(job, s, scale, tx, ty, stamp)) {
    g.putImageData(image, x, y);
    yield Math.min(1, (y + image.height - first) / span);
  }
}

// Coloured squares, one path per colour, then the codes when they can be
// read; yields how far it got (0 to 1) now and then.
function* drawSquares(g, job, s, px) {
  const { w, h } = job;
  const ink = job.layout === 'ink';
  const byColour = new Map();
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const entry = cell(job, x, y);
      if (!entry) continue;
      const colour = ink ? '#ffffff' : entry[1];
      if (!byColour.has(colour)) byColour.set(colour, new Path2D());
      byColour.get(colour).rect(x * s, y * s, s, s);
    }
  }
  const codes = job.codes !== false && px >= 12;
  const share = codes ? 0.3 : 1; // of this step's time, about
  let filled = 0;
  for (const [colour, path] of byColour) {
    g.fillStyle = colour;
    g.fill(path);
    if (++filled % 16 === 0) yield (share * filled) / byColour.size;
  }
  if (!codes) return;
  const text = new Map();
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const entry = cell(job, x, y);
      if (!entry) continue;
      if (!text.has(entry[1])) text.set(entry[1], ink ? '#161616' : fg(entry[1]));
      label(g, entry[0], x * s + s / 2, y * s + 0.52 * s, 0.38 * s, 0.89 * s, text.get(entry[1]), 'center');
    }
    if (y % 16 === 15) yield share + ((1 - share) * (y + 1)) / h;
  }
}

// Frame, board, guide and fine lines, verticals first, each kind in one
// stroke; the numbers 1, 2, ... from the left and top on both sides. Yields
// how far it got (0 to 1) after each half.
function* drawLines(g, job, s) {
  const { w, h, plate } = job;
  const step = job.step ?? 10;
  const line = job.line || '#374151';
  for (const vertical of [true, false]) {
    const last = vertical ? w : h;
    const length = (vertical ? h : w) * s;
    const kinds = [
      { color: line, alpha: 0.32, width: 0.85, path: new Path2D() },
      { color: line, alpha: 0.85, width: Math.max(1.5, 0.044 * s), path: new Path2D() },
      { color: '#242523', alpha: 1, width: heavy(s), path: new Path2D() },
    ];
    for (let i = 0; i <= last; i++) {
      const kind = i === 0 || i === last || i % plate === 0 ? 2 : step !== 0 && i % step === 0 ? 1 : 0;
      const { path } = kinds[kind];
      if (vertical) {
        path.moveTo(i * s, 0);
        path.lineTo(i * s, length);
      } else {
        path.moveTo(0, i * s);
        path.lineTo(length, i * s);
      }
    }
    for (const { color, alpha, width, path } of kinds) {
      g.globalAlpha = alpha;
      g.strokeStyle = color;
      g.lineWidth = width;
      g.stroke(path);
    }
    g.globalAlpha = 1;
    for (let i = 0; i < last; i++) {
      const at = (i + 0.5) * s;
      const [near, far] = [-0.55 * s, length + 0.55 * s];
      for (const side of [near, far]) {
        if (vertical) label(g, String(i + 1), at, side, 0.38 * s, 0.92 * s, '#454942', 'center');
        else label(g, String(i + 1), side, at, 0.38 * s, 0.92 * s, '#454942', 'center');
      }
    }
    yield vertical ? 0.5 : 1;
  }
}

function drawStamp(g, job, s) {
  const { w, h } = job;
  g.save();
  g.translate((w * s) / 2, (h * s) / 2);
  g.rotate(-0.32);
  g.globalAlpha = 0.17;
  label(g, job.stamp, 0, 0, Math.min(156, 0.2 * h * s), 0.84 * w * s, '#181818', 'center');
  g.restore();
}

function drawList(g, job, plan) {
  const { width, bottom, cols, s } = plan;
  const { pack } = job;
  g.fillStyle = '#e5e5df';
  g.fillRect(40, bottom, width - 80, 2);
  label(g, '备料清单', 42, bottom + 42, 30, 300);
  label(g, `每包 ${pack} 颗   /   按色号向上取整`, width - 42, bottom + 42, 22, width - 400, '#60625d', 'right');
  g.lineWidth = heavy(s);
  job.counts.forEach(([id, n], i) => {
    const [code, colour] = job.pal[id];
    const x = 42 + ((i % cols) * (width - 80)) / cols;
    const y = bottom + 104 + 58 * Math.floor(i / cols);
    g.fillStyle = colour;
    g.fillRect(x, y - 21, 82, 42);
    g.strokeStyle = '#0002';
    g.strokeRect(x, y - 21, 82, 42);
    label(g, code, x + 41, y, 22, 74, fg(colour), 'center');
    label(g, `${n} 颗`, x + 94, y, 22, 90);
    label(g, `${Math.ceil(n / pack)} 包`, x + 199, y, 20, 69, '#666963');
  });
}

// Resizes the canvas and draws the job's sheet on it (scaled down for a
// preview), as steps: yields how far the drawing got (0 to 1) between them,
// so that a caller can let the page breathe; returns the saved file's cell
// size and size in pixels.
export function* sheetSteps(canvas, job, preview = false) {
  const { mobile, lowMemory } = deviceClass(globalThis.navigator);
  const plan = sheetPlan(job, mobile, lowMemory);
  const { width, height, s, fullScale, px, top } = plan;
  const scale = preview ? previewScale(plan) : fullScale;
  canvas.width = Math.ceil(width * scale);
  canvas.height = Math.ceil(height * scale);
  // Read between steps (see below), so kept where reading is cheap.
  const g = canvas.getContext('2d', { willReadFrequently: true });
  if (!g) throw new Error('内存不足，请导出 PDF');
  g.setTransform(scale, 0, 0, scale, 0, 0);
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, width, height);
  g.translate(42, 6);
  heading(g, job, width - 84);
  const tx = ((width - job.w * s) / 2) * scale;
  const ty = top * scale;
  g.setTransform(scale, 0, 0, scale, tx, ty);
  // Between steps the canvas draws what it was given (a read of one pixel
  // makes it): so a saved file's drawing is shared out over the steps, and
  // no step leaves the canvas tens of thousands of texts to draw at once,
  // after which this web engine has drawn later lines and texts out of place.
  const drawn = (done) => {
    g.getImageData(0, 0, 1, 1);
    return done;
  };
  if (job.effect) {
    // Stamped at the file's size, so that a preview is the file scaled down;
    // a preview of fewer beads than that has pixels is drawn bead by bead.
    const stamp = Math.ceil(s * fullScale - 1e-9);
    if (preview && drawnSooner(job, stamp)) {
      drawBeads(g, job.w, job.h, s, (x, y) => cell(job, x, y)?.[1]);
      yield drawn(0.95);
    } else {
      for (const done of drawBeadsIn(g, job, s, scale, tx, ty, stamp)) yield drawn(0.95 * done);
    }
  } else {
    for (const done of drawSquares(g, job, s, px)) yield drawn(0.5 * done);
    for (const done of drawLines(g, job, s)) yield drawn(0.5 + 0.4 * done);
  }
  if (job.stamp) drawStamp(g, job, s);
  g.setTransform(scale, 0, 0, scale, 0, 0);
  if (listed(job)) drawList(g, job, plan);
  return { px, width: Math.ceil(width * fullScale), height: Math.ceil(height * fullScale) };
}

// The whole sheet at once: for the preview and wherever nothing needs to wait.
export function sheet(canvas, job, preview = false) {
  const steps = sheetSteps(canvas, job, preview);
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
  }
}
