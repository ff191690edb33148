// Works: how a stored work record is judged, read back and carried over from
// earlier versions; what the home cards and the works list say of a work; and
// the design file that carries a work to another device: written from a
// record, read back under rules of its own (it comes from outside, so nothing
// is taken on trust).

import { plain, palette, offers, kitName, kitValid } from './catalogue.js';
import { defaults, specValid, tally } from './boards.js';

export const stages = ['adjust', 'retouch', 'prep', 'make'];

// Earlier versions worked on boards of 29 pegs.
export const olderSpec = { diameter: 2.6, pitch: 2.8, plate: 29 };

export function newId() {
  return Date.now().toString(36) + Math.random().toString(36).slice(2, 8).padEnd(6, '0');
}

// A record opens only when its grid fits its palette exactly; the palette is
// looked up as the registry's own key ("constructor" names none).
export function valid(d) {
  if (!plain(d)) return false;
  const { w, h, cells } = d;
  const pal = palette(d.brand);
  if (!Array.isArray(pal) || !Array.isArray(cells)) return false;
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || w > 500 || h < 1 || h > 500) return false;
  if (cells.length !== w * h) return false;
  for (let i = 0; i < cells.length; i++) {
    const c = cells[i];
    if (!Number.isInteger(c) || c < -1 || c >= pal.length) return false;
  }
  return true;
}

// The craft a palette belongs to, for records that name none.
export function craftOf(brand) {
  if (brand.startsWith('DMC')) return 1;
  if (brand.startsWith('Brick')) return 3;
  return 0;
}

// The craft a stored record opens in: its own when that craft's menu offers
// its palette, else the palette's. The cells keep their colours either way,
// and the palette menu can always show the work's palette.
export function craftFor(d) {
  return offers(d.craft, d.brand) ? d.craft : craftOf(d.brand);
}

// The state a valid record opens with. Only absent fields take defaults, so
// `edited: false`, `at: 0` and `imageId: ""` come back as they were; a field
// of the wrong kind counts as absent, so stored junk never reaches the views.
export function fromRecord(d, makeId = newId) {
  return {
    id: typeof d.id === 'string' && d.id !== '' ? d.id : makeId(),
    stage: stages.includes(d.stage) ? d.stage : 'adjust',
    at: Number.isInteger(d.at) && d.at >= 0 ? d.at : 0,
    edited: typeof d.edited === 'boolean' ? d.edited : true,
    zoneDone: plain(d.zoneDone) ? { ...d.zoneDone } : {},
    w: d.w,
    h: d.h,
    name: typeof d.name === 'string' ? d.name : '',
    brand: d.brand,
    craft: craftFor(d),
    cells: Int16Array.from(d.cells),
    spec: specValid(d.spec) ? { diameter: d.spec.diameter, pitch: d.spec.pitch, plate: d.spec.plate } : { ...olderSpec },
    finished: new Set(Array.isArray(d.finished) ? d.finished.filter(Number.isInteger) : []),
    imageId: typeof d.imageId === 'string' ? d.imageId : '',
    area: Array.isArray(d.area) && d.area.length === 4 && d.area.every(Number.isFinite) ? [...d.area] : [0, 0, 1, 1],
    options: plain(d.options) ? d.options : undefined,
    sample: d.sample === 2 ? 2 : d.sample === true ? true : false,
  };
}

// The same record with a fresh id in first place.
const renamed = (d, makeId) => Object.assign({ id: '' }, d, { id: makeId() });

const hasId = (e) => typeof e.id === 'string' && e.id !== '';

// The library read from its stored text: absent or null is empty; text that is
// no list is kept whole as one entry, so no filing can overwrite it.
export function shelfOf(text) {
  if (text === null) return [];
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    return [text];
  }
  if (list === null) return [];
  return Array.isArray(list) ? list : [text];
}

// Library entries of earlier versions lack ids: the list with an id given to
// each such entry, in the same order, or null when every entry has one.
export function withIds(list, makeId = newId) {
  let changed = false;
  const out = list.map((e) => {
    if (!plain(e) || hasId(e)) return e;
    changed = true;
    return renamed(e, makeId);
  });
  return changed ? out : null;
}

// The library that an earlier version's single work starts, or null. Only
// when no library is stored at all: a stored empty list is a library.
export function draftLibrary(draft, libraryStored, makeId = newId) {
  if (libraryStored || !valid(draft)) return null;
  return [renamed(draft, makeId)];
}

// An earlier version's sample that nobody touched: not worth restoring.
export function untouchedSample(d) {
  if (!plain(d) || d.sample !== true) return false;
  if (d.edited !== false && d.edited !== undefined) return false;
  if (d.finished !== undefined && !(Array.isArray(d.finished) && d.finished.length === 0)) return false;
  return !(plain(d.zoneDone) && Object.values(d.zoneDone).some(Boolean));
}

// On Android the journal copy wins when it is valid and the working copy is
// not, or when it is strictly newer.
export function journalWins(journal, working) {
  if (!valid(journal)) return false;
  return !valid(working) || journal.time > working.time;
}

// The record the page starts from, or null for a fresh sample conversion.
export function startFrom(saved, draft) {
  if (untouchedSample(saved)) return null;
  if (valid(saved)) return saved;
  if (valid(draft)) return draft;
  return null;
}

