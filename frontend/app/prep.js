// The prep view (备豆): the colours the pattern needs against the beads the
// user owns, the shopping list with its bill and a text for the shop, the
// board plan with the board-spec dialog, and the stock dialog "我的豆子" of
// the home view. It keeps no state of its own: every render reads the stock
// from storage and the counts and progress from the current work.

import { $, all, esc, glyph, press, toast, dialog, close, field, fits, whenRested, put } from './ui.js';
import { work } from './work.js';
import { bead, swatch, mini, fill } from './pictures.js';
import { write, inventory, touched, numbers, things } from './store.js';
import { view } from './nav.js';
import { lend, prep, board, panel, editor, refresh } from './hub.js';
import { budget, tally, tiles, measure, boardCount, stockKey, stockBrand, lack, bill, maker, shoppingText, complete, palette, changedBox } from '../studio.js';

// The Budget of the current counts against the stored stock, with the
// pack and price it was made with.
export function shortage() {
  const { stock, pack, price } = inventory();
  return { ...budget(work.counts, work.pal, stock, pack, price), pack, price };
}

// The per-board summary of the current work (Tally).
export function info() {
  const { cells, w, h, spec, zoneDone, finished } = work;
  return tally({ cells, w, h, plate: spec.plate, zoneDone, finished });
}

export function boardName() {
  return boardCount(work.w, work.h, work.spec.plate) + ' 块 ' + work.spec.plate + ' 格板';
}

// Stores the stock with one field changed; false when storage is full.
function store(change) {
  return write(stockKey(work.brand), { ...inventory(), ...change });
}

// The ledger's rows and the shopping lines as last drawn, by swatch index,
// with what they show, so that a rendering rewrites only what differs: a
// keystroke the figures of the stock, entering the view again after an edit
// the rows of the colours whose count changed. Every rendering still reads
// the stock afresh; these are only the page's elements.
const rows = new Map(); // id → { tr, input, lack, need, packs, key }
const lines = new Map(); // id → { line, packs, b, key }

const ledgerHead = '<thead><tr><th>颜色</th><th class="wide">要用</th><th>家里有</th><th>还差</th></tr></thead>';

export function renderPrep() {
  const s = shortage();
  ledgerRows(s.rows, numbers[work.craft]);
  whole = true;
  renderPrepTotals(s);
  renderPlan(s);
}

// The board plan, the start button and the board map.
function renderPlan(s) {
  $('specMain').textContent = boardName();
  if (work.craft === 0) {
    const [across, down] = measure(work.cells, work.w, work.spec.diameter, work.spec.pitch);
    const cm = (v) => (Math.round(v * 10) / 10).toFixed(1);
    $('specSize').textContent = '成品 ' + cm(across) + ' × ' + cm(down) + ' cm';
    $('specBead').textContent = '豆子直径 ' + work.spec.diameter + ' mm';
  } else {
    $('specSize').textContent = '';
    $('specBead').textContent = '';
  }
  $('begin').disabled = !s.rows.length;
  // The boards' places: without progress shown, the map needs no tally.
  drawMap($('prepMap'), tiles(work.w, work.h, work.spec.plate, 0));
}

// The ledger's rows in `counts` order, as a fresh markup would draw them:
// a row that shows the same colour, code and count stays (the figures the
// stock decides are brought up to date by renderPrepTotals), the others are
// made anew in one go, and the rows are put in order. With `most`, at most
// that many rows are made: the rows from the first one left unmade on stay
// as they were, after the ones in place. Gives how many rows are in place
// from the top.
function ledgerRows(list, u, most = Infinity) {
  const ledger = $('ledger');
  if (!list.length) {
    rows.clear();
    ledger.innerHTML = '<tr><td class="none">还没有用到颜色。先去「修图」画几格。</td></tr>';
    return 0;
  }
  if (!ledger.tHead) {
    rows.clear();
    ledger.innerHTML = ledgerHead + '<tbody></tbody>';
  }
  const body = ledger.tBodies[0];
  const made = [];
  const markup = [];
  let placed = list.length;
  for (let k = 0; k < list.length; k++) {
    const { id, n, have } = list[k];
    const [code, colour] = work.pal[id];
    const key = `${code} ${colour} ${n} ${u}`;
    if (rows.get(id)?.key === key) continue;
    if (made.length === most) {
      placed = k;
      break;
    }
    const shown = esc(code);
    markup.push(
      `<tr data-id="${id}">` +
        `<td><span class="colour">${bead(id)}<span><b>${shown}</b><small class="narrow">要用 ${n} ${u}</small></span></span></td>` +
        `<td class="wide">${n}</td>` +
        `<td><span class="have"><span class="narrow">有</span><input type="number" inputmode="numeric" min="0" ` +
        `max="9999999" step="1" value="${have}" aria-label="${shown} 家里有"></span></td>` +
        '<td class="lack"></td></tr>',
    );
    made.push([id, key]);
  }
  if (made.length) {
    const scratch = document.createElement('tbody');
    fill(scratch, markup.join(''));
    made.forEach(([id, key], i) => {
      const tr = scratch.rows[i];
      // need -1: the missing cell is still empty.
      rows.set(id, { tr, input: tr.querySelector('input'), lack: tr.cells[3], need: -1, packs: 0, key });
    });
  }
  const wanted = new Set(list.map(({ id }) => id));
  for (const id of rows.keys()) if (!wanted.has(id)) rows.delete(id);
  // Rows no longer shown, or drawn anew, leave first; then each row is put
  // in its place, and a row standing before the one wanted there steps out
  // until its own turn, so a colour moved down moves alone.
  for (const tr of [...body.rows]) if (rows.get(Number(tr.dataset.id))?.tr !== tr) tr.remove();
  let next = body.firstChild;
  for (let k = 0; k < placed; k++) {
    const { tr } = rows.get(list[k].id);
    if (next && tr !== next && tr === next.nextSibling) {
      next.remove();
      next = tr;
    }
    if (tr === next) next = next.nextSibling;
    else body.insertBefore(tr, next);
  }
  return placed;
}

