// The work store's rules on stored records: validity, the defaults a record
// opens with, and the migrations of earlier versions' data at start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const {
  valid, fromRecord, shelfOf, withIds, draftLibrary, untouchedSample, journalWins, startFrom, keepsake,
  refersTo, newId,
} = await import('../../frontend/studio.js');

// DMC 常用色 has 50 colours: swatch indices 0 to 49.
const grid = (over = {}) => ({ brand: 'DMC 常用色', w: 2, h: 2, cells: [0, 1, 49, -1], ...over });
let counter = 0;
const ids = () => `id${++counter}`;

test('valid accepts exactly the records whose grid fits their palette', () => {
  const cases = [
    ['a 2 × 2 grid', grid(), true],
    ['the largest grid', grid({ w: 500, h: 500, cells: new Array(250000).fill(-1) }), true],
    ['w 501', grid({ w: 501, h: 1, cells: new Array(501).fill(0) }), false],
    ['h 0', grid({ w: 2, h: 0, cells: [] }), false],
    ['a width of 2.5', grid({ w: 2.5, h: 2, cells: [0, 0, 0, 0, 0] }), false],
    ['a width as text', grid({ w: '2' }), false],
    ['cells one short', grid({ cells: [0, 1, 2] }), false],
    ['a cell of -2', grid({ cells: [0, 1, -2, 0] }), false],
    ['a cell equal to the palette length', grid({ cells: [0, 1, 50, 0] }), false],
    ['a fractional cell', grid({ cells: [0, 1, 0.5, 0] }), false],
    ['a cell as text', grid({ cells: [0, '1', 0, 0] }), false],
    ['cells not a list', grid({ cells: { length: 4 } }), false],
    ['brand "constructor"', grid({ brand: 'constructor' }), false],
    ['brand "toString"', grid({ brand: 'toString' }), false],
    ['brand "__proto__"', grid({ brand: '__proto__' }), false],
    ['an unknown brand', grid({ brand: 'DMC' }), false],
    ['a brand in a list', grid({ brand: ['P'] }), false],
    ['nothing', undefined, false],
    ['null', null, false],
    ['a list', [grid()], false],
    ['text', 'P', false],
  ];
  for (const [what, d, expected] of cases) assert.equal(valid(d), expected, what);
});

test('a record opens with defaults only for what it lacks', () => {
  const bare = fromRecord(grid(), ids);
  assert.deepEqual(
    { ...bare, cells: [...bare.cells], finished: [...bare.finished], id: bare.id.startsWith('id') },
    {
      id: true, stage: 'adjust', at: 0, edited: true, zoneDone: {}, w: 2, h: 2, name: '', brand: 'DMC 常用色',
      craft: 1, cells: [0, 1, 49, -1], spec: { diameter: 2.6, pitch: 2.8, plate: 29 }, finished: [], imageId: '',
      area: [0, 0, 1, 1], options: undefined, sample: false,
    },
  );
  assert.ok(bare.cells instanceof Int16Array);

  const kept = fromRecord(grid({
    id: 'k1', stage: 'make', at: 3, edited: false, zoneDone: { '0,0:1': true }, name: '', craft: 2,
    spec: { diameter: 5, pitch: 5, plate: 10 }, finished: [1], imageId: '', area: [0.1, 0, 0.5, 1],
    options: { method: 'photo' }, sample: 2,
  }), ids);
  assert.equal(kept.id, 'k1');
  assert.equal(kept.stage, 'make');
  assert.equal(kept.at, 3);
  assert.equal(kept.edited, false);
  assert.deepEqual(kept.zoneDone, { '0,0:1': true });
  assert.equal(kept.craft, 2);
  assert.deepEqual(kept.spec, { diameter: 5, pitch: 5, plate: 10 });
  assert.deepEqual([...kept.finished], [1]);
  assert.equal(kept.imageId, '');
  assert.deepEqual(kept.area, [0.1, 0, 0.5, 1]);
  assert.deepEqual(kept.options, { method: 'photo' });
  assert.equal(kept.sample, 2);
  assert.equal(fromRecord(grid({ sample: true })).sample, true);
});