// What must be kept of a stored working copy that the page will not open, or
// undefined: a record that cannot open (its palette gone, say) goes to the
// library under a fresh id, unreadable text as it is.
export function keepsake(text, makeId = newId) {
  if (text === null) return undefined;
  let d;
  try {
    d = JSON.parse(text);
  } catch {
    return text;
  }
  if (d === null || valid(d) || untouchedSample(d)) return undefined;
  return plain(d) ? renamed(d, makeId) : text;
}

// Whether a library entry may still need the picture `id`. An entry kept as
// text is searched as text.
export function refersTo(entry, id) {
  if (typeof entry === 'string') return entry.includes(id);
  return plain(entry) && entry.imageId === id;
}

export const numbers = ['颗', '针', '针', '块']; // the count word by craft
export const things = ['豆子', '绣线', '毛线', '积木']; // the material word by craft

// A work's progress and next step: total and made beads, the line a card
// shows, its action word and the view it opens at. Records without a spec
// worked on boards of 29.
export function stateOf(d) {
  const plate = specValid(d.spec) ? d.spec.plate : olderSpec.plate;
  const zoneDone = plain(d.zoneDone) ? d.zoneDone : {};
  const finished = Array.isArray(d.finished) ? d.finished : [];
  const { boards, total, made, colors } = tally({ cells: d.cells, w: d.w, h: d.h, plate, zoneDone, finished });
  const unit = numbers[craftFor(d)];
  if (total === 0) return { total, made, text: '还没有画', cta: '接着画', to: 'retouch' };
  if (made === total) return { total, made, text: `${total} ${unit}全部拼好了`, cta: '晒一晒', to: 'export' };
  if (made > 0) {
    const at = boards.findIndex((b) => b.made < b.total);
    return { total, made, text: `第 ${at + 1} 块板，拼了 ${made} ${unit}`, cta: '继续拼', to: 'make' };
  }
  const text = `${total} ${unit}，${colors.size} 种颜色`;
  const next = { prep: ['去备豆', 'prep'], make: ['开始拼', 'make'], retouch: ['接着修', 'retouch'] };
  const [cta, to] = Object.hasOwn(next, d.stage) ? next[d.stage] : ['接着调', 'adjust'];
  return { total, made, text, cta, to };
}

// A record's name; one that is no text counts as no name.
export const nameOf = (d) => (typeof d.name === 'string' ? d.name : '');

// A record's time as the works list shows it, as in 12/19 14:35. A time that
// is no date counts as missing, 0.
export function listedTime(time) {
  const at = new Date(Number.isFinite(time) ? time : 0);
  const date = Number.isNaN(at.getTime()) ? new Date(0) : at;
  return date.toLocaleString('zh-CN', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

// The first n characters of a text, never half of a character outside the
// basic plane.
export const clip = (text, n) => [...text].slice(0, n).join('');

// The name of a copy: the work's own name marked as a copy, unless the user
// typed another.
export function copyName(current, typed) {
  return typed === current ? clip(current, 36) + ' 副本' : typed;
}

// The design file of a work record: the record under the name the user typed,
// without its source picture, then the format and, for a user kit, its
// entries, so the file opens where the kit is unknown.
export function sheetOf(d, name, kit) {
  const sheet = { ...d, name, imageId: '', sample: false, format: 'vemra-sheet' };
  if (d.brand.startsWith('自定 ')) sheet.kit = kit.map(([code, colour]) => [code, colour]);
  return sheet;
}

// The user kit a design file brings, as [key, entries], or null: only under
// a kit name the registry does not know yet, and only entries that pass the
// kit rules (each cut to its code and colour).
export function sheetKit(d) {
  if (!plain(d) || d.kit === undefined || !kitName(d.brand) || Object.hasOwn(palettes, d.brand)) return null;
  if (!kitValid(d.kit)) return null;
  return [d.brand, d.kit.map(([code, colour]) => [code, colour])];
}

const zoneEntry = /^[0-9]+,[0-9]+:[0-9]+$/;

// A design file's craft as a number ("2" as 2), or null when it names none of the four.
const sheetCraft = (craft) => [0, 1, 2, 3].find((n) => craft === n || craft === String(n)) ?? null;

// The work a parsed design file opens as, or null when it is no design file
// this page can open (its kit, if any, registered first). The work always
// gets a new id, counts as edited and has no source picture, crop or
// conversion settings; progress is taken only in the shapes this page writes.
export function fromSheet(d, makeId = newId) {
  if (!valid(d)) return null;
  // No version writes a craft whose menu lacks the palette.
  const craft = sheetCraft(d.craft);
  if (craft === null || !offers(craft, d.brand)) return null;
  const zones = plain(d.zoneDone) ? Object.entries(d.zoneDone) : [];
  const zoneDone = Object.fromEntries(zones.filter(([key, value]) => value === true && zoneEntry.test(key)));
  const s = d.spec ?? {};
  return {
    id: makeId(),
    stage: stages.includes(d.stage) ? d.stage : 'retouch',
    edited: true,
    zoneDone,
    w: d.w,
    h: d.h,
    name: typeof d.name === 'string' && d.name !== '' ? clip(d.name, 40) : '我的图纸',
    brand: d.brand,
    craft,
    cells: d.cells,
    spec: specValid(s) ? { diameter: s.diameter, pitch: s.pitch, plate: s.plate } : { ...defaults },
    finished: Array.isArray(d.finished) ? d.finished.filter(Number.isInteger) : [],
  };
}
