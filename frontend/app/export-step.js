// The export view: what the sheet is for, its name, layout or saved
// template, designer, note, watermark, logo, colours, mirroring, codes, bead
// list, guide lines and life size; a live preview of exactly what will be
// saved; the save button. The form becomes a SheetJob, the export module
// draws and makes the file, and `saveBlob` takes it out of the page.

import { $, all, press, toast, dialog, close, whenRested, put } from './ui.js';
import { work } from './work.js';
import { read, write, inventory } from './store.js';
import { view } from './nav.js';
import { lend, sheets } from './hub.js';
import { saveBlob } from './save.js';
import { sheet, sheetSteps, output } from '../export/index.js';
import { volumes, recount, sameCells } from '../studio.js';

let use = 'pdf'; // purpose: "pdf", "png" or "effect"
let layout = 'studio'; // "studio", "shop" or "ink", also a saved template's
let logo = null; // the logo as a canvas of at most 320 × 180, kept across works and visits
let logoJob = 0; // sequence number of logo loads: a load overtaken by a newer one is dropped
let exportFor = ''; // id of the work the view was last prepared for
let rerender = 0; // the pending preview redraw (one animation frame)
let saving = false; // a file is being made and saved
let volumesFor = ''; // pages, volume size and split decision the volume entries were built for
let drawn = null; // what the preview canvas holds: { key, cells, size }, or a drawing made ahead, with its steps

const themes = { studio: '#ff623e', shop: '#176758', ink: '#333333' };
const saveTexts = { pdf: '保存分板 PDF', png: '保存完整图纸', effect: '保存效果图' };
// A template's ten style fields, in the order it keeps them.
const styleFields = ['accent', 'author', 'stamp', 'note', 'codes', 'stats', 'interval', 'lineColor', 'actual', 'pack'];
const templatesKey = 'vemra-templates';
const listPage = 75; // colour-list entries per PDF page

const templates = () => {
  const list = read(templatesKey, []);
  return Array.isArray(list) ? list : [];
};

// The SheetJob of the form as it stands; `copy` gives it a grid of its own.
export function sheetJob(copy = false) {
  const pack = Number($('pack').value);
  return {
    volume: $('volume').hidden ? 0 : Number($('volume').value) || 0,
    layout,
    accent: $('accent').value,
    stamp: $('stamp').value.trim(),
    logo,
    cells: copy ? work.cells.slice() : work.cells,
    pal: work.pal,
    w: work.w,
    h: work.h,
    brand: work.brand,
    counts: work.counts,
    plate: work.spec.plate,
    pitch: $('actual').checked ? work.spec.pitch : 0,
    name: $('sheetName').value.trim() || work.name,
    author: $('author').value.trim(),
    note: $('note').value.trim(),
    mirror: $('reflect').checked,
    codes: $('codes').checked,
    stats: $('stats').checked,
    pack: pack > 0 ? pack : 1,
    line: $('lineColor').value,
    step: Number($('interval').value),
    effect: use === 'effect',
  };
}

// The swatch index at column x, row y of the job's grid as it is printed.
const shown = (job, x, y) => job.cells[y * job.w + (job.mirror ? job.w - 1 - x : x)];

function holdsBead(job, { x, y, cols, rows }) {
  for (let b = y; b < y + rows; b++) for (let a = x; a < x + cols; a++) if (shown(job, a, b) >= 0) return true;
  return false;
}

// The page a PDF's preview shows: the first from `start` that holds a bead.
function firstPage(job, pages, start) {
  let k = start;
  while (k < pages.length - 1 && !holdsBead(job, pages[k])) k++;
  return k;
}

// The job cut down to one printed page, with its own numbers and bead list.
export function pageJob(job, tile, label) {
  const cells = new Int16Array(tile.cols * tile.rows);
  let i = 0;
  for (let b = tile.y; b < tile.y + tile.rows; b++) for (let a = tile.x; a < tile.x + tile.cols; a++) cells[i++] = shown(job, a, b);
  return { ...job, cells, w: tile.cols, h: tile.rows, counts: recount(cells).counts, mirror: false, name: `${job.name} · ${label}` };
}

