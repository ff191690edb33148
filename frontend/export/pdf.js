// The file an export saves: the 300 dpi PNG sheet, or the A4 PDF with one
// page per printed page of the grid and then the colour list. In the PDF the
// cells, codes, lines and numbers are vector drawing in the standard
// Helvetica; Chinese texts and the watermark are pictures drawn on a canvas,
// since that font has no Chinese characters.
import { tiles } from '../studio.js';
import { sheetSteps, label, heading, fg, cell } from './sheet.js';
import { listed } from './plan.js';
import { png300 } from './png.js';

let loading;

// Page contents compressed by the library's own stream filter, by content:
// each page is compressed as it is finished, between turns of the page, so
// that the library's final output, which would compress every page in one
// go, finds them done. `filter` is the library's own.
const compressed = new Map();
let filter;

// Lets the library's stream filter answer from `compressed`.
function rememberFilters(lib) {
  if (filter) return;
  const api = lib.jsPDF.API;
  filter = api.processDataByFilters;
  api.processDataByFilters = (data, filters) => {
    const done = compressed.get(data);
    return done && String(filters) === done.filters ? done.result : filter(data, filters);
  };
}

// Compresses page n of doc as the library will ask for it when it writes the file.
function compressPage(doc, n) {
  const filters = doc.internal.getFilters();
  const content = doc.internal.pages[n].join('\n');
  compressed.set(content, { filters: String(filters), result: filter(content, filters) });
}

// Makes the page-wide `jspdf` available, loading "pdf.min" once; a failed
// load is forgotten, so the next call tries again.
export function pdfLib() {
  if (globalThis.jspdf) return Promise.resolve(globalThis.jspdf);
  loading ??= new Promise((done, fail) => {
    const script = document.createElement('script');
    script.src = 'pdf.min';
    script.onload = () => (globalThis.jspdf ? done(globalThis.jspdf) : script.onerror());
    script.onerror = () => {
      script.remove();
      loading = undefined;
      fail(new Error('无法加载 PDF 模块'));
    };
    document.head.append(script);
  });
  return loading;
}

const canvasOf = (width, height) => {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
};

// Lets input and painting in between the pages of a long document.
const pause = () => new Promise((done) => setTimeout(done, 0));

const perPage = 75; // colour-list entries per page, three columns of 25

// A text in Chinese as a picture strip: 9 pixels per millimetre of its width, 55 pixels high.
function strip(text, width) {
  const canvas = canvasOf(Math.round(width * 9), 55);
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, canvas.width, canvas.height);
  label(g, text, 0, 27, 32, canvas.width);
  return canvas;
}

function band(job) {
  const canvas = canvasOf(1440, 156);
  heading(canvas.getContext('2d'), { ...job, effect: false }, 1440);
  return canvas;
}

function stampPicture(job) {
  const canvas = canvasOf(1152, 120);
  const g = canvas.getContext('2d');
  g.globalAlpha = 0.16;
  label(g, job.stamp, 576, 60, 90, 1100, '#161616', 'center');
  return canvas;
}

// What one document draws with: the library's document, the pictures it
// holds by name (each stored once, every later use refers to it), and the
// fill colour last set, written again only when it changes. The library
// writes the text colour as the fill colour with every text, so a text
// forgets the fill colour.
function writer(doc) {
  const pictures = new Map();
  let fill;
  return {
    picture(name, make, x, y, w, h) {
      if (!pictures.has(name)) pictures.set(name, make().toDataURL('image/png'));
      doc.addImage(pictures.get(name), 'PNG', x, y, w, h, name);
    },
    fill(colour) {
      if (colour !== fill) doc.setFillColor((fill = colour));
    },
    text(value, x, y, colour, points, align) {
      doc.setTextColor(colour);
      doc.setFontSize(points);
      doc.text(value, x, y, align ? { align } : undefined);
      fill = undefined;
    },
  };
}