// ── Ready ahead ─────────────────────────────────────────────────────────

// While another view is on screen, the prep view is brought up to date in
// idle time once the work has rested half a second: a few rows at a time,
// each batch laid out before the next (the view, hidden, keeps its layout),
// and last the rest of the view. A view already whole follows an edit at
// once, in the first idle time after it however short: an edit changes the
// rows of a few colours, and entering the view a moment later finds them
// made. A batch waits for an idle time long enough for it. Entering earlier
// makes what is left at once.
const batch = 40;
const few = 8;
// Whether the rows were all in place after the last rendering.
let whole = false;

// One batch; true while rows are left to make.
function prepareSome(deadline) {
  if (work.page === 'prep' || !work.cells || work.borrowed) return false;
  const short = deadline && !deadline.didTimeout && deadline.timeRemaining() < 15;
  if (short && !whole) return true;
  const s = shortage();
  const placed = ledgerRows(s.rows, numbers[work.craft], short ? few : batch);
  whole = placed === s.rows.length;
  // The shopping lines of the rows in place so far come with them.
  renderPrepTotals(whole ? s : { ...s, rows: s.rows.slice(0, placed) });
  if (whole) renderPlan(s);
  // Asked for its size, the hidden view is laid out now, in this idle task.
  $('ledger').getBoundingClientRect();
  return !whole;
}

