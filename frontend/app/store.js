// The work store: local storage, the working copy saved on every change, the
// works library, the header's title and save line, and the fourteen adjust
// controls a saved work keeps (ConvertOptions).

import { $, toast, narrow, put, isSwitch } from './ui.js';
import { work } from './work.js';
import { isSample } from './pictures.js';
import { original, shelfOf, refersTo, boardCount, boardIndex, asInventory, stockKey, newId } from '../studio.js';
import { valid, keepsake, registerKits, plain } from '../studio.js';

// The Android web view can defer local-storage writes past the end of the
// process, so there every save also goes to the picture store as a journal.
export const journaled = /android/i.test(navigator.userAgent);

// Working copies this page does not open (one found at start, one another
// tab wrote): kept before the next save writes over them, in the library, or
// in the picture store when the library has no room for them.
const strays = [];

// The working-copy text this tab last wrote or took. A stored copy that
// differs has been written by another tab of the page since.
let known = stored('vemra-working');

// The count and material words by craft, kept beside the crafts.
export { numbers, things } from '../studio.js';

let savedNote = ''; // the save line's text
let revision = 0; // save sequence number: only the latest save's journal result shows

export function read(key, fallback) {
  try {
    return JSON.parse(stored(key)) ?? fallback;
  } catch {
    return fallback;
  }
}

export function write(key, data) {
  return writeText(key, JSON.stringify(data));
}

function writeText(key, text) {
  try {
    localStorage.setItem(key, text);
    return true;
  } catch {
    savedText('空间不足，保存失败');
    toast('本机空间不足，请先删掉几幅旧作品');
    return false;
  }
}

// The Inventory of the current palette's stock brand, read afresh on every
// call; a field that is missing or out of range takes its default.
export function inventory() {
  return asInventory(read(stockKey(work.brand), null));
}

// Stores a user kit and adds it to the palette registry; false (the storage
// messages shown, nothing registered) when it cannot be stored. The store is
// read afresh: another page or a design file may have added kits since.
export function addKit(key, kit) {
  const kept = read('vemra-kits', {});
  const kits = plain(kept) ? kept : {};
  kits[key] = kit;
  if (!write('vemra-kits', kits)) return false;
  palettes[key] = kit;
  return true;
}