// The volume menu, rebuilt only when what it lists has changed.
function volumeMenu({ pages, cap, split }) {
  const key = `${pages.length} ${cap} ${split}`;
  if (key === volumesFor) return;
  volumesFor = key;
  const menu = $('volume');
  menu.replaceChildren();
  if (!split) return;
  for (let i = 0; i < pages.length; i += cap) {
    const last = Math.min(i + cap, pages.length);
    menu.append(new Option(`第 ${i / cap + 1} 份 · 图纸 ${i + 1}–${last}，共 ${pages.length}`, String(i)));
  }
}

// Redraws the preview and the view's captions. A grid without a bead has
// nothing to print: the view says so and offers no save, however it was
// reached (the header's button refuses, Back, Forward and a reload do not).
export function preview() {
  cancelAnimationFrame(rerender);
  if (work.page === 'export') update();
}

function update() {
  const job = sheetJob();
  const empty = !job.counts.length;
  for (const button of all('#purpose [data-use]')) press(button, button.dataset.use === use);
  const pdf = use === 'pdf';
  $('gridOptions').hidden = use === 'effect';
  $('actualBox').hidden = !pdf;
  $('pack').disabled = !$('stats').checked;
  if (!saving) {
    $('saveFile').textContent = saveTexts[use];
    $('saveFile').disabled = empty;
  }
  const canvas = $('proofCanvas');
  canvas.hidden = empty;
  try {
    const paged = volumes(job.w, job.h, job.plate, job.pitch);
    const { pages, cap, split } = paged;
    volumeMenu(paged);
    $('volume').hidden = empty || !(pdf && split);
    const life = job.pitch > 0;
    const boards = Math.ceil(job.w / job.plate) * Math.ceil(job.h / job.plate);
    $('pdfHint').textContent =
      (pages.length === boards ? '每块板一页' : `按 A4 分成 ${pages.length} 页`) + (life ? '，豆子 1:1 实寸' : '，放大方便看');
    $('pages').hidden = empty || !pdf;
    if (empty) {
      $('proofSize').textContent = '先画几格再导出';
      return;
    }
    const start = pdf && split ? Number($('volume').value) || 0 : 0;
    const count = pdf && split ? Math.min(cap, pages.length - start) : pages.length;
    const extra = job.stats ? Math.ceil(job.counts.length / listPage) : 0;
    $('pages').textContent =
      `${pdf && split ? '这一份共 ' : '共 '}${count + extra} 张 A4` +
      (life ? '。打印比例选 100%，先量一下页脚的 50 mm 标尺。' : '，不是实寸。');
    if (pdf) {
      const k = firstPage(job, pages, start);
      proof(canvas, pageJob(job, pages[k], `第 ${k + 1} 页`));
      $('proofSize').textContent = `第 ${k + 1} 页的样子，共 ${pages.length + extra} 页`;
    } else {
      const { px, width, height } = proof(canvas, job);
      let size = `${width} × ${height} 像素`;
      if (!job.effect && job.codes && px < 18) {
        size += px < 12 ? '。格子太小，图片里不写色号，想看色号请用 PDF' : '。色号会比较小，想看清楚请用 PDF';
      }
      $('proofSize').textContent = size;
    }
  } catch (error) {
    // A board spec without a page size, or a preview canvas the device cannot hold.
    $('proofSize').textContent = error.message;
  }
}

// The job drawn on the preview canvas, unless the canvas holds that drawing
// already, made ahead or before; gives the drawing's cell size and pixels.
function proof(canvas, job) {
  const key = jobKey(job);
  if (drawn?.key === key && !drawn.steps && sameCells(drawn.cells, job.cells)) return drawn.size;
  drawn = null;
  const size = sheet(canvas, job, true);
  drawn = { key, cells: job.cells.slice(), size };
  return size;
}

// Everything of a job the sheet is drawn from but its cells; the logo by
// its load.
function jobKey(job) {
  return JSON.stringify({ ...job, cells: 0, logo: logo ? logoJob : -1 });
}

