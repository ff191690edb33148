// The works library's side of the bead model: what the home cards and the
// works list say of a work, and the design file that carries a work to
// another device: written from a record, read back under rules of its own (it
// comes from outside, so nothing is taken on trust).

import { craftFor, defaults, kitName, kitValid, newId, offers, olderSpec, plain, specValid, stages, tally, valid } from '../studio.js';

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