test('stored junk in the fields that validity leaves alone opens as their defaults', () => {
  const junk = fromRecord(grid({
    brand: 'MARD 291', id: '', stage: 'cook', at: -1, edited: 'no', zoneDone: [1], name: 7, craft: 4,
    spec: { diameter: 2.6, pitch: 2.8, plate: 0 }, finished: 'abc', imageId: 5, area: [0, 0, 1], options: 'x',
  }), () => 'fresh');
  assert.equal(junk.id, 'fresh');
  assert.equal(junk.stage, 'adjust');
  assert.equal(junk.at, 0);
  assert.equal(junk.edited, true);
  assert.deepEqual(junk.zoneDone, {});
  assert.equal(junk.name, '');
  assert.equal(junk.craft, 0);
  assert.equal(junk.spec.plate, 29);
  assert.deepEqual([...junk.finished], []);
  assert.equal(junk.imageId, '');
  assert.deepEqual(junk.area, [0, 0, 1, 1]);
  assert.equal(junk.options, undefined);
  // Without a craft, a record takes the craft its palette belongs to.
  assert.equal(fromRecord(grid()).craft, 1);
  assert.equal(fromRecord(grid({ brand: 'BrickLink 常用色' })).craft, 3);
});

test('a record opens in its own craft only when that craft offers its palette, else in the palette\'s', () => {
  const cases = [
    ['beads on a bead palette', 'MARD 291', 0, 0],
    ['crochet on DMC', 'DMC 常用色', 2, 2],
    ['bricks on BrickLink', 'BrickLink 常用色', 3, 3],
    ['beads on a user kit', '自定 小', 0, 0],
    ['cross-stitch on a bead palette', 'MARD 221 · 通用', 1, 0],
    ['bricks on a user kit', '自定 小', 3, 0],
    ['beads on DMC', 'DMC 常用色', 0, 1],
    ['crochet on BrickLink', 'BrickLink 常用色', 2, 3],
    ['craft "1" on DMC', 'DMC 常用色', '1', 1],
  ];
  globalThis.palettes['自定 小'] = [['A1', '#000000'], ['A2', '#FFFFFF']];
  try {
    for (const [name, brand, craft, opens] of cases) {
      assert.equal(fromRecord(grid({ brand, craft, cells: [0, 1, -1, 0] })).craft, opens, name);
    }
  } finally {
    delete globalThis.palettes['自定 小'];
  }
});

test('newId is the time in base 36 and six base-36 digits', () => {
  const id = newId();
  assert.match(id, /^[0-9a-z]+$/);
  assert.ok(Math.abs(parseInt(id.slice(0, -6), 36) - Date.now()) < 1000);
  assert.notEqual(newId(), newId());
});

test('the stored library text: absent is empty, unreadable is kept whole', () => {
  assert.deepEqual(shelfOf(null), []);
  assert.deepEqual(shelfOf('null'), []);
  assert.deepEqual(shelfOf('[]'), []);
  assert.deepEqual(shelfOf('[{"id":"a"}]'), [{ id: 'a' }]);
  assert.deepEqual(shelfOf('[{"id":'), ['[{"id":']);
  assert.deepEqual(shelfOf('{"id":"a"}'), ['{"id":"a"}']);
});

test('library entries without an id get one and keep their order', () => {
  const list = [{ id: 'a', w: 1 }, { w: 2 }, { id: '', w: 3, name: 'x' }, 'kept text', { id: 'b' }];
  let n = 0;
  const out = withIds(list, () => `n${++n}`);
  assert.deepEqual(out, [{ id: 'a', w: 1 }, { id: 'n1', w: 2 }, { id: 'n2', w: 3, name: 'x' }, 'kept text', { id: 'b' }]);
  assert.deepEqual(Object.keys(out[1]), ['id', 'w']);
  assert.equal(withIds([{ id: 'a' }, 'text']), null);
  assert.equal(withIds([]), null);
});

