// The adjust panel: live re-conversion, the level cards, the craft and
// palette menus and the palette switch. Workers are blocked, so every
// conversion runs `convert` on the page, where the tests count the calls.
// What the engine makes of a request is the engine tests' business: a request
// whose path this engine build cannot take is answered by the direct path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, holdTime, storedWork, seeded, storedValue } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

// A work put into storage before the page loads, so it opens at start.
function work(fields) {
  const w = fields.w ?? 12;
  const h = fields.h ?? 12;
  const cells = Array.from({ length: w * h }, (_, i) => (i % 5 === 4 ? -1 : i % 7));
  return storedWork({ stage: 'adjust', w, h, name: '测试', cells, ...fields });
}

function setup(record) {
  return `
    window.Worker = function () { throw new Error('no workers in this test'); };
    ${record ? seeded({ 'vemra-working': JSON.stringify(record) }) : ''}`;
}

// A clean work converted from the built-in sample picture.
const picture = (fields) => work({ sample: 2, edited: false, w: 52, h: 52, cells: Array(52 * 52).fill(1), ...fields });

// Opens the page in the adjust view and counts conversions from then on.
async function adjust({ record = picture(), clock = false } = {}) {
  const opened = await web.page({ fragment: '#adjust', init: setup(record) });
  const { tab } = opened;
  await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');
  if (clock) await holdTime(tab);
  await tab.evaluate(() => {
    document.getElementById('more').open = true;
    const real = window.convert;
    window.conversions = [];
    window.convert = (input) => {
      window.conversions.push({ at: Date.now(), input });
      try {
        return real(input);
      } catch {
        return real({ ...input, method: 'raw', anime: false, difficulty: '', dither: '', profile: '' });
      }
    };
  });
  return opened;
}

const conversions = (tab) => tab.evaluate(() => window.conversions.map(({ at }) => at));
const saved = (tab) => storedValue(tab, 'vemra-working');
const menu = (tab, id) =>
  tab.evaluate((id) => {
    const el = document.getElementById(id);
    return { value: el.value, options: [...el.options].map((o) => [o.value, o.textContent]) };
  }, id);
const message = (tab) =>
  tab.evaluate(() => {
    const box = document.getElementById('toast');
    return box.hidden ? null : [box.firstChild?.textContent, box.querySelector('button')?.textContent ?? null];
  });

test('a slider dragged for 2 s converts once, 140 ms after its last move', async () => {
  const { tab, errors } = await adjust({ clock: true });
  const shown = [];
  for (let i = 0; i < 20; i++) {
    await tab.evaluate((v) => {
      const slider = document.getElementById('strength');
      slider.value = String(v);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }, 40 + i);
    shown.push(await tab.evaluate(() => document.getElementById('mergeLevel').textContent));
    await tab.clock.runFor(100);
  }
  assert.deepEqual(shown, Array.from({ length: 20 }, (_, i) => String(40 + i)), 'the value label follows every move');
  assert.deepEqual(await conversions(tab), [], 'nothing converts while the slider moves');
  const last = (await tab.evaluate(() => Date.now())) - 100;
  await tab.clock.runFor(39);
  assert.deepEqual(await conversions(tab), [], 'not before 140 ms have passed');
  await tab.clock.runFor(1);
  await tab.clock.runFor(2000);
  const done = await conversions(tab);
  assert.equal(done.length, 1, 'one conversion for the whole drag');
  assert.ok(done[0] - last >= 140, `converted ${done[0] - last} ms after the last move`);
  assert.equal(await tab.evaluate(() => window.conversions[0].input.strength), 59);
  assert.deepEqual(errors, []);
});

