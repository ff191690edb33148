// The make view (开拼): the pattern built one physical board at a time and,
// on each board, one colour at a time, with the marks kept per board and
// colour (zone keys) and summed into the overall progress. The board being
// built (`at`) and the colour being placed (`hue`) are fields of the work.

import { $, esc, glyph, press, whenRested } from './ui.js';
import { work } from './work.js';
import { bead, fill } from './pictures.js';
import { persist, heading, numbers } from './store.js';
import { view, go } from './nav.js';
import { lend, assembly, prep, board, sheets } from './hub.js';
import { order, unfinished, complete, boardIndex, zoneKey } from '../studio.js';

// Whether colour id is done on a board of the tally.
export const isDone = (b, id) => b.done.has(id);

// What the main button does in the state the panel shows.
let action = () => {};
// The colours, codes and counts the colour list shows, one line a row.
let listed = '';

// A finished or empty board gives way to the next unfinished one after it.
// Gives the tally it went by, which the board chosen does not change.
export function firstBoard() {
  const t = prep.info();
  const { boards } = t;
  work.at = boardIndex(work.at, boards.length);
  if (complete(boards[work.at])) {
    const next = unfinished(boards, work.at);
    if (next >= 0) work.at = next;
  }
  return t;
}

// `t`: the tally of the work as it stands, when the caller has it.
export function renderMake(t) {
  fillMake(t);
  heading();
  board.paint();
}

// The view's panel as renderMake leaves it, the board canvas aside.
function fillMake(t = prep.info()) {
  const { boards } = t;
  work.at = boardIndex(work.at, boards.length);
  const b = boards[work.at];
  const list = order(b, work.pal);
  const u = numbers[work.craft];
  if (!b.used.has(work.hue)) work.hue = list.find(([id]) => !isDone(b, id))?.[0] ?? -1;
  $('makeName').textContent = work.name;
  $('completed').textContent = '总进度 ' + t.made + ' / ' + t.total + ' ' + u;
  $('meter').max = t.total || 1;
  $('meter').value = t.made;
  const index = list.findIndex(([id]) => id === work.hue);
  const next = unfinished(boards, work.at);
  $('now').dataset.state = work.hue >= 0 ? 'color' : 'board';
  const done = $('done');
  done.disabled = false;
  const tick = `<span class="tick">${glyph('Check')}</span>`;
  let step = '';
  if (work.hue >= 0) {
    const n = b.used.get(work.hue);
    const finished = isDone(b, work.hue);
    fill($('nowBead'), bead(work.hue, 'big'));
    $('nowCode').textContent = work.pal[work.hue][0];
    $('nowText').textContent = finished ? '这块板的 ' + n + ' ' + u + '已经拼好' : '在这块板上放 ' + n + ' ' + u;
    step = '第 ' + (index + 1) + ' 色，共 ' + list.length + ' 色';
    done.innerHTML = finished ? glyph('Undo2') + '还没拼好' : glyph('Check') + '这色拼好了';
    action = mark;
  } else if (t.total === 0) {
    $('nowBead').innerHTML = '';
    $('nowCode').textContent = '还是空的';
    $('nowText').textContent = '先去画几格，再回来拼';
    done.textContent = '去修图';
    action = () => go('retouch');
  } else if (next >= 0) {
    $('nowBead').innerHTML = tick;
    $('nowCode').textContent = '第 ' + (work.at + 1) + ' 块' + (b.total ? '拼好了' : '是空的');
    $('nowText').textContent = b.total ? '放了 ' + b.total + ' ' + u + '，喝口水再继续' : '这块不用放';
    done.innerHTML = '拼第 ' + (next + 1) + ' 块' + glyph('ArrowRight');
    action = () => jump(next);
  } else {
    $('nowBead').innerHTML = tick;
    $('nowCode').textContent = '全部拼好了';
    $('nowText').textContent = '一共 ' + t.total + ' ' + u + '，熨平就完成';
    done.textContent = '晒成品效果';
    action = () => {
      sheets.purpose('effect');
      go('export');
    };
  }
  $('nowStep').textContent = step;
  $('prevColor').disabled = index === 0 || !list.length;
  $('zoneTitle').textContent = '第 ' + (work.at + 1) + ' 块板的颜色';
  colourList(b, list, u);
  $('making').querySelector('.boards').hidden = boards.length < 2;
  $('zoneCount').textContent = '共 ' + boards.length + ' 块板';
  $('backZone').disabled = work.at === 0;
  $('forwardZone').disabled = work.at === boards.length - 1;
  prep.drawMap($('zoneMap'), boards, work.at);
}