test('the earlier single work starts the library only when none is stored', () => {
  const draft = grid({ name: 'old' });
  const made = draftLibrary(draft, false, () => 'd1');
  assert.deepEqual(made, [{ id: 'd1', ...draft }]);
  assert.deepEqual(Object.keys(made[0])[0], 'id');
  assert.equal(draftLibrary(draft, true), null, 'a stored [] is a library');
  assert.equal(draftLibrary(grid({ w: 3 }), false), null, 'an invalid draft');
  assert.equal(draftLibrary(undefined, false), null, 'no draft');
  assert.equal(draftLibrary({ ...draft, id: 'own' }, false, () => 'd2')[0].id, 'd2');
});

test('an earlier untouched sample is recognised', () => {
  const cases = [
    [{ sample: true }, true],
    [{ sample: true, edited: false, finished: [], zoneDone: { '0,0:1': false } }, true],
    [{ sample: true, edited: true }, false],
    [{ sample: true, finished: [3] }, false],
    [{ sample: true, zoneDone: { '0,0:1': true } }, false],
    [{ sample: 2 }, false],
    [{ sample: false }, false],
    [null, false],
  ];
  for (const [d, expected] of cases) assert.equal(untouchedSample(d), expected, JSON.stringify(d));
});

test('start: the record to restore, or null for a fresh sample', () => {
  const saved = grid({ id: 's' });
  const draft = grid({ id: 'd' });
  assert.equal(startFrom(saved, draft), saved);
  assert.equal(startFrom(grid({ w: 9 }), draft), draft);
  assert.equal(startFrom(undefined, draft), draft);
  assert.equal(startFrom(grid({ sample: true }), draft), null, 'an untouched earlier sample');
  assert.equal(startFrom(undefined, undefined), null);
  assert.equal(startFrom(grid({ brand: 'toString' }), grid({ w: 0 })), null);
});

test('Android: the journal copy wins only when strictly newer or the working copy is invalid', () => {
  const at = (time, over) => grid({ time, ...over });
  const cases = [
    ['same time', at(5), at(5), false],
    ['journal newer', at(6), at(5), true],
    ['journal older', at(4), at(5), false],
    ['working invalid', at(1), at(9, { w: 7 }), true],
    ['no working copy', at(1), undefined, true],
    ['journal invalid', at(9, { brand: 'R' }), at(1), false],
    ['no journal', undefined, at(1), false],
  ];
  for (const [what, journal, working, expected] of cases) {
    assert.equal(journalWins(journal, working), expected, what);
  }
});

test('a working copy the page will not open is kept for the library', () => {
  const broken = JSON.stringify(grid({ id: 'w1', brand: '自定 gone' }));
  assert.deepEqual(keepsake(broken, () => 'k1'), { ...JSON.parse(broken), id: 'k1' });
  assert.equal(keepsake('{"w":'), '{"w":');
  assert.equal(keepsake('[1,2]'), '[1,2]');
  for (const text of [null, 'null', JSON.stringify(grid()), JSON.stringify({ sample: true })]) {
    assert.equal(keepsake(text), undefined, text);
  }
});

test('a picture is still needed by an entry that names it, or by kept text that mentions it', () => {
  assert.equal(refersTo({ imageId: 'p1' }, 'p1'), true);
  assert.equal(refersTo({ imageId: 'p2' }, 'p1'), false);
  assert.equal(refersTo('{"imageId":"p1"', 'p1'), true);
  assert.equal(refersTo('{"imageId":"p2"', 'p1'), false);
  assert.equal(refersTo(null, 'p1'), false);
});
