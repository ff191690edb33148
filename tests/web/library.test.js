// The works library's pure parts: what a card says of a work, the name of a
// copy, and the design file as written and as read back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const { stateOf, copyName, clip, sheetOf, sheetKit, fromSheet, listedTime, standard221 } = await import('../../frontend/studio.js');
const { palettes } = globalThis;

// A record of w × h cells, all of swatch 0 unless given.
function record(fields = {}) {
  const w = fields.w ?? 4;
  const h = fields.h ?? 2;
  return { stage: 'adjust', w, h, name: '小熊', brand: standard221, craft: 0, cells: Array(w * h).fill(0), ...fields };
}

test('the state of a work: its line, action and view', () => {
  const plate = { diameter: 2.6, pitch: 2.8, plate: 10 };
  // 20 × 10 cells on boards of 10: two boards of 100 beads, colours 0 and 1.
  const two = record({ w: 20, h: 10, spec: plate, cells: Array.from({ length: 200 }, (_, i) => (i % 20 < 10 ? 0 : 1)) });
  const cases = [
    ['nothing drawn', record({ cells: Array(8).fill(-1), stage: 'make' }), ['还没有画', '接着画', 'retouch']],
    ['all made', record({ finished: [0] }), ['8 颗全部拼好了', '晒一晒', 'export']],
    ['1200 beads made', record({ w: 40, h: 30, cells: Array(1200).fill(0), finished: [0] }), ['1200 颗全部拼好了', '晒一晒', 'export']],
    ['first board done', { ...two, zoneDone: { '0,0:0': true } }, ['第 2 块板，拼了 100 颗', '继续拼', 'make']],
    ['second board begun', { ...two, zoneDone: { '1,0:1': true } }, ['第 1 块板，拼了 100 颗', '继续拼', 'make']],
    ['prep', { ...two, stage: 'prep' }, ['200 颗，2 种颜色', '去备豆', 'prep']],
    ['make, nothing in', { ...two, stage: 'make' }, ['200 颗，2 种颜色', '开始拼', 'make']],
    ['retouch', { ...two, stage: 'retouch' }, ['200 颗，2 种颜色', '接着修', 'retouch']],
    ['adjust', two, ['200 颗，2 种颜色', '接着调', 'adjust']],
    ['no stage', { ...two, stage: undefined }, ['200 颗，2 种颜色', '接着调', 'adjust']],
    ['an odd stage', { ...two, stage: 'constructor' }, ['200 颗，2 种颜色', '接着调', 'adjust']],
    ['cross-stitch', record({ craft: 1, brand: 'DMC 常用色', stage: 'prep' }), ['8 针，1 种颜色', '去备豆', 'prep']],
    ['bricks', record({ craft: 3, brand: 'BrickLink 常用色' }), ['8 块，1 种颜色', '接着调', 'adjust']],
    ['no craft: by its palette', record({ craft: undefined, brand: 'DMC 常用色' }), ['8 针，1 种颜色', '接着调', 'adjust']],
    ['a craft that lacks the palette: by its palette', record({ craft: 1 }), ['8 颗，1 种颜色', '接着调', 'adjust']],
  ];
  for (const [name, d, [text, cta, to]] of cases) {
    const state = stateOf(d);
    assert.deepEqual([state.text, state.cta, state.to], [text, cta, to], name);
  }
  const { total, made } = stateOf({ ...two, zoneDone: { '0,0:0': true } });
  assert.deepEqual([total, made], [200, 100]);
});

test('the state reads progress on the plate of the spec, 29 without one, and ignores junk progress', () => {
  // 58 × 1 cells: two boards of 29, one of 52.
  const d = record({ w: 58, h: 1, cells: Array(58).fill(0), zoneDone: { '1,0:0': true } });
  assert.equal(stateOf(d).made, 29);
  assert.equal(stateOf({ ...d, spec: { diameter: 2.6, pitch: 2.8, plate: 52 } }).made, 6);
  assert.equal(stateOf({ ...d, spec: { plate: 12.5 } }).made, 29);
  for (const junk of [{ zoneDone: 'x', finished: 7 }, { zoneDone: null, finished: null }, { zoneDone: [], finished: {} }]) {
    assert.equal(stateOf({ ...d, ...junk }).made, 0, JSON.stringify(junk));
  }
});