// The PDF of one volume of the job's printed pages (all of them by default).
async function pdf(job, progress) {
  const lib = await pdfLib();
  rememberFilters(lib);
  compressed.clear();
  const { jsPDF } = lib;
  const pitch = job.pitch || 0;
  const life = pitch > 0;
  const pages = tiles(job.w, job.h, job.plate, pitch).slice(job.volume || 0, job.end ?? undefined);
  const s = life ? pitch : Math.min(9, 180 / job.plate);
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: [210, 297], compress: true, precision: 5 });
  doc.setProperties({ title: job.name, author: job.author || '' });
  doc.setFont('helvetica', 'normal');
  const put = writer(doc);
  const lists = listed({ ...job, effect: false }) ? Math.ceil(job.counts.length / perPage) : 0;
  const total = pages.length + lists;
  const ink = job.layout === 'ink';
  const step = job.step ?? 10;
  const line = job.line || '#374151';
  const { w, h } = job;
  let n = 0;

  const header = (caption) => {
    if (n > 0) {
      compressPage(doc, n);
      doc.addPage();
    }
    n++;
    put.picture('heading', () => band(job), 15, 10, 180, 19.5);
    doc.setDrawColor('#999999');
    doc.setLineWidth(0.2);
    doc.line(15, 31, 195, 31);
    put.picture(`strip ${caption}`, () => strip(caption, 157), 15, 33, 157, 55 / 9);
    put.text(`${n} / ${total}`, 195, 38, '#252525', 10, 'right');
  };
  const note = (text, x, y) => put.picture(`strip ${text}`, () => strip(text, 120), x, y, 120, 55 / 9);

  for (const { x, y, cols, rows } of pages) {
    progress?.(n + 1, total);
    header(
      `${life ? '实寸 1:1' : '读图版'}    /    第 ${x + 1}–${x + cols} 列 · 第 ${y + 1}–${y + rows} 行    /    ` +
        `底板第 ${1 + Math.floor(y / job.plate)} 行第 ${1 + Math.floor(x / job.plate)} 列`,
    );
    // The first header stores the band picture, as long as a page takes.
    if (n === 1) await pause();

    doc.setDrawColor('#b9b9b9');
    doc.setLineWidth(0.06);
    for (let b = 0; b < rows; b++) {
      for (let a = 0; a < cols; a++) {
        const entry = cell(job, x + a, y + b);
        const left = 15 + a * s;
        const top = 50 + b * s;
        put.fill(entry && !ink ? entry[1] : '#ffffff');
        doc.rect(left, top, s, s, 'FD');
        if (!entry || job.codes === false) continue;
        const size = Math.min(1.06 * s, (4 * s) / entry[0].length);
        put.text(entry[0], left + s / 2, top + 0.64 * s, ink ? '#161616' : fg(entry[1]), size, 'center');
      }
    }

    doc.setDrawColor(line);
    doc.setLineWidth(0.22);
    const numbers = Math.min(8, 1.18 * s);
    const drop = Math.min(1, 0.14 * s);
    for (const [count, first, vertical] of [[cols, x, true], [rows, y, false]]) {
      for (let k = 0; k <= count; k++) {
        if (k === 0 || k === count || (step !== 0 && (first + k) % step === 0)) {
          if (vertical) doc.line(15 + k * s, 50, 15 + k * s, 50 + rows * s);
          else doc.line(15, 50 + k * s, 15 + cols * s, 50 + k * s);
        }
        if (k === count) continue;
        const number = String(first + k + 1);
        const mid = (k + 0.5) * s;
        const anchors = vertical
          ? [[15 + mid, 50 - 3.6], [15 + mid, 50 + rows * s + 3.6]]
          : [[15 - 3.6, 50 + mid], [15 + cols * s + 3.6, 50 + mid]];
        for (const [ax, ay] of anchors) put.text(number, ax, ay + drop, '#444444', numbers, 'center');
      }
    }

    if (job.stamp) {
      const sw = Math.min(0.83 * cols * s, 5 * rows * s);
      put.picture('stamp', () => stampPicture(job), 15 + (cols * s - sw) / 2, 50 + (rows * s) / 2 - sw / 19.2, sw, sw / 9.6);
    }

    const u = Math.min(43 / w, 39 / h);
    doc.setDrawColor('#595959');
    doc.setLineWidth(0.2);
    doc.rect(15, 245, w * u, h * u, 'S');
    put.fill(job.accent);
    doc.rect(15 + x * u, 245 + y * u, cols * u, rows * u, 'F');

    if (life) {
      doc.setDrawColor('#222222');
      doc.setLineWidth(0.15);
      doc.line(70, 256, 120, 256);
      for (let i = 0; i <= 10; i++) doc.line(70 + 5 * i, 256, 70 + 5 * i, 256 - (i % 2 ? 2 : 4));
      note(`50 mm 校准尺    /    柱距 ${pitch} mm`, 70, 259);
      note('打印比例选 100%，关闭适应纸张。左侧色块为本页位置。', 70, 267);
    } else {
      note('读图版 · 非实寸，左侧色块为本页位置。', 70, 257);
    }
    await pause();
  }

  if (lists) {
    const heads = '色号         颗数         包数';
    job.counts.forEach(([id, count], i) => {
      if (i % perPage === 0) {
        progress?.(n + 1, total);
        header(`备料清单    /    每包 ${job.pack} 颗，分色计算包数`);
        for (let k = 0; k < 3 && i + 25 * k < job.counts.length; k++) {
          put.picture(`strip ${heads}`, () => strip(heads, 53), 23 + 62 * k, 43, 53, 55 / 9);
        }
      }
      const [code, colour] = job.pal[id];
      const left = 15 + 62 * Math.floor((i % perPage) / 25);
      const base = 57 + 9 * (i % 25);
      put.fill(colour);
      doc.setDrawColor('#cccccc');
      doc.setLineWidth(0.2);
      doc.rect(left, base - 4, 5, 5, 'FD');
      put.text(code, left + 8, base, '#252525', 9);
      put.text(String(count), left + 25, base, '#252525', 9);
      put.text(String(Math.ceil(count / job.pack)), left + 41, base, '#252525', 9);
    });
  }
  compressPage(doc, n);
  await pause();
  try {
    return doc.output('blob');
  } finally {
    compressed.clear();
  }
}

// The full-resolution sheet drawn step by step, the page getting a turn
// between steps.
async function drawnSheet(canvas, job, progress) {
  const steps = sheetSteps(canvas, job);
  for (;;) {
    const { done, value } = steps.next();
    if (done) return value;
    progress?.(Math.floor(90 * value), 100);
    await pause();
  }
}

// The file of an export job: "png" the full-resolution sheet tagged 300
// dpi, otherwise the PDF. `progress(done, total)`, when given, hears of each
// PDF page as it is begun, and of a PNG's drawing in hundredths.
export async function output(job, progress) {
  if (job.type === 'png') {
    const canvas = document.createElement('canvas');
    try {
      await drawnSheet(canvas, job, progress);
      return await png300(canvas);
    } finally {
      canvas.width = canvas.height = 0; // the largest thing on the page; let it go at once
    }
  }
  return pdf(job, progress);
}