// While another view is shown, the view is prepared and a PDF's preview
// drawn ahead in idle time once the work has rested, a few steps of the
// drawing at a time, as entering the view would draw it; entering then finds
// it drawn, or draws it at once as before. A picture's preview is not: its
// steps are long enough to hold back a press (30 to 70 ms at 500 × 500).
const slice = 8; // ms of drawing in one idle task at most

function prepareAhead(deadline) {
  if (work.page === 'export' || use !== 'pdf' || !work.cells || work.borrowed || saving) return false;
  // A drawing under way goes on with the form as it was when it began.
  if (!drawn?.steps) prepare();
  const tile = shownPage(sheetJob());
  if (!tile) return false;
  const key = jobKey(tile);
  const same = drawn?.key === key && sameCells(drawn.cells, tile.cells);
  if (same && !drawn.steps) return false;
  // The page's cells are its own: the grid may change between the steps.
  if (!same) drawn = { key, cells: tile.cells, steps: sheetSteps($('proofCanvas'), tile, true) };
  const end = performance.now() + slice;
  try {
    do {
      const { done, value } = drawn.steps.next();
      if (done) {
        drawn.size = value;
        drawn.steps = null;
        return false;
      }
    } while (performance.now() < end && (deadline?.timeRemaining() ?? 1) > 0);
  } catch {
    // A canvas the device cannot hold: entering the view draws it again
    // and says so.
    drawn = null;
    return false;
  }
  return true;
}

// The page a PDF's preview shows, of the chosen part; null where the preview
// would say why not.
function shownPage(job) {
  if (!job.counts.length) return null;
  try {
    const { pages, cap, split } = volumes(job.w, job.h, job.plate, job.pitch);
    volumeMenu({ pages, cap, split });
    const k = firstPage(job, pages, split ? Number($('volume').value) || 0 : 0);
    return pageJob(job, pages[k], `第 ${k + 1} 页`);
  } catch {
    return null;
  }
}

function later() {
  cancelAnimationFrame(rerender);
  rerender = requestAnimationFrame(preview);
}

// Prepares the view; whenever it is shown, and after a template is saved.
export function enterExport() {
  prepare();
  preview();
}

// Each field is set only when it changes, and the saved templates' entries
// are made again only when the list did: the view is also prepared ahead.
function prepare() {
  if (exportFor !== work.wid) {
    exportFor = work.wid;
    put($('reflect'), false);
    put($('note'), '');
  }
  put($('sheetName'), work.name);
  put($('pack'), String(inventory().pack));
  const menu = $('template');
  const chosen = menu.value;
  const titles = templates().map((template) => String(template?.title ?? ''));
  const shown = [...menu.options].filter((option) => option.value.startsWith('saved'));
  if (shown.length !== titles.length || shown.some((option, i) => option.textContent !== titles[i])) {
    for (const option of shown) option.remove();
    titles.forEach((title, i) => menu.append(new Option(title, `saved${i}`)));
  }
  put(menu, chosen);
  if (menu.selectedIndex < 0) menu.value = layout;
}

// Loads a logo from a picture address, or removes it when given none.
// Resolves false when the picture cannot be decoded, and null when a newer
// load overtook this one.
export async function setLogo(source) {
  const job = ++logoJob;
  logo = null;
  let decoded = true;
  if (source) {
    const picture = new Image();
    picture.src = source;
    try {
      await picture.decode();
    } catch {
      decoded = false;
    }
    if (job !== logoJob) return null;
    if (decoded) {
      const f = Math.min(1, 320 / picture.naturalWidth, 180 / picture.naturalHeight);
      const canvas = document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(picture.naturalWidth * f));
      canvas.height = Math.max(1, Math.round(picture.naturalHeight * f));
      canvas.getContext('2d').drawImage(picture, 0, 0, canvas.width, canvas.height);
      logo = canvas;
    }
  }
  preview();
  return decoded;
}

