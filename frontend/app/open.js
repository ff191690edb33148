// Opening works: restoring a record as the current work, a fresh work from
// the sample, and the page's start-up with the migrations of earlier data.

import { $, toast } from './ui.js';
import { work } from './work.js';
import { sampleImage, isSample } from './pictures.js';
import { read, write, stored, library, shelve, journaled, keepAside, useOptions, settings } from './store.js';
import { unseen, seen, recordOf, nothingNew, flush } from './store.js';
import { go, opening } from './nav.js';
import { lend, works, editor, tray, refresh, borrowGrid } from './hub.js';
import { frame } from './history.js';
import { labels, sourceChanged, setMode, classicNote, initWorkshop } from './adjust/index.js';
import { generate, stop } from './convert/index.js';
import { resetView } from './board/index.js';
import { stroke } from './editor/pointer.js';
import { valid, fromRecord, newId, defaults, original, keep } from '../studio.js';
import { withIds, draftLibrary, journalWins, startFrom, keepsake } from '../studio.js';

export function openWork(d, to) {
  if (d.id === work.wid) {
    go(to);
    return;
  }
  if (shelve() && restore(d)) go(to);
}

export function restore(d) {
  if (!valid(d)) {
    toast('这份图纸打不开，当前作品没有变');
    return false;
  }
  // The work before is stored as it was left before this one takes its place.
  flush();
  const number = ++work.restoring;
  dropThumb();
  stop();
  work.source = null;
  work.src = null;
  const r = fromRecord(d);
  fill(r);
  work.wid = r.id;
  work.hue = -1;
  work.step = r.stage;
  work.undo = [];
  work.redo = [];
  work.ink = 0;
  work.real = false;
  if (r.sample === 2) work.source = sampleImage();
  controls(r.options);
  editor.choose('Pencil');
  resetView();
  refresh();
  work.ink = work.counts[0]?.[0] ?? 0;
  tray.drawTray();
  tray.updateInk();
  sourceChanged();
  if (work.imageId) reloadPicture(number, work.imageId);
  return true;
}

// The fields a record gives the current work, the id, view and editor aside.
function fill(r) {
  Object.assign(work, { w: r.w, h: r.h, name: r.name, brand: r.brand, craft: r.craft, cells: r.cells });
  work.borrowed = false;
  work.pal = palettes[work.brand];
  work.at = r.at;
  work.dirty = r.edited;
  Object.assign(work, { zoneDone: r.zoneDone, spec: r.spec, finished: r.finished, area: r.area, imageId: r.imageId });
}

// The adjust controls and menus of the current work, as what made its cells.
function controls(options) {
  useOptions(options);
  setMode(work.craft);
  $('palette').value = work.brand;
  classicNote(work.brand === 'MARD 221');
  $('size').value = work.w;
  work.applied = settings();
}

function dropThumb() {
  const thumb = $('thumb');
  if (thumb?.src.startsWith('blob:')) URL.revokeObjectURL(thumb.src);
}

// The stored source picture of a restored work, while that restore is the latest.
function reloadPicture(number, id) {
  const label = work.name;
  const missing = () => {
    if (number === work.restoring) toast('本机找不到原图，图纸不受影响');
  };
  const broken = () => {
    if (number === work.restoring) toast('原图读取失败，图纸不受影响');
  };
  original(id).then((file) => {
    if (number !== work.restoring) return;
    if (file === undefined) {
      missing();
      return;
    }
    // Something is stored, but no picture file: it cannot be decoded.
    if (!(file instanceof Blob)) {
      broken();
      return;
    }
    const url = URL.createObjectURL(file);
    const picture = new Image();
    picture.onload = () => {
      if (number !== work.restoring) {
        URL.revokeObjectURL(url);
        return;
      }
      work.source = picture;
      work.src = label;
      $('thumb').src = url;
      sourceChanged();
    };
    picture.onerror = () => {
      URL.revokeObjectURL(url);
      broken();
    };
    picture.src = url;
  }, missing);
}

export function openSample() {
  if (!shelve()) return;
  work.restoring++;
  borrowGrid();
  work.wid = newId();
  work.imageId = '';
  work.spec = { ...defaults };
  work.source = sampleImage();
  work.src = null;
  work.area = [0, 0, 1, 1];
  useOptions();
  $('size').value = 52;
  setMode(0);
  generate(true);
  sourceChanged();
  go('adjust');
}

// Start-up, once the interface is wired.
export async function startUp() {
  initWorkshop();
  setMode(0);
  labels();
  // Earlier versions: library entries without ids, and a single work kept
  // under "vemra-draft" that starts the library when none is stored.
  const named = withIds(library());
  if (named) write('vemra-library', named);
  const draft = read('vemra-draft', undefined);
  const working = read('vemra-working', undefined);
  const made = draftLibrary(draft, stored('vemra-library') !== null);
  if (made) write('vemra-library', made);
  let saved = working;
  // The header stays usable while the journal copy is awaited; a copy that
  // comes after 2 s is ignored.
  if (journaled) {
    const main = $('main');
    main.inert = true;
    const journal = await Promise.race([
      original('vemra-working').catch(() => undefined),
      new Promise((done) => setTimeout(done, 2000)),
    ]);
    main.inert = false;
    if (journalWins(journal, working)) saved = journal;
  }
  keepAside(keepsake(stored('vemra-working')));
  const from = startFrom(saved, draft);
  if (from && restore(from)) opening();
  else generate(true);
}

// ── Other tabs of the page ──────────────────────────────────────────────

// Another tab has saved this same work: its copy becomes the current work
// before this tab saves again, so neither writes over an edit it has not
// seen. Anything else another tab saved is kept by this tab's next save
// (persist). In the middle of a stroke the stroke's save decides.
function catchUp() {
  if (!work.cells || stroke) return;
  const text = unseen();
  if (text === undefined) return;
  const d = recordOf(text);
  if (d === undefined || d.id !== work.wid) return;
  if (nothingNew(d)) seen(text);
  else take(d, text);
}

// The other tab's copy as the current work, the view and the step kept;
// the state it replaces is one undo step back.
function take(d, text) {
  const r = fromRecord(d);
  stop();
  keep(work.undo, work.redo, frame());
  const resized = r.w !== work.w || r.h !== work.h;
  const recolored = r.brand !== work.brand;
  const pictured = r.imageId !== work.imageId || (r.sample === 2) !== isSample(work.source);
  fill(r);
  const reinked = recolored || work.ink >= work.pal.length;
  if (reinked) work.ink = 0;
  if (pictured) {
    const number = ++work.restoring;
    dropThumb();
    work.source = r.sample === 2 ? sampleImage() : null;
    work.src = null;
    if (work.imageId) reloadPicture(number, work.imageId);
  }
  controls(r.options);
  seen(text);
  if (resized) resetView();
  refresh();
  if (reinked) work.ink = work.counts[0]?.[0] ?? 0;
  tray.drawTray();
  tray.updateInk();
  sourceChanged();
  tell('另一个窗口改了这幅作品，这里已换成最新的');
}

// A tab in the background tells once it is seen again.
let untold = '';
function tell(text) {
  if (document.visibilityState === 'hidden') untold = text;
  else toast(text);
}

export function wireOpen() {
  lend(works, { restore, openWork, openSample });
  window.addEventListener('storage', (event) => {
    if (event.key === 'vemra-working' || event.key === null) catchUp();
  });
  // A frozen or cached page may have missed the events.
  window.addEventListener('pageshow', catchUp);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    catchUp();
    if (untold) toast(untold);
    untold = '';
  });
}