// Sets a text only when it differs: an equal text set again still costs the
// page a layout.
function say(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

// Everything the stock decides, brought in place to what a full rendering
// shows: the pack field and each row's owned count (but `typing`, the field
// being typed in, which keeps what was typed), the missing column, the title,
// the shopping block and the start button. The rows are not rebuilt, so
// focus and caret stay.
function renderPrepTotals(now = shortage(), typing = null) {
  const u = numbers[work.craft];
  const thing = things[work.craft];
  const qty = $('qty');
  if (qty !== typing) put(qty, now.pack);
  const short = [];
  for (const row of now.rows) {
    if (row.need > 0) short.push(row);
    const shown = rows.get(row.id);
    if (!shown) continue;
    if (shown.input !== typing) put(shown.input, row.have);
    if (shown.need === row.need && shown.packs === row.packs) continue;
    if (row.need > 0 && shown.need > 0) {
      // Still short: the two figures' texts only.
      const [missing, buy] = lack(row, u);
      const em = shown.lack.firstChild;
      say(em, missing);
      if (em.nextSibling.nodeValue !== buy) em.nextSibling.nodeValue = buy;
    } else if (row.need > 0) {
      const [missing, buy] = lack(row, u);
      shown.lack.innerHTML = `<em class="wide">${missing}</em>${buy}<button class="text" type="button">换相近色</button>`;
    } else {
      shown.lack.innerHTML = `<span class="enough">${glyph('Check')}够用</span>`;
    }
    shown.need = row.need;
    shown.packs = row.packs;
  }
  say(
    $('lackTitle'),
    !now.rows.length ? '先画点什么吧' : short.length ? '还差 ' + short.length + ' 种颜色' : thing + '都齐了',
  );
  buyList(short);
  const line = bill(now.buy);
  say($('bill'), line);
  $('bill').hidden = !line;
  $('copyList').hidden = !short.length;
  $('shopping').classList.toggle('clear', !short.length);
  say($('begin'), short.length ? '先不买，直接开拼' : thing + '齐了，开拼');
}

// One line a short colour, in the ledger's order: the lines already drawn
// stay, new ones are made and put in their place, the others leave.
function buyList(short) {
  const list = $('buyList');
  if (!short.length) {
    say(list, '什么都不用买，可以直接开拼。');
    return;
  }
  if (list.firstChild?.nodeType === Node.TEXT_NODE) list.textContent = '';
  const wanted = new Set(short.map((row) => row.id));
  for (const [id, { line }] of lines) {
    if (line.parentNode === list && !wanted.has(id)) line.remove();
  }
  const brand = maker(work.brand);
  let next = list.firstChild;
  for (const row of short) {
    const [code, colour] = work.pal[row.id];
    const key = `${brand} ${code} ${colour}`;
    let shown = lines.get(row.id);
    if (shown?.key !== key) {
      if (shown?.line.parentNode === list) {
        if (shown.line === next) next = next.nextSibling;
        shown.line.remove();
      }
      const line = document.createElement('div');
      fill(line, `${bead(row.id)}<span>${esc(brand)} ${esc(code)}</span><b></b>`);
      shown = { line, packs: -1, b: line.lastChild, key };
      lines.set(row.id, shown);
    }
    if (shown.packs !== row.packs) {
      shown.b.textContent = row.packs + ' 包';
      shown.packs = row.packs;
    }
    if (shown.line === next) next = next.nextSibling;
    else list.insertBefore(shown.line, next);
  }
}

// A count typed in a ledger row: each valid number is stored at once.
function haveChanged(input) {
  if (input.value === '' || !input.validity.valid) return;
  const code = work.pal[Number(input.closest('tr').dataset.id)][0];
  const { stock } = inventory();
  store({ stock: { ...stock, [code]: Number(input.value) } });
  renderPrepTotals(shortage(), input);
}

// The pack field: each valid number is stored at once and the view follows.
function packChanged() {
  const qty = $('qty');
  if (qty.value === '' || !qty.validity.valid) return;
  if (!store({ pack: Number(qty.value) })) return;
  renderPrepTotals(shortage(), qty);
}

// The shopping list as text for the shop, through the clipboard, or the
// page's copy command where the clipboard is missing or refuses.
async function copyList() {
  const s = shortage();
  const text = shoppingText({
    name: work.name,
    thing: things[work.craft],
    brand: work.brand,
    pack: s.pack,
    u: numbers[work.craft],
    rows: s.rows,
    pal: work.pal,
  });
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    if (!copyCommand(text)) {
      toast('没能复制，请截图保存');
      return;
    }
  }
  toast('清单已复制，去粘贴给店家吧');
}

function copyCommand(text) {
  const focused = document.activeElement;
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  }
  area.remove();
  focused?.focus?.();
  return copied;
}

// ── The board map ───────────────────────────────────────────────────────

const badgeFont = (size) => `650 ${size}px Geist,sans-serif`;
// canvas → what it shows: the latest drawMap call (a redraw waiting for the
// typeface draws only that one), everything else the map is drawn from, the
// cells, and their thumbnail.
const drawn = new WeakMap();

// The grid at most 360 px on its longer side with the boards numbered; with
// `current` (a board index) finished boards are veiled and ticked and the
// current one outlined. A map that would come out the same is not drawn
// again: entering a view or a mark finds it drawn most times. After an edit
// only the thumbnail's cells that changed are drawn again.
export function drawMap(canvas, boards, current = -1) {
  const { w, h, cells } = work;
  const plate = work.spec.plate;
  const s = 360 / Math.max(w, h);
  const font = Math.min(26, 0.42 * plate * s);
  const badges = boards.length >= 2 && font >= 11;
  const ticked = boards.map((b) => current >= 0 && b.total > 0 && complete(b));
  const key = [
    w,
    h,
    plate,
    current,
    badges && document.fonts.check(badgeFont(font)),
    ticked.map(Number).join(''),
    (palette(work.brand) ?? []).map(([, colour]) => colour).join(),
  ].join(' ');
  const width = Math.round(w * s);
  const height = Math.round(h * s);
  const last = drawn.get(canvas);
  const kept = last?.key === key && last.cells.length === cells.length && canvas.width === width && canvas.height === height;
  const box = kept ? changedBox(last.cells, cells, w) : { x: 0, y: 0, across: w, down: h };
  if (!box) return;
  const thumb = last?.thumb ?? document.createElement('canvas');
  mini(thumb, work, kept ? box : undefined);
  const copy = kept ? last.cells : new Int16Array(cells.length);
  copy.set(cells);
  // A redraw still waiting for the typeface draws only while this call is
  // the latest, so it never paints an older map over a newer one.
  const call = [boards, current];
  drawn.set(canvas, { call, key, cells: copy, thumb });
  const g = canvas.getContext('2d');
  if (kept) {
    g.clearRect(0, 0, width, height);
  } else {
    canvas.width = width;
    canvas.height = height;
  }
  mapOver(g, thumb, { boards, current, ticked, font, s, width, height });
  if (boards.length >= 2 && font >= 11 && !document.fonts.check(badgeFont(font))) {
    // Numbers drawn before the typeface arrives stay in the fallback: draw again.
    document.fonts.load(badgeFont(font)).then(() => {
      if (drawn.get(canvas)?.call === call) drawMap(canvas, boards, current);
    }, () => {});
  }
}