// The stored text under a key, null when there is none. The working copy
// and the library are read only once the save waiting for the frame is
// written: it may hold the last edit, or another tab's copy to file.
export function stored(key) {
  if (key === 'vemra-working' || key === 'vemra-library') flush();
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The works library as stored. Every writer of the library starts from this,
// so a library that cannot be read is carried along rather than lost.
export function library() {
  return shelfOf(stored('vemra-library'));
}

// The header's title and save line.
export function heading() {
  let title = work.name;
  let note = savedNote;
  if (narrow.matches && work.page === 'make' && work.cells) {
    // The board drawn: a stored index past the last board names the last.
    const count = boardCount(work.w, work.h, work.spec.plate);
    title = `第 ${boardIndex(work.at, count) + 1} 块，共 ${count} 块`;
    note = $('completed').textContent;
  } else if (narrow.matches && work.page === 'export') {
    title = '导出';
  }
  $('title').textContent = title;
  $('saved').textContent = note;
}

export function savedText(t) {
  savedNote = t;
  heading();
}

// The cells as a plain array, for JSON: a counted loop, since Array.from
// walks a typed array through its iterator, some 5 ms at 500 × 500.
function plainCells(cells) {
  const out = [];
  for (let i = 0; i < cells.length; i++) out.push(cells[i]);
  return out;
}

export function snapshot() {
  return { ...leading(), cells: plainCells(work.cells), ...trailing() };
}

// The record's fields before and after its cells.
function leading() {
  return {
    id: work.wid,
    stage: work.step,
    at: work.at,
    edited: work.dirty,
    zoneDone: work.zoneDone,
    w: work.w,
    h: work.h,
    name: work.name,
    brand: work.brand,
    craft: work.craft,
  };
}

function trailing() {
  return {
    spec: work.spec,
    finished: [...work.finished],
    imageId: work.imageId,
    area: work.area,
    options: optionValues(),
    sample: isSample(work.source) ? 2 : false,
    time: Date.now(),
  };
}

// The JSON of snapshot(), written apart: on a large work, copying the grid
// into an array and serialising that would take a frame of every save. It
// is written as bytes with every character beyond ASCII as a \u escape (the
// same record once parsed), because a text with one such character, a
// Chinese name say, takes local storage five times as long to store.
export function snapshotText() {
  return recordText(capture());
}

// What a save writes, taken as the work stands: the record's fields before
// and after the cells as JSON (both hold fields: w, time), and the cells.
function capture() {
  const head = JSON.stringify(leading());
  const tail = JSON.stringify(trailing());
  return { id: work.wid, head, tail, cells: work.cells.slice(), image: work.imageId };
}

function recordText({ head, tail, cells }) {
  const out = new Uint8Array(6 * (head.length + tail.length) + 7 * cells.length + 16);
  let n = ascii(out, 0, head.slice(0, -1) + ',"cells":[');
  n = cellBytes(out, n, cells);
  n = ascii(out, n, '],' + tail.slice(1));
  return latin.decode(out.subarray(0, n));
}

// The record itself, for the journal, in the field order of snapshot().
function record({ head, tail, cells }) {
  return { ...JSON.parse(head), cells: plainCells(cells), ...JSON.parse(tail) };
}

const latin = new TextDecoder('latin1');
const hex = '0123456789abcdef';

// Writes `text` from `n` on, characters beyond ASCII as \u escapes; returns
// the end.
function ascii(out, n, text) {
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 128) {
      out[n++] = c;
      continue;
    }
    out[n++] = 92;
    out[n++] = 117;
    for (let shift = 12; shift >= 0; shift -= 4) out[n++] = hex.charCodeAt((c >> shift) & 15);
  }
  return n;
}

// Writes the cells from `n` on as `join(',')` would, in about half its time:
// swatch indices are small, the rest rare. Returns the end.
function cellBytes(out, n, cells) {
  for (let i = 0; i < cells.length; i++) {
    let v = cells[i];
    if (i) out[n++] = 44;
    if (v < 0) {
      out[n++] = 45;
      v = -v;
    }
    if (v < 10) {
      out[n++] = 48 + v;
    } else if (v < 100) {
      out[n++] = 48 + ((v / 10) | 0);
      out[n++] = 48 + (v % 10);
    } else if (v < 1000) {
      out[n++] = 48 + ((v / 100) | 0);
      out[n++] = 48 + (((v / 10) | 0) % 10);
      out[n++] = 48 + (v % 10);
    } else {
      for (const digit of String(v)) out[n++] = digit.charCodeAt(0);
    }
  }
  return n;
}

// The picture key of the working copy now in storage, '' for none.
function storedImage() {
  return imageOf(stored('vemra-working'));
}

// The picture key of a working-copy text. The last answer is kept: a save
// learns what the copy it wrote before names without parsing it again.
let pictured = { text: null, id: '' };
function imageOf(text) {
  if (text !== pictured.text) {
    let d = null;
    try {
      d = JSON.parse(text);
    } catch {}
    pictured = { text, id: typeof d?.imageId === 'string' ? d.imageId : '' };
  }
  return pictured.id;
}

// The save taken by the last persist and not yet written, or null.
let due = null;

// Saves the working copy. The record is taken now, as the work stands, and
// written once the next frame is out, so that a press shows its result
// first; later saves before then replace it. Whatever reads the stored copy
// or the library, leaves the page or opens another work writes it first
// (flush). A hidden page shows no frame and writes at once.
export function persist() {
  if (!work.cells || work.borrowed) return;
  const taken = capture();
  // A save that moves the copy to another picture is not merged with the
  // one before: that one's picture may be freed only once it is written.
  if (due && due.image !== taken.image) flush();
  due = taken;
  // The save line says so from the frame on, as it did when the write came first.
  if (journaled) savedText('正在保存…');
  if (document.visibilityState === 'hidden') flush();
  else if (!waiting) afterFrame();
}