test('the works list\'s time: a time that is no date lists as 0', () => {
  const zero = listedTime(0);
  for (const time of [1e20, -8.64e15 - 1, Infinity, NaN, '1700000000000', null, undefined, {}]) {
    assert.equal(listedTime(time), zero, String(time));
  }
  const day = Date.UTC(2025, 11, 19, 6, 35);
  assert.match(listedTime(day), /^12\/\d{1,2} \d{2}:\d{2}$/);
  assert.equal(listedTime(8.64e15), new Date(8.64e15).toLocaleString('zh-CN', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' }));
});

test('a copy is named by the first 36 characters and " 副本" unless another name was typed', () => {
  const forty = '一二三四五六七八九十'.repeat(4);
  assert.equal(copyName(forty, forty), forty.slice(0, 36) + ' 副本');
  assert.equal(copyName('小熊', '小熊'), '小熊 副本');
  assert.equal(copyName(forty, '新名字'), '新名字');
  // A character outside the basic plane is never cut in half.
  assert.equal(clip('😀'.repeat(40), 36), '😀'.repeat(36));
});

test('the design file: the record under the typed name, no picture, the format, a user kit as kit', () => {
  const d = {
    id: 'x1', stage: 'make', at: 2, edited: false, zoneDone: { '0,0:0': true }, w: 2, h: 1, name: '小熊', brand: standard221,
    craft: 0, cells: [0, -1], spec: { diameter: 2.6, pitch: 2.8, plate: 52 }, finished: [], imageId: '17-0.5',
    area: [0.1, 0, 0.9, 1], options: { method: 'photo' }, sample: 2, time: 5,
  };
  const sheet = sheetOf(d, '送给妈妈', palettes[standard221]);
  assert.deepEqual(Object.keys(sheet), [...Object.keys(d), 'format']);
  assert.equal(sheet.name, '送给妈妈');
  assert.equal(sheet.imageId, '');
  assert.equal(sheet.sample, false);
  assert.equal(sheet.format, 'vemra-sheet');
  assert.equal(d.name, '小熊', 'the record itself is left alone');
  const kit = [['A1', '#FAF5CD', 'extra'], ['B2', '#000000']];
  const own = sheetOf({ ...d, brand: '自定 我的' }, '小熊', kit);
  assert.deepEqual(Object.keys(own).slice(-2), ['format', 'kit']);
  assert.deepEqual(own.kit, [['A1', '#FAF5CD'], ['B2', '#000000']]);
});

test('a design file is read under its own rules', () => {
  const id = () => 'new';
  const base = record({ w: 2, h: 2, cells: [0, 1, -1, 2] });
  const read = (fields) => fromSheet({ ...base, ...fields }, id);
  const refused = [
    ['craft 4', { craft: 4 }],
    ['craft -1', { craft: -1 }],
    ['craft 1.5', { craft: 1.5 }],
    ['craft null', { craft: null }],
    ['craft missing', { craft: undefined }],
    ['craft "4"', { craft: '4' }],
    ['craft " 2"', { craft: ' 2' }],
    ['craft true', { craft: true }],
    ['cross-stitch on a bead palette', { craft: 1 }],
    ['bricks on a bead palette', { craft: '3' }],
    ['beads on DMC', { craft: 0, brand: 'DMC 常用色' }],
    ['brand constructor', { brand: 'constructor' }],
    ['brand __proto__', { brand: '__proto__' }],
    ['an unknown brand', { brand: '自定 不存在' }],
    ['one cell short', { cells: [0, 1, -1] }],
    ['a cell past the palette', { cells: [0, 1, -1, 221] }],
    ['a cell of -2', { cells: [0, 1, -2, 0] }],
    ['a cell of 0.5', { cells: [0, 1, 0.5, 0] }],
    ['a cell as text', { cells: [0, 1, '1', 0] }],
    ['width 501', { w: 501, cells: Array(1002).fill(0) }],
    ['height 0', { h: 0, cells: [] }],
    ['width as text', { w: '2' }],
  ];
  for (const [name, fields] of refused) assert.equal(read(fields), null, name);
  for (const junk of [null, [], 7, 'text', true]) assert.equal(fromSheet(junk, id), null, JSON.stringify(junk));

  assert.deepEqual(read({ craft: '2', brand: 'DMC 常用色' }), {
    id: 'new', stage: 'adjust', edited: true, zoneDone: {}, w: 2, h: 2, name: '小熊', brand: 'DMC 常用色', craft: 2,
    cells: [0, 1, -1, 2], spec: { diameter: 2.6, pitch: 2.8, plate: 52 }, finished: [],
  });
  const cases = [
    ['craft "0"', { craft: '0' }, 'craft', 0],
    ['craft 3 on BrickLink', { craft: 3, brand: 'BrickLink 常用色' }, 'craft', 3],
    ['stage kept', { stage: 'prep' }, 'stage', 'prep'],
    ['stage unknown', { stage: 'export' }, 'stage', 'retouch'],
    ['stage missing', { stage: undefined }, 'stage', 'retouch'],
    ['edited false', { edited: false }, 'edited', true],
    ['name cut to 40', { name: '字'.repeat(41) }, 'name', '字'.repeat(40)],
    ['name empty', { name: '' }, 'name', '我的图纸'],
    ['name missing', { name: undefined }, 'name', '我的图纸'],
    ['name a number', { name: 7 }, 'name', '我的图纸'],
    ['name with markup', { name: '<img src=x onerror=alert(1)>' }, 'name', '<img src=x onerror=alert(1)>'],
    ['plate 12.5', { spec: { diameter: 2.6, pitch: 2.8, plate: 12.5 } }, 'spec', { diameter: 2.6, pitch: 2.8, plate: 52 }],
    ['pitch 0', { spec: { diameter: 2.6, pitch: 0, plate: 29 } }, 'spec', { diameter: 2.6, pitch: 2.8, plate: 52 }],
    ['pitch 2, diameter 5 kept', { spec: { diameter: 5, pitch: 2, plate: 29, extra: 1 } }, 'spec', { diameter: 5, pitch: 2, plate: 29 }],
    ['spec as text', { spec: '2.6' }, 'spec', { diameter: 2.6, pitch: 2.8, plate: 52 }],
    ['spec null', { spec: null }, 'spec', { diameter: 2.6, pitch: 2.8, plate: 52 }],
    ['finished whole numbers', { finished: [1, 2.5, '3', 4, null] }, 'finished', [1, 4]],
    ['finished not a list', { finished: { 0: 1 } }, 'finished', []],
    [
      'zoneDone: exact keys with true only',
      { zoneDone: { '1,0:3': true, '1,0': true, '0,0:1': 1, '0,1:2': 'true', ' 0,0:1': true, '0,0:1a': true, '10,22:150': true } },
      'zoneDone',
      { '1,0:3': true, '10,22:150': true },
    ],
    ['zoneDone a list', { zoneDone: [true] }, 'zoneDone', {}],
    ['zoneDone full-width digits', { zoneDone: { '１,0:3': true } }, 'zoneDone', {}],
  ];
  for (const [name, fields, key, value] of cases) assert.deepEqual(read(fields)?.[key], value, name);
  // Nothing of the file's own bookkeeping comes along.
  const opened = read({ id: 'old', at: 3, imageId: 'p', area: [0, 0, 0.5, 0.5], options: {}, sample: 2, kit: [] });
  assert.equal(opened.id, 'new');
  for (const key of ['at', 'imageId', 'area', 'options', 'sample', 'kit', 'format', 'time']) assert.ok(!(key in opened), key);
});

test('a design file brings its kit only under a new kit name, with entries that pass the kit rules', () => {
  const kit = [['A1', '#FAF5CD'], ['B2', '#000000', 'extra']];
  const cases = [
    ['a new kit', { brand: '自定 朋友的', kit }, ['自定 朋友的', [['A1', '#FAF5CD'], ['B2', '#000000']]]],
    ['no kit', { brand: '自定 朋友的' }, null],
    ['a built-in name', { brand: 'MARD 291', kit }, null],
    ['a name outside the kit rules', { brand: '自定 <b>', kit }, null],
    ['a name without the prefix', { brand: '朋友的', kit }, null],
    ['lower-case codes', { brand: '自定 朋友的', kit: [['a1', '#FAF5CD']] }, null],
    ['an empty kit', { brand: '自定 朋友的', kit: [] }, null],
    ['a kit of 292', { brand: '自定 朋友的', kit: Array.from({ length: 292 }, (_, i) => [`C${i}`, '#000000']) }, null],
    ['not a list', { brand: '自定 朋友的', kit: { A1: '#FAF5CD' } }, null],
  ];
  for (const [name, d, want] of cases) assert.deepEqual(sheetKit(d), want, name);
  palettes['自定 已有'] = [['X1', '#123456']];
  try {
    assert.equal(sheetKit({ brand: '自定 已有', kit }), null, 'a kit the registry has keeps its own palette');
  } finally {
    delete palettes['自定 已有'];
  }
  for (const junk of [null, [], 'x']) assert.equal(sheetKit(junk), null);
});