// The map onto the cleared canvas of g: the thumbnail stretched, then the
// veils, badges and board lines.
function mapOver(g, thumb, { boards, current, ticked, font, s, width, height }) {
  const { w, h } = work;
  const plate = work.spec.plate;
  g.imageSmoothingEnabled = false;
  g.drawImage(thumb, 0, 0, width, height);
  if (boards.length < 2) return;
  g.font = badgeFont(font);
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  boards.forEach((b, i) => {
    const x = b.x * s;
    const y = b.y * s;
    if (ticked[i]) {
      g.fillStyle = '#b9c8d2b0';
      g.fillRect(x, y, b.cols * s, b.rows * s);
    }
    if (font < 11) return;
    g.fillStyle = '#1b1a17';
    g.beginPath();
    g.roundRect(x + 6, y + 6, 1.5 * font, 1.5 * font, 0.35 * font);
    g.fill();
    g.fillStyle = '#fffefa';
    g.fillText(ticked[i] ? '✓' : String(i + 1), x + 6 + 0.75 * font, y + 7 + 0.75 * font, 1.35 * font);
  });
  g.strokeStyle = '#1b1a17';
  g.lineWidth = font >= 11 ? 2.5 : 1;
  g.setLineDash(font >= 11 ? [8, 6] : []);
  g.beginPath();
  for (let x = plate; x < w; x += plate) {
    g.moveTo(x * s, 0);
    g.lineTo(x * s, height);
  }
  for (let y = plate; y < h; y += plate) {
    g.moveTo(0, y * s);
    g.lineTo(width, y * s);
  }
  g.stroke();
  g.setLineDash([]);
  if (current >= 0) {
    const b = boards[current];
    g.strokeStyle = '#ff6a45';
    g.lineWidth = 7;
    g.strokeRect(b.x * s + 3.5, b.y * s + 3.5, b.cols * s - 7, b.rows * s - 7);
  }
}

// ── The stock dialog ────────────────────────────────────────────────────

function stockDialog() {
  const pal = work.pal;
  if (!pal) return;
  const saved = inventory();
  const owned = { ...saved.stock }; // the working copy; stored only on "保存"
  const brand = stockBrand(work.brand);
  dialog(
    '我的豆子 · ' + brand,
    '<p class="muted">填上家里有的数量，备豆时会自动扣掉。</p>' +
      '<div class="pair">' +
      field('stockPack', '每包颗数', saved.pack, 1, 100000, 1) +
      field('price', '每包多少钱', saved.price, 0, 100000, 0.01) +
      '</div>' +
      '<input id="findCode" type="search" placeholder="搜索色号" aria-label="搜索色号">' +
      '<div id="stockList"></div>' +
      '<button id="stockOK" class="main" type="button">保存</button>',
  );
  const count = (code) => (Number.isFinite(owned[code]) && owned[code] > 0 ? owned[code] : 0);
  const list = () => {
    const wanted = $('findCode').value.trim().toUpperCase();
    const using = new Set(work.counts.map(([id]) => id));
    const shown = [];
    pal.forEach(([code], i) => {
      if (code.toUpperCase().includes(wanted)) shown.push(i);
    });
    const first = (i) => count(pal[i][0]) > 0 || using.has(i);
    const ids = [...shown.filter(first), ...shown.filter((i) => !first(i))];
    fill(
      $('stockList'),
      ids
        .map((i) => {
          const code = esc(pal[i][0]);
          const n = count(pal[i][0]);
          return (
            `<label data-code="${code}"><span>${swatch(i)}</span><input type="number" inputmode="numeric" ` +
            `min="0" max="9999999" step="1" placeholder="0" value="${n || ''}" aria-label="${code} 家里有"></label>`
          );
        })
        .join(''),
    );
    for (const input of $('stockList').querySelectorAll('input')) {
      const code = input.closest('label').dataset.code;
      input.addEventListener('input', () => {
        if (!input.validity.valid) return;
        owned[code] = input.value === '' ? 0 : Number(input.value);
      });
    }
  };
  list();
  $('findCode').addEventListener('input', list);
  $('stockOK').addEventListener('click', () => {
    if (!fits('stockPack', 'price')) return;
    for (const input of $('stockList').querySelectorAll('input')) {
      if (!input.reportValidity()) return;
    }
    const stored = write(stockKey(work.brand), {
      stock: owned,
      pack: Number($('stockPack').value),
      price: Number($('price').value),
    });
    if (!stored) return;
    close();
    if (work.page === 'prep') renderPrep();
  });
}