test('a menu change during a drag converts at once instead', async () => {
  const { tab } = await adjust({ clock: true });
  await tab.evaluate(() => {
    const slider = document.getElementById('bright');
    slider.value = '20';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await tab.clock.runFor(50);
  await tab.evaluate(() => {
    const menu = document.getElementById('dither');
    menu.value = 'fs';
    menu.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await tab.clock.runFor(1);
  assert.equal((await conversions(tab)).length, 1);
  await tab.clock.runFor(1000);
  assert.equal((await conversions(tab)).length, 1, 'the scheduled conversion was replaced');
});

test('a colour level card empties the cap and turns pure mapping into cartoon', async () => {
  const { tab, errors } = await adjust();
  await tab.selectOption('#method', 'raw');
  await tab.fill('#maxColors', '12');
  await tab.dispatchEvent('#maxColors', 'change');
  const state = () =>
    tab.evaluate(() => ({
      method: document.getElementById('method').value,
      cap: document.getElementById('maxColors').value,
      difficulty: document.getElementById('difficulty').value,
      pressed: [...document.querySelectorAll('#levels [data-level]')].filter((c) => c.classList.contains('on'))
        .map((c) => c.dataset.level),
      aria: [...document.querySelectorAll('#levels [data-level]')].map((c) => c.getAttribute('aria-pressed')),
      merge: document.getElementById('mergeLevel').textContent,
      strength: document.getElementById('strength').disabled,
      dither: document.getElementById('dither').disabled,
    }));
  assert.deepEqual(await state(), {
    method: 'raw', cap: '12', difficulty: '', pressed: [], aria: ['false', 'false', 'false'], merge: '关闭',
    strength: true, dither: true,
  });
  const before = (await conversions(tab)).length;
  await tab.click('#levels [data-level="easy"]');
  await tab.waitForFunction((n) => window.conversions.length > n, before);
  assert.deepEqual(await state(), {
    method: 'cartoon', cap: '', difficulty: 'easy', pressed: ['easy'], aria: ['true', 'false', 'false'], merge: '30',
    strength: false, dither: true,
  });
  const input = await tab.evaluate(() => window.conversions.at(-1).input);
  assert.equal(input.method, 'cartoon');
  assert.equal(input.maxColors, 10, 'the level sets the cap again');
  assert.deepEqual(errors, []);
});

test('unknown stored values fall back to the defaults and still convert', async () => {
  const record = picture({
    options: { method: 'watercolour', strength: '250', protect: 'yes', maxColors: '2.5', bright: 'x', dither: 'fs',
      ratio: 1.1, remove: true, limit: ['A1'], difficulty: 'hard' },
  });
  const { tab, errors } = await adjust({ record });
  const options = await tab.evaluate(async () => (await import('/app')).optionValues());
  assert.deepEqual(options, {
    difficulty: '', method: 'cartoon', strength: '30', protect: true, maxColors: '', profile: '', bright: '0',
    contrast: '0', dither: 'fs', limit: '', ratio: '1.1', remove: true, clean: false, tolerance: '43',
  });
  await tab.click('#density [data-size="29"]');
  await tab.waitForFunction(() => window.conversions.length === 1);
  assert.equal(await tab.evaluate(() => window.conversions[0].input.method), 'cartoon');
  assert.deepEqual(errors, []);
});

test('the craft menu offers its own palettes', async () => {
  const { tab } = await adjust();
  assert.deepEqual(await menu(tab, 'palette'), {
    value: 'MARD 221 · 通用',
    options: [
      ['MARD 221', 'MARD 221 · 旧版'], ['MARD 291', 'MARD 291'], ['COCO 291', 'COCO 291'], ['漫漫 278', '漫漫 278'],
      ['盼盼 289', '盼盼 289'], ['MARD 221 · 通用', 'MARD 221 · 通用'],
    ],
  });
  const cases = [
    ['1', [['DMC 常用色', 'DMC 常用色']], true],
    ['2', [['DMC 常用色', 'DMC 常用色']], false],
    ['3', [['BrickLink 常用色', 'BrickLink 常用色']], true],
  ];
  for (const [craft, options, ratioHidden] of cases) {
    await tab.selectOption('#craft', craft);
    assert.deepEqual(await menu(tab, 'palette'), { value: options[0][0], options }, `craft ${craft}`);
    assert.equal(await tab.evaluate(() => document.getElementById('ratioBox').hidden), ratioHidden, `craft ${craft}`);
  }
});

test('cross-stitch converts a clean picture work into DMC', async () => {
  const { tab } = await adjust();
  await tab.selectOption('#craft', '1');
  await tab.waitForFunction(() => window.conversions.length === 1);
  const input = await tab.evaluate(() => window.conversions[0].input);
  assert.equal(input.palette.length, 50);
  await tab.waitForFunction(() => JSON.parse(localStorage.getItem('vemra-working')).brand === 'DMC 常用色');
  const record = await saved(tab);
  assert.equal(record.craft, 1);
  assert.equal(record.edited, false);
});

test('switching between the two MARD 221 tables of an edited work keeps cells, marks and stock', async () => {
  const record = work({
    sample: 2, brand: 'MARD 221', edited: true, zoneDone: { '0,0:3': true, '0,0:5': true }, finished: [2],
    options: { limit: 'A1 A2' },
  });
  const { tab, errors } = await adjust({ record });
  assert.equal(await tab.evaluate(() => document.getElementById('paletteNote').hidden), false, 'the older-table note');
  for (const [to, shown] of [['MARD 221 · 通用', 'MARD 221 · 通用'], ['MARD 221', 'MARD 221 · 旧版']]) {
    await tab.selectOption('#palette', to);
    await tab.waitForFunction((to) => JSON.parse(localStorage.getItem('vemra-working')).brand === to, to);
    const now = await saved(tab);
    assert.deepEqual(now.cells, record.cells, to);
    assert.deepEqual(now.zoneDone, record.zoneDone, to);
    assert.deepEqual(now.finished, record.finished, to);
    assert.equal(now.options.limit, '', 'the code limit belonged to the other palette');
    assert.equal(
      await tab.evaluate(async (key) => (await import('/studio')).stockKey(key), to),
      'vemra-stock:MARD 221',
    );
    assert.deepEqual(await message(tab), ['已换成 ' + shown + '，格子位置没变', '撤销']);
  }
  assert.equal(await tab.evaluate(() => document.getElementById('paletteNote').hidden), true);
  assert.deepEqual(await conversions(tab), [], 'an edited work is not converted again');
  assert.deepEqual(errors, []);
});

test('switching the tables of a clean converted work converts it again', async () => {
  const { tab } = await adjust();
  await tab.selectOption('#palette', 'MARD 221');
  await tab.waitForFunction(() => window.conversions.length === 1);
  await tab.waitForFunction(() => JSON.parse(localStorage.getItem('vemra-working')).brand === 'MARD 221');
});

test('a work without a source is mapped by nearest colour as one undo step', async () => {
  const record = work({ zoneDone: { '0,0:1': true }, finished: [3] });
  const { tab, errors } = await adjust({ record });
  assert.equal(await tab.evaluate(() => document.getElementById('adjust').classList.contains('bare')), true);
  const want = await tab.evaluate(
    async (cells) => {
      const { nearest } = await import('/studio');
      const map = nearest(palettes['MARD 221 · 通用'], palettes['DMC 常用色']);
      return cells.map((c) => (c < 0 ? -1 : map[c]));
    },
    record.cells,
  );
  assert.ok(await tab.evaluate(() => document.querySelector('[data-undo]').disabled), 'no undo step yet');
  await tab.selectOption('#craft', '1');
  assert.deepEqual(await message(tab), ['已换成 DMC 常用色，格子位置没变', '撤销']);
  let now = await saved(tab);
  assert.deepEqual([now.brand, now.craft, now.cells], ['DMC 常用色', 1, want]);
  assert.deepEqual([now.zoneDone, now.finished], [{}, []], 'progress cleared');
  assert.deepEqual(await conversions(tab), []);

  await tab.click('#toast button');
  now = await saved(tab);
  assert.deepEqual([now.brand, now.craft, now.cells, now.zoneDone, now.finished],
    [record.brand, 0, record.cells, record.zoneDone, record.finished], 'undo brings all of it back');
  assert.equal(await tab.evaluate(() => document.getElementById('craft').value), '0');
  assert.equal(await tab.evaluate(() => document.getElementById('palette').value), 'MARD 221 · 通用');
  assert.ok(await tab.evaluate(() => document.getElementById('undo').disabled), 'it was one step');
  assert.deepEqual(errors, []);
});

test('a kit saved in the dialog keeps kits that arrived meanwhile and becomes the palette', async () => {
  const record = work({});
  const { tab, errors } = await adjust({ record });
  await tab.click('#sets');
  await tab.fill('#kitCodes', 'a1, b2, zz9');
  await tab.click('#pickKit');
  assert.deepEqual(await message(tab), ['请检查色号是否属于当前色卡', null]);
  await tab.fill('#kitCodes', 'b2 a1 A1');
  await tab.click('#pickKit');
  const rows = await tab.inputValue('#kitData');
  assert.match(rows, /^A1 #[0-9A-F]{6}\nB2 #[0-9A-F]{6}$/);

  await tab.fill('#kitName', '我的!');
  await tab.click('#kitSave');
  assert.deepEqual(await message(tab), ['请使用新的中文、字母或数字名称', null]);
  await tab.fill('#kitName', '小店');
  await tab.fill('#kitData', 'a1 #ffffff\nA1,#000000');
  await tab.click('#kitSave');
  assert.deepEqual(await message(tab), ['请使用唯一色号与六位 HEX，最多 291 色', null]);
  assert.equal(await tab.evaluate(() => localStorage.getItem('vemra-kits')), null, 'nothing stored');

  // A design file's kit, stored since the page loaded.
  await tab.evaluate(() => localStorage.setItem('vemra-kits', JSON.stringify({ '自定 别处': [['X1', '#123456']] })));
  await tab.fill('#kitData', 'a1 #ffffff\nb1，#000000');
  await tab.click('#kitSave');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.deepEqual(await tab.evaluate(() => JSON.parse(localStorage.getItem('vemra-kits'))), {
    '自定 别处': [['X1', '#123456']],
    '自定 小店': [['A1', '#FFFFFF'], ['B1', '#000000']],
  });
  const palette = await menu(tab, 'palette');
  assert.equal(palette.value, '自定 小店');
  assert.deepEqual(palette.options.at(-1), ['自定 小店', '自定 小店']);
  assert.equal((await saved(tab)).brand, '自定 小店', 'the drawn work took the kit');

  await tab.click('#sets');
  await tab.fill('#kitName', ' 小店 ');
  await tab.fill('#kitData', 'C1 #FFFFFF');
  await tab.click('#kitSave');
  assert.deepEqual(await message(tab), ['请使用新的中文、字母或数字名称', null], 'an existing name');
  assert.deepEqual(errors, []);
});

test('size captions, the compare picture and reset', async () => {
  // Beads over columns and rows 11 to 39: 29 cells, 8.1 cm at the default spec.
  const cells = Array.from({ length: 52 * 52 }, (_, i) => (i % 52 >= 11 && i % 52 <= 39 && i >= 52 * 11 && i < 52 * 40 ? 2 : -1));
  const { tab, errors } = await adjust({ record: picture({ cells }) });
  const captions = () => tab.evaluate(() => [...document.querySelectorAll('#density [data-size] em')].map((e) => e.textContent));
  assert.deepEqual(await captions(), ['4.5 × 4.5 cm', '8.1 × 8.1 cm', '12.5 × 12.5 cm']);
  assert.deepEqual(
    await tab.evaluate(() => {
      const raw = document.getElementById('raw');
      return [raw.width, raw.height, raw.getContext('2d').imageSmoothingEnabled];
    }),
    [1248, 1248, false],
    'the sample stays crisp pixel art',
  );

  await tab.evaluate(() => {
    const set = (id, value, event) => {
      const el = document.getElementById(id);
      if (el.type === 'checkbox') el.checked = value;
      else el.value = value;
      el.dispatchEvent(new Event(event, { bubbles: true }));
    };
    set('remove', true, 'change');
    set('clean', true, 'change');
    set('bright', '30', 'input');
    set('method', 'photo', 'change');
    set('maxColors', '8', 'change');
    set('size', '60', 'change');
  });
  assert.equal(await tab.evaluate(() => document.getElementById('toleranceBox').hidden), false);
  await tab.click('#reset');
  const options = await tab.evaluate(async () => (await import('/app')).optionValues());
  assert.deepEqual(options, {
    difficulty: '', method: 'cartoon', strength: '30', protect: true, maxColors: '', profile: '', bright: '0',
    contrast: '0', dither: '', limit: '', ratio: '1', remove: true, clean: false, tolerance: '43',
  });
  assert.deepEqual(await tab.evaluate(() => [document.getElementById('size').value, document.getElementById('bv').textContent]), ['60', '0']);
  assert.deepEqual(errors, []);

  for (const record of [work({ cells: Array(144).fill(-1) }), work({ craft: 1, brand: 'DMC 常用色' })]) {
    const other = await adjust({ record });
    const shown = await other.tab.evaluate(() => [...document.querySelectorAll('#density [data-size] em')].map((e) => e.textContent));
    assert.deepEqual(shown, ['29 格宽', '52 格宽', '80 格宽']);
  }
});

test('the older-table note: its button keeps the old table for the next picture', async () => {
  const { tab, errors } = await adjust({ record: picture({ brand: 'MARD 221' }) });
  const note = () => tab.evaluate(() => document.getElementById('paletteNote').hidden);
  assert.equal(await note(), false);
  await tab.click('#keepClassic');
  assert.equal(await note(), true);
  assert.deepEqual(await message(tab), ['新图也用旧版色表', null]);
  assert.equal(await tab.evaluate(() => document.getElementById('palette').value), 'MARD 221');
  assert.deepEqual(await conversions(tab), []);
  assert.deepEqual(errors, []);
});