// A write is waiting for the next frame.
let waiting = false;

// Writes the save in the first task after the next frame; a page whose
// frames are held back (none come while it is covered) writes it after a
// while anyway.
function afterFrame() {
  waiting = true;
  const run = () => {
    if (!waiting) return;
    waiting = false;
    flush();
  };
  requestAnimationFrame(() => setTimeout(run));
  setTimeout(run, 250);
}

// Writes the save waiting for the frame, if any.
export function flush() {
  if (!due) return;
  const taken = due;
  due = null;
  save(taken);
}

// The page may be left or frozen once hidden: the last save is written then.
// A desktop window being closed tells its page only by beforeunload.
export function wireStore() {
  addEventListener('beforeunload', flush);
  addEventListener('pagehide', flush);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') flush();
  });
}

function save(taken) {
  const other = unseen();
  if (other !== undefined) keepOther(other, taken.id);
  // Only a copy this tab wrote can hand over a picture it no longer needs.
  const before = other === undefined ? imageOf(known) : '';
  // The journal keeps the record itself; local storage needs only its text.
  const d = journaled ? record(taken) : undefined;
  const text = d ? JSON.stringify(d) : recordText(taken);
  const { image } = taken;
  const number = ++revision;
  keepStrays();
  const saved = writeText('vemra-working', text);
  if (saved) {
    // The copy read back: Chromium then hands out this very string again,
    // so the next save's check for another tab's copy costs nothing.
    known = stored('vemra-working') ?? text;
    pictured = { text: known, id: typeof image === 'string' ? image : '' };
    savedText('已自动保存在本机');
  }
  const gone = before !== image ? before : '';
  if (journaled) {
    savedText('正在保存…');
    original('vemra-working', d).then(
      () => {
        if (number === revision) savedText('已自动保存在本机');
        discardImage(gone);
      },
      () => {
        if (number === revision) savedText(saved ? '已保存 · 请正常退出' : '空间不足，保存失败');
      },
    );
  } else if (saved) {
    discardImage(gone);
  }
}

// A working copy that must be kept (keepsake), undefined for none.
export function keepAside(entry) {
  if (entry !== undefined) strays.push(entry);
}

// The work being edited is saved whether or not the strays fit the library:
// a stray the picture store cannot take either stays here for the next save.
function keepStrays() {
  if (strays.length === 0) return;
  const kept = strays.splice(0);
  if (write('vemra-library', [...kept, ...library()])) return;
  for (const entry of kept) {
    original(`vemra-kept-${newId()}`, entry).catch(() => strays.push(entry));
  }
}

// The working copy another tab has saved since this tab last wrote or took
// it; undefined when there is none.
export function unseen() {
  const text = stored('vemra-working');
  return text === known ? undefined : text;
}

// The stored copy `text` is now this tab's own: taken, or nothing new.
export function seen(text) {
  known = text;
}