// While another view is shown, the view is made ahead in idle time once the
// work has rested a moment, as entering it would make it (the colour being
// placed chosen afresh, a finished board left for the next), and laid out
// while hidden; the board being built and the colour placed stay as they
// were until the view is entered.
function prepareMake() {
  if (work.page === 'make' || !work.cells || work.borrowed) return;
  const { at, hue } = work;
  work.hue = -1;
  fillMake(firstBoard());
  board.paintAhead();
  work.at = at;
  work.hue = hue;
  // Asked for the size of something inside, the hidden panel is laid out now.
  $('zoneList').getBoundingClientRect();
}

// The board's colours in order, each with its count and note. A mark
// changes only the notes and pressed states: the rows shown for the same
// colours, codes and counts are kept and only those change, since building
// two hundred rows anew costs the frame its layout.
function colourList(b, list, u) {
  const zone = $('zoneList');
  const rows = list.map(([id, n]) => `${id} ${work.pal[id][0]} ${work.pal[id][1]} ${n} ${u}`).join('\n');
  if (rows !== listed || zone.children.length !== list.length) {
    fill(
      zone,
      list
        .map(
          ([id, n]) =>
            `<button type="button" data-id="${id}">${bead(id)}<b>${esc(work.pal[id][0])}</b><span>${n} ${u}</span></button>`,
        )
        .join(''),
    );
    listed = rows;
  }
  for (const row of zone.children) {
    const id = Number(row.dataset.id);
    const done = isDone(b, id);
    const note = done ? '拼好了' : id === work.hue ? '正在拼' : '';
    if (done) row.className = 'done';
    else row.removeAttribute('class');
    const small = row.querySelector('small');
    if (!note) small?.remove();
    else if (small) small.textContent = note;
    else row.append(Object.assign(document.createElement('small'), { textContent: note }));
    press(row, id === work.hue);
  }
}

// A press on a colour of the list picks it.
function listClick(e) {
  const row = e.target.closest('[data-id]');
  if (row) pickHue(Number(row.dataset.id));
}

export function pickHue(id) {
  work.hue = id;
  renderMake();
}

export function jump(i) {
  work.at = i;
  work.hue = -1;
  renderMake();
  board.resetView();
  persist();
}

// Marks the colour being placed as finished on this board, or takes the
// mark back when it is finished already.
export function mark() {
  const { boards } = prep.info();
  const b = boards[work.at];
  const plate = work.spec.plate;
  const hue = work.hue;
  const key = zoneKey(b.x, b.y, plate, hue);
  if (isDone(b, hue)) {
    if (work.finished.has(hue)) {
      // A mark of an earlier version covers every board: it becomes one
      // mark per board, so the colour stays done everywhere else.
      work.finished.delete(hue);
      for (const other of boards) {
        if (other.used.has(hue)) work.zoneDone[zoneKey(other.x, other.y, plate, hue)] = true;
      }
    }
    delete work.zoneDone[key];
  } else {
    work.zoneDone[key] = true;
    b.done.add(hue);
    const list = order(b, work.pal);
    const from = list.findIndex(([id]) => id === hue);
    let next = -1;
    for (let k = 1; k <= list.length; k++) {
      const [id] = list[(from + k) % list.length];
      if (!isDone(b, id)) {
        next = id;
        break;
      }
    }
    work.hue = next;
  }
  renderMake();
  persist();
}

// The board under a click on the map; the map's edges count as its last
// column and row.
function mapClick(e) {
  const map = $('zoneMap');
  const r = map.getBoundingClientRect();
  if (!r.width || !r.height) return;
  const { w, h } = work;
  const plate = work.spec.plate;
  const across = Math.ceil(w / plate);
  const down = Math.ceil(h / plate);
  const fx = (e.clientX - r.left) / r.width;
  const fy = (e.clientY - r.top) / r.height;
  const column = Math.min(across - 1, Math.max(0, Math.floor((fx * w) / plate)));
  const row = Math.min(down - 1, Math.max(0, Math.floor((fy * h) / plate)));
  jump(row * across + column);
}

export function wireMake() {
  lend(assembly, { pickHue });
  const ahead = whenRested(prepareMake);
  view('make', {
    show() {
      work.hue = -1;
      renderMake(firstBoard());
    },
    render: renderMake,
    first: ahead,
    hidden: ahead,
  });
  $('done').addEventListener('click', () => action());
  $('prevColor').addEventListener('click', () => {
    const list = order(prep.info().boards[work.at], work.pal);
    const index = list.findIndex(([id]) => id === work.hue);
    pickHue(list[index === -1 ? list.length - 1 : index - 1][0]);
  });
  $('backZone').addEventListener('click', () => jump(work.at - 1));
  $('forwardZone').addEventListener('click', () => jump(work.at + 1));
  $('zoneMap').addEventListener('click', mapClick);
  $('zoneList').addEventListener('click', listClick);
}