function chooseTemplate() {
  const value = $('template').value;
  if (themes[value]) {
    layout = value;
    $('accent').value = themes[value];
    if (value === 'ink') $('codes').checked = true;
    preview();
    return;
  }
  const template = templates()[Number(value.slice('saved'.length))];
  if (!template || typeof template !== 'object') return preview();
  if (themes[template.layout]) layout = template.layout;
  const values = template.values && typeof template.values === 'object' ? template.values : {};
  for (const id of styleFields) {
    if (!(id in values)) continue;
    put($(id), values[id]);
  }
  // Only a picture carried inside the template itself, never an address to fetch.
  const source = template.logo;
  if (source == null) return void setLogo();
  const safe = typeof source === 'string' && source.startsWith('data:image/');
  setLogo(safe ? source : undefined).then((decoded) => {
    if (decoded === false || (decoded && !safe)) toast('模板里的标志打不开');
  });
}

function rememberTemplate() {
  dialog(
    '存成模板',
    `<p>署名、水印、标志和辅助线会一起存下，下次直接选。</p>
     <label>模板名字<input id="templateName" type="text" maxlength="20" placeholder="模板名字" data-enter="templateOK"></label>
     <button id="templateOK" class="main" type="button">保存</button>`,
  );
  $('templateName').focus();
  $('templateOK').addEventListener('click', () => {
    const title = $('templateName').value.trim();
    if (!title) return $('templateName').focus();
    const values = {};
    for (const id of styleFields) values[id] = $(id).type === 'checkbox' ? $(id).checked : $(id).value;
    const template = { title, layout, values };
    if (logo) template.logo = logo.toDataURL('image/png');
    const list = templates();
    const at = list.findIndex((t) => t?.title === title);
    if (at >= 0) list[at] = template;
    else list.push(template);
    if (!write(templatesKey, list)) return;
    enterExport();
    $('template').value = `saved${at >= 0 ? at : list.length - 1}`;
    close();
    toast('模板存好了');
  });
}

async function save() {
  const type = use === 'pdf' ? 'pdf' : 'png';
  if (use !== 'effect' && $('stats').checked && !$('pack').checkValidity()) {
    $('extra').open = true;
    $('pack').reportValidity();
    return;
  }
  preview();
  const job = { ...sheetJob(true), type };
  const menu = $('volume');
  if (type === 'pdf' && !menu.hidden) {
    const next = menu.options[menu.selectedIndex + 1];
    if (next) job.end = Number(next.value);
    job.name += ` · 卷 ${menu.selectedIndex + 1}`;
  }
  const button = $('saveFile');
  saving = true;
  button.disabled = true;
  button.textContent = '正在生成…';
  try {
    // Making the file yields between PDF pages and between parts of a
    // picture; the button tells how far it got.
    const file = await output(job, (done, total) => {
      button.textContent = `正在生成… ${type === 'pdf' ? `${done} / ${total}` : `${Math.round((100 * done) / total)}%`}`;
    });
    const saved = await saveBlob(file, type, job.name + (job.effect ? '-效果' : '-图纸'));
    toast(saved ? '保存好了' : '没有保存，请重试');
  } catch (error) {
    toast(error?.message || '导出失败，请检查网络');
  } finally {
    saving = false;
    button.disabled = false;
    preview();
  }
}

export function wireExport() {
  const ahead = whenRested(prepareAhead);
  view('export', { show: enterExport, render: preview, first: ahead, hidden: ahead });
  lend(sheets, {
    purpose: (purpose) => {
      use = purpose;
    },
  });
  for (const button of all('#purpose [data-use]')) {
    button.addEventListener('click', () => {
      use = button.dataset.use;
      preview();
    });
  }
  $('template').addEventListener('change', chooseTemplate);
  $('options').addEventListener('input', (event) => {
    if (event.target.id !== 'template' && event.target.id !== 'logo') later();
  });
  $('logo').addEventListener('change', async () => {
    const file = $('logo').files[0];
    if (!file) return;
    const url = URL.createObjectURL(file);
    const decoded = await setLogo(url);
    URL.revokeObjectURL(url);
    if (decoded === false) toast('标志图片打不开');
  });
  $('forgetLogo').addEventListener('click', () => {
    $('logo').value = '';
    setLogo();
  });
  $('remember').addEventListener('click', rememberTemplate);
  $('saveFile').addEventListener('click', save);
}