// The record of a stored copy, or undefined when it is none this page opens.
// Another tab may have saved it with a kit made there since this page started.
export function recordOf(text) {
  let d;
  try {
    d = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (plain(d) && !valid(d)) registerKits(read('vemra-kits', {}));
  return valid(d) ? d : undefined;
}

// Whether a stored copy holds nothing but what this tab last wrote or took:
// each tab saves its own step and time.
export function nothingNew(d) {
  const mine = recordOf(known);
  const bare = (r) => JSON.stringify({ ...r, stage: '', time: 0 });
  return mine !== undefined && mine.id === d.id && bare(mine) === bare(d);
}

// This save of work `id` is about to write over a copy another tab saved:
// whatever that holds that is not kept elsewhere goes to the library first.
// Another work is filed under its own id (its tab files it again when it
// moves on); an edit of this work that this tab never took is filed as a
// copy of its own.
function keepOther(text, id) {
  const d = recordOf(text);
  if (d === undefined) {
    keepAside(keepsake(text));
  } else if (d.id !== id) {
    if (!idle(d)) write('vemra-library', [d, ...library().filter((e) => e?.id !== d.id)]);
  } else if (!nothingNew(d)) {
    keepAside({ ...d, id: newId() });
    toast('另一个窗口同时改了这幅作品，那边的版本另存进了全部作品');
  }
}

// A record that filing passes over: no coloured cell, or the untouched sample.
function idle(d) {
  if (!d.cells.some((c) => c >= 0)) return true;
  const progress = (Array.isArray(d.finished) && d.finished.length > 0) || (plain(d.zoneDone) && Object.values(d.zoneDone).some(Boolean));
  return d.sample === 2 && d.edited === false && !progress;
}

// Deletes a picture once neither the working copy nor any library entry names it.
export function discardImage(id) {
  if (typeof id !== 'string' || id === '' || storedImage() === id) return;
  if (library().some((e) => refersTo(e, id))) return;
  original(id, null).catch(() => {});
}

export function touched() {
  return work.finished.size > 0 || Object.values(work.zoneDone).some(Boolean);
}

export function pristine() {
  return isSample(work.source) && !work.dirty && !touched();
}

export function shelve() {
  flush();
  // A work that never had a grid of its own leaves nothing to file; its
  // picture was stored for it alone.
  if (work.borrowed) {
    discardImage(work.imageId);
    return true;
  }
  if (!work.cells || work.counts.length === 0 || pristine()) return true;
  if (write('vemra-library', [snapshot(), ...library().filter((e) => e?.id !== work.wid)])) return true;
  return confirm('本机空间不够，当前作品存不下。继续会丢掉它，确定继续吗？');
}

// ── The stored adjust controls ──────────────────────────────────────────

// The fourteen stored controls by element id, in the order of ConvertOptions.
const controls = ['difficulty', 'method', 'strength', 'protect', 'maxColors', 'profile', 'bright',
  'contrast', 'dither', 'limit', 'ratio', 'remove', 'clean', 'tolerance'];

// A control's value as the page markup sets it: its default.
function initial(el) {
  if (isSwitch(el)) return el.defaultChecked;
  if (el.tagName === 'SELECT') {
    const chosen = [...el.options].find((o) => o.defaultSelected) ?? el.options[0];
    return chosen ? chosen.value : '';
  }
  return el.defaultValue;
}

// A stored value as the control's value text, when the control can hold it;
// undefined for anything else (a menu value of another version, a number out
// of range, a hand-made file).
function usable(el, value) {
  if (isSwitch(el)) return typeof value === 'boolean' ? value : undefined;
  if (typeof value === 'number' && Number.isFinite(value)) value = String(value);
  if (typeof value !== 'string') return undefined;
  if (el.tagName === 'SELECT') return [...el.options].some((o) => o.value === value) ? value : undefined;
  if (el.type !== 'range' && el.type !== 'number') return value;
  if (el.type === 'number' && value === '') return value;
  const n = Number(value);
  const whole = el.type === 'number' ? Number.isInteger(n) : true;
  return value.trim() !== '' && whole && n >= Number(el.min) && n <= Number(el.max) ? value : undefined;
}

export function optionValues() {
  const options = {};
  for (const id of controls) {
    const el = $(id);
    options[id] = isSwitch(el) ? el.checked : el.value;
  }
  return options;
}

// Writes the controls from stored options. A missing value, or one the
// control cannot hold, gives the control's default: an odd record never
// leaves a menu blank or hands the engine a setting it does not know.
export function useOptions(options) {
  for (const id of controls) {
    const el = $(id);
    put(el, usable(el, options?.[id]) ?? initial(el));
  }
}

// The ConvertSettings of the controls as they stand.
export function settings() {
  return { options: optionValues(), area: work.area, size: $('size').value };
}