// ── The board-spec dialog ───────────────────────────────────────────────

function specDialog() {
  const { diameter, pitch, plate } = work.spec;
  dialog(
    '板子和豆子',
    '<div id="presets" class="tabs">' +
      '<button id="mini" type="button">迷你豆 2.6 mm</button><button id="midi" type="button">标准豆 5 mm</button></div>' +
      field('plate', '板子每边几格', plate, 10, 160, 1) +
      '<div id="sizes" class="tabs"><button type="button">29</button><button type="button">50</button>' +
      '<button type="button">52</button></div>' +
      '<details id="measured"><summary>自己量的尺寸</summary>' +
      field('diameter', '豆子直径 · mm', diameter, 1, 10, 0.01) +
      field('pitch', '两根柱子的间距 · mm', pitch, 1, 12, 0.01) +
      '<p class="muted">用直尺量第 1 根到第 11 根柱子的中心距离，再除以 10。</p></details>' +
      '<button id="applySpec" class="main" type="button">就用这个</button>',
  );
  const value = (id) => Number($(id).value);
  const pressed = () => {
    press($('mini'), value('diameter') === 2.6 && value('pitch') === 2.8);
    press($('midi'), value('diameter') === 5 && value('pitch') === 5);
    for (const tab of all('#sizes button')) press(tab, tab.textContent === $('plate').value);
  };
  const preset = (d, p, n) => {
    $('diameter').value = d;
    $('pitch').value = p;
    $('plate').value = n;
    pressed();
  };
  $('mini').addEventListener('click', () => preset(2.6, 2.8, 52));
  $('midi').addEventListener('click', () => preset(5, 5, 29));
  for (const tab of all('#sizes button')) {
    tab.addEventListener('click', () => {
      $('plate').value = Number(tab.textContent);
      pressed();
    });
  }
  for (const id of ['plate', 'diameter', 'pitch']) $(id).addEventListener('input', pressed);
  pressed();
  $('applySpec').addEventListener('click', () => {
    const narrower = value('pitch') < value('diameter');
    if (narrower || !$('diameter').validity.valid || !$('pitch').validity.valid) $('measured').open = true;
    if (!fits('plate', 'diameter', 'pitch')) return;
    if (narrower) {
      toast('柱子间距不能小于豆子直径');
      return;
    }
    const next = { diameter: value('diameter'), pitch: value('pitch'), plate: value('plate') };
    if (next.plate !== work.spec.plate) {
      if (touched() && !confirm('换板子后分块会变，已经拼的进度要重新记。继续吗？')) return;
      // Marks are keyed to boards, which a new plate cuts differently.
      work.zoneDone = {};
      work.finished = new Set();
      work.at = 0;
      work.hue = -1;
    }
    work.spec = next;
    close();
    refresh(false);
    panel.labels();
    board.place();
  });
}

export function wirePrep() {
  lend(prep, { info, drawMap });
  const ahead = whenRested(prepareSome, () => (whole ? 0 : 500), 0);
  view('prep', { show: renderPrep, render: renderPrep, first: ahead, hidden: ahead });
  $('qty').addEventListener('input', packChanged);
  // The rows' fields and buttons, through the ledger: its rows come and go.
  const ledger = $('ledger');
  ledger.addEventListener('focusin', ({ target }) => {
    if (target.matches('input')) target.select();
  });
  ledger.addEventListener('input', ({ target }) => haveChanged(target));
  ledger.addEventListener('click', ({ target }) => {
    const swap = target.closest('.lack button');
    if (swap) editor.swap(Number(swap.closest('tr').dataset.id));
  });
  $('copyList').addEventListener('click', copyList);
  $('stock').addEventListener('click', stockDialog);
  $('spec').addEventListener('click', specDialog);
}
