// The prep view on a small stored work: the ledger's per-keystroke stock
// writes, the pack field, the bill and the copied shopping list, the stock
// dialog and the board-spec dialog, and that what keystrokes and edits
// change in place leaves the view as a fresh rendering draws it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue, heldIdle, runIdle, fillCells, goTo } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

// 20 × 10 cells on plates of 10 (two boards) on "MARD 221 · 通用": 130 of
// A1 (swatch 0), then 40 of B7 (swatch 32), the rest empty.
const cells = Array.from({ length: 200 }, (_, i) => (i < 130 ? 0 : i < 170 ? 32 : -1));
const fixture = (fields) =>
  storedWork({ stage: 'prep', w: 20, h: 10, cells, name: '小样', spec: { diameter: 2.6, pitch: 2.8, plate: 10 }, ...fields });
const stockKey = 'vemra-stock:MARD 221';

async function open({ record = fixture(), stock, fragment = '#prep', init = '' } = {}) {
  const values = { 'vemra-working': JSON.stringify(record) };
  if (stock) values[stockKey] = JSON.stringify(stock);
  const opened = await web.page({ fragment, init: seeded(values) + init });
  await opened.tab.waitForFunction((f) => document.body.dataset.stage === (f.slice(1) || 'home'), fragment);
  return opened;
}

const read = storedValue;

// The view's words, row by row.
const view = (tab) =>
  tab.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      title: text('lackTitle'),
      lack: [...document.querySelectorAll('#ledger tbody tr')].map((r) => r.querySelector('.lack').textContent),
      buy: [...document.querySelectorAll('#buyList > div')].map((d) => d.textContent),
      list: text('buyList'),
      bill: document.getElementById('bill').hidden ? null : text('bill'),
      copy: !document.getElementById('copyList').hidden,
      clear: document.getElementById('shopping').classList.contains('clear'),
      begin: text('begin'),
      focus: document.activeElement.getAttribute('aria-label') ?? document.activeElement.id,
    };
  });

const field = (code) => `#ledger input[aria-label="${code} 家里有"]`;

// The prep view as a list of lines: every element with its attributes (the
// value attribute aside: a field's value is what it shows; an empty class is
// none), every text, the fields' values but the one being typed in, the
// map's pixels.
const shot = (page, typing) =>
  page.evaluate(async (typing) => {
    await document.fonts.ready;
    await new Promise((done) => setTimeout(done));
    const skip = typing && document.querySelector(typing);
    const lines = [];
    const walk = (node, depth) => {
      if (node.nodeType === Node.TEXT_NODE) lines.push(`${depth}"${node.nodeValue}"`);
      if (node.nodeType !== Node.ELEMENT_NODE) return;
      const attributes = [...node.attributes]
        .filter((a) => a.name !== 'value' && !(a.name === 'class' && !a.value))
        .map((a) => `${a.name}=${a.value}`);
      let line = `${depth}<${node.localName} ${attributes.sort().join(' ')}>`;
      if (node.localName === 'input' && node !== skip) line += ` value ${node.value}`;
      if (node.localName === 'canvas') line += ` ${node.width} × ${node.height} ${node.toDataURL()}`;
      lines.push(line);
      for (const child of node.childNodes) walk(child, depth + ' ');
    };
    walk(document.getElementById('prep'), '');
    return lines;
  }, typing);

// The same view as a fresh rendering draws it: a page of its own given the
// stored work and stock of `tab`; that page's errors go to `errors`.
async function fresh(tab, typing, errors) {
  const kept = await tab.evaluate(() =>
    Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('vemra-')).map((k) => [k, localStorage.getItem(k)])),
  );
  const other = await open({ record: JSON.parse(kept['vemra-working']), stock: kept[stockKey] && JSON.parse(kept[stockKey]) });
  await other.tab.waitForFunction(() => document.getElementById('specMain').textContent !== '');
  const lines = await shot(other.tab, typing);
  errors.push(...other.errors);
  await other.context.close();
  return lines;
}

const edit = fillCells;

// Every cell set anew through the app, in one undo step.
const setCells = (tab, cells) =>
  tab.evaluate(async (cells) => {
    const { work, checkpoint, refresh } = await import('/app');
    checkpoint();
    work.cells.set(cells);
    refresh(true, true);
  }, cells);

test('the ledger stores every keystroke and keeps its focus; the pack field; a stock without a pack', async () => {
  // An earlier writer left the stock without pack and price.
  const { tab, errors } = await open({ stock: { stock: { A1: 40 } } });
  let v = await view(tab);
  assert.equal(await tab.inputValue('#qty'), '100');
  assert.equal(v.title, '还差 2 种颜色');
  assert.deepEqual(v.lack, ['差 90 颗，买 1 包换相近色', '差 40 颗，买 1 包换相近色']);
  assert.deepEqual(v.buy, ['MARD A11 包', 'MARD B71 包']);
  assert.equal(v.bill, null, 'price 0 hides the bill');
  assert.equal(v.begin, '先不买，直接开拼');

  const cases = [
    ['30', 30, '差 100 颗，买 1 包换相近色'],
    ['29', 29, '差 101 颗，买 2 包换相近色'],
    ['', 29, '差 101 颗，买 2 包换相近色'],
    ['1.5', 1, '差 129 颗，买 2 包换相近色'], // "1" is stored, "1." and "1.5" are not
    ['0', 0, '差 130 颗，买 2 包换相近色'],
  ];
  await tab.click(field('A1'));
  for (const [typed, stored, lack] of cases) {
    await tab.keyboard.press('Control+A');
    await tab.keyboard.press('Backspace');
    if (typed) await tab.keyboard.type(typed);
    v = await view(tab);
    assert.equal((await read(tab, stockKey)).stock.A1, stored, `typed ${typed}`);
    assert.equal(v.lack[0], lack, `typed ${typed}`);
    assert.equal(v.focus, 'A1 家里有', 'the focus stays in the row');
  }
  // Each keystroke is a write: "13" is stored before "130".
  await tab.keyboard.press('Control+A');
  await tab.keyboard.type('13');
  assert.equal((await read(tab, stockKey)).stock.A1, 13);
  await tab.keyboard.type('0');
  // Focus selects the field's text, so typing replaces the 0.
  await tab.click(field('B7'));
  await tab.keyboard.type('41');
  assert.equal(await tab.inputValue(field('B7')), '41');
  v = await view(tab);
  assert.equal(v.title, '豆子都齐了');
  assert.deepEqual(v.lack, ['够用', '够用']);
  assert.equal(v.list, '什么都不用买，可以直接开拼。');
  assert.equal(v.copy, false);
  assert.equal(v.clear, true);
  assert.equal(v.begin, '豆子齐了，开拼');
  assert.deepEqual(await read(tab, stockKey), { stock: { A1: 130, B7: 41 }, pack: 100, price: 0 }, 'the whole record is written');

  // The pack field renders the view again and keeps its focus.
  await tab.fill(field('A1'), '0');
  await tab.click('#qty');
  await tab.keyboard.press('Control+A');
  await tab.keyboard.type('50');
  v = await view(tab);
  assert.equal((await read(tab, stockKey)).pack, 50);
  assert.deepEqual(v.lack, ['差 130 颗，买 3 包换相近色', '够用']);
  assert.equal(v.focus, 'qty');
  await tab.keyboard.press('Backspace');
  await tab.keyboard.press('Backspace');
  assert.equal((await read(tab, stockKey)).pack, 5, 'an emptied pack field stores nothing');

  // The board plan.
  assert.equal(await tab.textContent('#specMain'), '2 块 10 格板');
  assert.equal(await tab.textContent('#specSize'), '成品 5.6 × 2.5 cm');
  assert.equal(await tab.textContent('#specBead'), '豆子直径 2.6 mm');
  assert.deepEqual(errors, []);

  const empty = await open({ record: fixture({ cells: Array(200).fill(-1) }) });
  assert.equal(await empty.tab.textContent('#ledger'), '还没有用到颜色。先去「修图」画几格。');
  assert.equal(await empty.tab.textContent('#lackTitle'), '先画点什么吧');
  assert.equal(await empty.tab.isDisabled('#begin'), true);
  assert.deepEqual(empty.errors, []);
});

test('the bill and the copied shopping list, through the clipboard, the copy command or neither; a full storage', async () => {
  const { tab, context, origin, errors } = await open({ stock: { stock: { A1: 29 }, pack: 100, price: 12.5 } });
  assert.equal((await view(tab)).bill, '大约 ¥37.50');
  const list = '小样 要买的豆子（MARD 221，每包 100 颗）\nA1  2 包（差 101 颗）\nB7  1 包（差 40 颗）';
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  await tab.click('#copyList');
  await tab.waitForFunction(() => !document.getElementById('toast').hidden);
  assert.equal(await tab.textContent('#toast'), '清单已复制，去粘贴给店家吧');
  assert.equal(await tab.evaluate(() => navigator.clipboard.readText()), list);

  // Without a working clipboard the page's copy command takes the text.
  const cases = [
    ['no clipboard interface', 'undefined', true, '清单已复制，去粘贴给店家吧'],
    ['a refusing clipboard', '{ writeText: () => Promise.reject(new Error("denied")) }', true, '清单已复制，去粘贴给店家吧'],
    ['a throwing clipboard', '{ writeText() { throw new Error("denied"); } }', true, '清单已复制，去粘贴给店家吧'],
    ['nothing copies', 'undefined', false, '没能复制，请截图保存'],
  ];
  for (const [name, clipboard, works, message] of cases) {
    await tab.evaluate(
      ([clipboard, works]) => {
        Object.defineProperty(navigator, 'clipboard', { value: eval(`(${clipboard})`), configurable: true });
        window.copied = null;
        document.execCommand = (command) => {
          window.copied = [command, document.activeElement.value];
          return works;
        };
        document.getElementById('toast').hidden = true;
      },
      [clipboard, works],
    );
    await tab.click('#copyList');
    await tab.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await tab.textContent('#toast'), message, name);
    assert.deepEqual(await tab.evaluate(() => window.copied), ['copy', list], name);
    assert.equal(await tab.evaluate((t) => [...document.querySelectorAll('textarea')].some((a) => a.value === t), list), false, `${name}: the text area is gone`);
  }

  // Storage full: what was not stored does not count.
  await tab.evaluate(() => {
    const plain = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key.startsWith('vemra-stock:')) throw new DOMException('full', 'QuotaExceededError');
      return plain.call(this, key, value);
    };
  });
  await tab.fill(field('A1'), '130');
  assert.equal((await view(tab)).lack[0], '差 101 颗，买 2 包换相近色');
  assert.equal(await tab.textContent('#toast'), '本机空间不足，请先删掉几幅旧作品');
  await tab.fill('#qty', '50');
  assert.equal(await tab.inputValue('#qty'), '50', 'the field keeps what was typed');
  assert.equal((await view(tab)).lack[0], '差 101 颗，买 2 包换相近色');
  assert.deepEqual(await read(tab, stockKey), { stock: { A1: 29 }, pack: 100, price: 12.5 });
  assert.deepEqual(errors, []);
});

test('the stock dialog: search, owned and used colours first, counts stored only on save', async () => {
  const { tab, errors } = await open({ stock: { stock: { A2: 7 }, pack: 100, price: 0 }, fragment: '' });
  await tab.waitForFunction(() => document.getElementById('title').textContent === '小样');
  await tab.click('#stock');
  assert.equal(await tab.textContent('#caption'), '我的豆子 · MARD 221');
  const codes = () => tab.evaluate(() => [...document.querySelectorAll('#stockList label')].map((l) => l.dataset.code));
  assert.deepEqual((await codes()).slice(0, 4), ['A1', 'A2', 'B7', 'A3'], 'in use or owned first, in palette order');
  assert.equal(await tab.inputValue('#stockList [data-code="A2"] input'), '7');
  assert.equal(await tab.inputValue('#stockList [data-code="A1"] input'), '');

  await tab.fill('#findCode', ' a1 ');
  const found = await codes();
  assert.equal(found[0], 'A1');
  assert.ok(found.length > 1 && found.every((c) => c.includes('A1')), found.join());
  await tab.fill('#stockList [data-code="A15"] input', '5');
  await tab.fill('#findCode', 'a1');
  assert.deepEqual((await codes()).slice(0, 3), ['A1', 'A15', 'A10'], 'an owned colour moves up as the list is built again');
  assert.equal(await tab.inputValue('#stockList [data-code="A15"] input'), '5');

  // An invalid count never reaches the working copy, even when hidden.
  await tab.fill('#stockList [data-code="A1"] input', '2.5');
  await tab.fill('#findCode', 'B7');
  await tab.fill('#stockPack', '0');
  await tab.fill('#price', '2.5');
  await tab.click('#stockOK');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), true);
  assert.equal(await tab.evaluate(() => document.getElementById('stockPack').validity.valid), false);
  assert.deepEqual(await read(tab, stockKey), { stock: { A2: 7 }, pack: 100, price: 0 }, 'nothing stored');
  await tab.fill('#stockPack', '50');
  await tab.fill('#stockList [data-code="B7"] input', '3');
  await tab.fill('#findCode', 'A2');
  await tab.fill('#stockList [data-code="A2"] input', '');
  await tab.click('#stockOK');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.deepEqual(await read(tab, stockKey), { stock: { A2: 0, A15: 5, B7: 3 }, pack: 50, price: 2.5 });
  assert.deepEqual(errors, []);
});

test('the board-spec dialog: presets, checks in order, progress kept for the bead and cleared for the plate', async () => {
  const { tab, errors } = await open({ record: fixture({ zoneDone: { '0,0:0': true }, at: 1 }) });
  const stored = () => read(tab, 'vemra-working');
  // #mini, #midi, then the plate tabs 29, 50, 52.
  const pressed = () =>
    tab.evaluate(() => [...document.querySelectorAll('#presets button, #sizes button')].map((b) => b.classList.contains('on')));
  const set = (values) =>
    tab.evaluate((values) => {
      for (const [id, value] of Object.entries(values)) {
        document.getElementById(id).value = value;
        document.getElementById(id).dispatchEvent(new Event('input', { bubbles: true }));
      }
    }, values);
  const modalOpen = () => tab.evaluate(() => document.getElementById('modal').open);

  // A badge on the map of two boards; none on one board.
  const badge = () => tab.evaluate(() => [...document.getElementById('prepMap').getContext('2d').getImageData(9, 40, 1, 1).data]);
  assert.deepEqual(await badge(), [0x1b, 0x1a, 0x17, 255]);

  await tab.click('#spec');
  assert.deepEqual(await pressed(), [true, false, false, false, false]);
  await tab.click('#midi');
  assert.deepEqual([await tab.inputValue('#diameter'), await tab.inputValue('#pitch'), await tab.inputValue('#plate')], ['5', '5', '29']);
  assert.deepEqual(await pressed(), [false, true, true, false, false]);
  await tab.click('#sizes button:nth-child(2)');
  assert.deepEqual(await pressed(), [false, true, false, true, false]);
  await tab.click('#mini');
  assert.deepEqual(await pressed(), [true, false, false, false, true]);

  // Pitch below the diameter: the measured section opens, nothing changes.
  await set({ plate: '10', pitch: '2.5' });
  assert.deepEqual(await pressed(), [false, false, false, false, false]);
  await tab.click('#applySpec');
  assert.equal(await tab.evaluate(() => document.getElementById('measured').open), true);
  assert.equal(await tab.textContent('#toast'), '柱子间距不能小于豆子直径');
  await set({ diameter: '2.655', pitch: '3' });
  await tab.click('#applySpec');
  assert.equal(await modalOpen(), true, 'the browser refuses 2.655');
  assert.deepEqual((await stored()).spec, { diameter: 2.6, pitch: 2.8, plate: 10 });

  // A new pitch alone keeps every mark.
  await set({ diameter: '2.6' });
  await tab.click('#applySpec');
  assert.equal(await modalOpen(), false);
  let d = await stored();
  assert.deepEqual([d.spec, d.zoneDone, d.at], [{ diameter: 2.6, pitch: 3, plate: 10 }, { '0,0:0': true }, 1]);
  assert.equal(await tab.textContent('#specSize'), '成品 6.0 × 2.7 cm');

  // A new plate asks first; refused, nothing changes and the dialog stays.
  await tab.click('#spec');
  await tab.click('#sizes button:first-child');
  let asked = '';
  tab.once('dialog', (box) => {
    asked = box.message();
    box.dismiss();
  });
  await tab.click('#applySpec');
  assert.equal(asked, '换板子后分块会变，已经拼的进度要重新记。继续吗？');
  assert.equal(await modalOpen(), true);
  d = await stored();
  assert.deepEqual([d.spec.plate, d.zoneDone, d.at], [10, { '0,0:0': true }, 1]);
  tab.once('dialog', (box) => box.accept());
  await tab.click('#applySpec');
  assert.equal(await modalOpen(), false);
  d = await stored();
  assert.deepEqual([d.spec, d.zoneDone, d.finished, d.at], [{ diameter: 2.6, pitch: 3, plate: 29 }, {}, [], 0]);
  assert.equal(await tab.textContent('#specMain'), '1 块 29 格板');
  assert.deepEqual(await badge(), [0xfa, 0xf4, 0xc8, 255], 'one board: the thumbnail alone');
  assert.deepEqual(errors, []);
});

test('the finished size shows one decimal, whole centimetres and an empty grid included', async () => {
  const full = (w, h) => Array(w * h).fill(0);
  // A row whose end beads lie 51 cells apart.
  const row = Array(52).fill(-1);
  row[0] = row[51] = 0;
  // [cells, w, h, spec, text]
  const cases = [
    [full(60, 60), 60, 60, { diameter: 3, pitch: 3, plate: 52 }, '成品 18.0 × 18.0 cm'],
    [full(500, 500), 500, 500, { diameter: 2.6, pitch: 2.8, plate: 52 }, '成品 140.0 × 140.0 cm'],
    [row, 52, 1, { diameter: 2.6, pitch: 2.8, plate: 52 }, '成品 14.5 × 0.3 cm'],
    [Array(4).fill(-1), 2, 2, { diameter: 2.6, pitch: 2.8, plate: 52 }, '成品 0.0 × 0.0 cm'],
  ];
  const { tab, errors } = await open();
  for (const [cells, w, h, spec, text] of cases) {
    await tab.evaluate((d) => localStorage.setItem('vemra-working', JSON.stringify(d)), storedWork({ stage: 'prep', w, h, cells, spec }));
    await tab.reload();
    await tab.waitForFunction(() => document.getElementById('specMain').textContent !== '');
    assert.equal(await tab.textContent('#specSize'), text);
  }
  assert.deepEqual(errors, []);
});

test('the board map: numbered badges and dashed lines from a font of 11 px, thin solid lines below; a late typeface draws no older map', async () => {
  // Every cell A1: the thumbnail's colour is A1's wherever nothing is drawn on it.
  const grid = (side, plate) =>
    storedWork({ stage: 'prep', w: side, h: side, cells: Array(side * side).fill(0), spec: { diameter: 2.6, pitch: 2.8, plate } });
  const { tab, errors } = await open({ record: grid(104, 52) });
  const pixel = (x, y) => tab.evaluate(([x, y]) => [...document.getElementById('prepMap').getContext('2d').getImageData(x, y, 1, 1).data], [x, y]);
  const ink = [0x1b, 0x1a, 0x17, 255];
  const a1 = [0xfa, 0xf4, 0xc8, 255];
  const reopen = async (record) => {
    await tab.evaluate((d) => localStorage.setItem('vemra-working', JSON.stringify(d)), record);
    await tab.reload();
    await tab.waitForFunction(() => document.getElementById('specMain').textContent !== '');
  };

  // 104 × 104 on plates of 52: font 26, a badge 39 px square at 6, 6 and the
  // first vertical board line at 180 px, dashed 8 on, 6 off.
  assert.deepEqual(await tab.evaluate(() => [prepMap.width, prepMap.height]), [360, 360]);
  assert.deepEqual(await pixel(8, 25), ink, 'the badge');
  assert.deepEqual(await pixel(180, 3), ink, 'a dash');
  assert.deepEqual(await pixel(180, 11), a1, 'a gap');

  // A redraw waits for the typeface while the plate changes to one board:
  // when the typeface comes, the map stays the one-board thumbnail.
  await tab.evaluate(() => {
    document.fonts.check = () => false;
    document.fonts.load = () => new Promise((done) => (window.typeface = done));
  });
  // A new pitch keeps the boards: the map is drawn again, and waits.
  await tab.click('#spec');
  await tab.click('#measured summary');
  await tab.fill('#pitch', '3');
  await tab.click('#applySpec');
  await tab.waitForFunction(() => typeof window.typeface === 'function');
  await tab.click('#spec');
  await tab.fill('#plate', '160');
  await tab.click('#applySpec');
  assert.equal(await tab.textContent('#specMain'), '1 块 160 格板');
  await tab.evaluate(() => new Promise((done) => {
    window.typeface([]);
    setTimeout(done, 0);
  }));
  assert.deepEqual(await pixel(8, 25), a1, 'no badge of the older map');
  assert.deepEqual(await pixel(180, 3), a1, 'no line of the older map');

  // 500 × 500 on plates of 29: font about 8.8, no badges, 1 px solid lines
  // (the first at 20.88 px, half over pixel 20).
  await reopen(grid(500, 29));
  assert.deepEqual(await pixel(8, 25), a1, 'no badge');
  const [on, off] = [await pixel(20, 3), await pixel(20, 11)];
  assert.deepEqual(on, off, 'solid');
  assert.notDeepEqual(on, a1, 'a line');
  assert.deepEqual(errors, []);
});

test('keystrokes and edits update the view in place to what a fresh rendering of the same state shows', async () => {
  // 20 × 10 on plates of 10: 60 of A1, 40 of B7, 25 of A2, 5 of A3; A2 is
  // owned enough, A1 in part.
  const grid = Array.from({ length: 200 }, (_, i) => (i < 60 ? 0 : i < 100 ? 32 : i < 125 ? 1 : i < 130 ? 2 : -1));
  const stock = { stock: { A1: 40, A2: 30 }, pack: 100, price: 2.5 };
  const { tab, errors } = await open({ record: fixture({ cells: grid }), stock });
  const freshErrors = [];
  const rendered = (typing) => fresh(tab, typing, freshErrors);
  const keys = async (selector, list) => {
    if (!(await tab.evaluate((s) => document.activeElement === document.querySelector(s), selector))) await tab.click(selector);
    for (const key of list) await tab.keyboard.press(key);
  };
  const paint = (from, to, id) => edit(tab, from, to, id);
  const spec = async (fields) => {
    await tab.click('#spec');
    await tab.click('#measured summary');
    for (const [id, value] of Object.entries(fields)) await tab.fill(`#${id}`, value);
    await tab.click('#applySpec');
  };
  const qty = '#qty';
  const a1 = field('A1');
  const b7 = field('B7');

  // [what, the edit, the field typed in (it keeps what was typed), what it shows]
  const cases = [
    ['A1 typed to 60: short to enough', () => keys(a1, ['6', '0']), a1, '60'],
    ['A1 back to 6: enough to short', () => keys(a1, ['Backspace']), a1, '6'],
    ['A1 emptied: nothing stored', () => keys(a1, ['Backspace']), a1, ''],
    ['B7 to 400 with A1 left empty', () => keys(b7, ['4', '0', '0']), b7, '400'],
    ['B7 made invalid', () => keys(b7, ['e']), b7, ''],
    ['packs of 5, then 50', () => keys(qty, ['Control+A', '5', '0']), qty, '50'],
    ['the pack emptied', () => keys(qty, ['Backspace', 'Backspace']), qty, ''],
    ['packs of 1', () => keys(qty, ['1']), qty, '1'],
    ['a new colour painted, then a count', async () => {
      await paint(130, 140, 3);
      await keys(a1, ['7']);
    }, a1, '7'],
    ['B7 painted over: its row goes, then the pack', async () => {
      await paint(60, 100, 0);
      await keys(qty, ['Control+A', '3']);
    }, qty, '3'],
    ['the pitch: a new size', () => spec({ pitch: '3' }), null],
    ['the plate from 10 to 29: one board', () => spec({ plate: '29' }), null],
    ['a count after the new plate', () => keys(field('A3'), ['9']), field('A3'), '9'],
    ['price and counts from the stock dialog', async () => {
      await tab.evaluate(async () => (await import('/app')).go('home'));
      await tab.click('#stock');
      await tab.fill('#price', '0');
      await tab.fill('#stockList [data-code="A4"] input', '10');
      await tab.click('#stockOK');
      await tab.evaluate(async () => (await import('/app')).go('prep'));
    }, null],
    ['nothing painted, then the pack', async () => {
      await paint(0, 200, -1);
      await keys(qty, ['Control+A', '4']);
    }, qty, '4'],
    ['painted again, then a count', async () => {
      await paint(0, 150, 32);
      await keys(b7, ['5']);
    }, b7, '5'],
  ];
  for (const [what, edit, typing, typed] of cases) {
    await edit();
    assert.deepEqual(await shot(tab, typing), await rendered(typing), what);
    if (typing) {
      assert.equal(await tab.inputValue(typing), typed, `${what}: the field keeps what was typed`);
      assert.equal(await tab.evaluate((s) => document.activeElement === document.querySelector(s), typing), true, `${what}: and its focus`);
    }
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(freshErrors, []);
});

test('left and entered again, or made ahead while another view is shown, the view is what a fresh rendering shows', async () => {
  // 20 × 10 in 200 colours, one bead each: more rows than idle time makes at once.
  const many = Array.from({ length: 200 }, (_, i) => i);
  const stock = { stock: { A1: 1, A3: 5 }, pack: 100, price: 2.5 };
  // Idle time comes when the test gives it.
  const { tab, errors } = await open({ record: fixture({ cells: many }), stock, init: heldIdle() });
  const freshErrors = [];
  const ahead = (most) => runIdle(tab, { most });
  const go = (view) => goTo(tab, view);
  // The hidden ledger's counts, row by row.
  const counts = () => tab.evaluate(() => [...document.querySelectorAll('#ledger tbody tr')].map((tr) => tr.cells[1].textContent));

  // [what, the steps, whether the hidden view is whole before it is entered]
  const cases = [
    ['a colour gathered at the top, nine gone, entered at once', async () => {
      await go('retouch');
      await edit(tab, 0, 10, 5);
    }, false],
    ['a new colour, made ahead while retouching', async () => {
      await go('retouch');
      await edit(tab, 10, 30, 210);
      await ahead();
    }, true],
    ['every count changed, entered while the rows are being made ahead', async () => {
      await go('make');
      // 100 colours of two beads each.
      await setCells(tab, many.map((i) => 100 + (i >> 1)));
      await ahead(1);
      const shown = await counts();
      assert.equal(shown[0], '2', 'the first rows are made');
      assert.equal(shown.at(-1), '1', 'the last ones are not yet');
    }, false],
    ['left at once, edited twice on the way back', async () => {
      await go('retouch');
      await edit(tab, 0, 50, 7);
      await go('prep');
      await go('retouch');
      await edit(tab, 50, 120, -1);
      await go('make');
    }, false],
    ['the older MARD 221 table: the same codes in other colours', async () => {
      await go('adjust');
      await tab.selectOption('#palette', 'MARD 221');
      await ahead();
    }, true],
    ['cross-stitch: other codes and another count word, entered at once', async () => {
      await go('adjust');
      await tab.selectOption('#craft', '1');
    }, false],
  ];
  for (const [what, steps, whole] of cases) {
    await steps();
    if (whole) assert.deepEqual(await shot(tab), await fresh(tab, null, freshErrors), `${what}: made before it is shown`);
    await go('prep');
    assert.deepEqual(await shot(tab), await fresh(tab, null, freshErrors), what);
  }
  assert.deepEqual(errors, []);
  assert.deepEqual(freshErrors, []);
});

test('kept whole under another view, the view follows an edit in the first idle time, however short; rows to make wait for a longer one', async () => {
  // 20 × 10 in 200 colours, one bead each.
  const many = Array.from({ length: 200 }, (_, i) => i);
  const { tab, errors } = await open({ record: fixture({ cells: many }), init: heldIdle() });
  const freshErrors = [];
  // The hidden ledger's rows that show a count of two.
  const made = () => tab.evaluate(() => [...document.querySelectorAll('#ledger tbody tr')].filter((tr) => tr.cells[1].textContent === '2').length);
  const short = (most) => runIdle(tab, { most, left: 5 });
  await goTo(tab, 'retouch');
  // Eleven colours gone, one of 12 beads: one row to make.
  await fillCells(tab, 0, 11, 11);
  await short(1);
  assert.deepEqual(await shot(tab), await fresh(tab, null, freshErrors), 'the edit is in the hidden view');
  // 100 colours of two beads each: every row made anew, a few at most in
  // a short idle time, the others in a long one.
  await setCells(tab, many.map((i) => 100 + (i >> 1)));
  await short(3);
  const few = await made();
  assert.ok(few > 0 && few < 20, `${few} rows of 100 made in short idle times`);
  await runIdle(tab);
  assert.equal(await made(), 100);
  await goTo(tab, 'prep');
  assert.deepEqual(await shot(tab), await fresh(tab, null, freshErrors));
  assert.deepEqual(errors, []);
  assert.deepEqual(freshErrors, []);
});

test('without idle callbacks, as in the desktop web view, the hidden view follows an edit after the frame that shows the edit', async () => {
  const none = 'window.requestIdleCallback = undefined; window.cancelIdleCallback = undefined;';
  const { tab, errors } = await open({ init: none });
  const freshErrors = [];
  await goTo(tab, 'retouch');
  // The edit made at the start of a frame; the times of the next frame and
  // of the ledger's first change after it.
  const { framed, changed } = await tab.evaluate(async () => {
    const { work, checkpoint, refresh } = await import('/app');
    let changed = 0;
    new MutationObserver(() => (changed ||= performance.now())).observe(document.getElementById('ledger'), { subtree: true, childList: true, characterData: true });
    const framed = await new Promise((done) =>
      requestAnimationFrame(() => {
        checkpoint();
        work.cells.fill(32, 0, 30);
        refresh(true, true);
        requestAnimationFrame(() => done(performance.now()));
      }),
    );
    await new Promise((done) => setTimeout(done, 200));
    return { framed, changed };
  });
  assert.ok(changed > framed, `the ledger changed ${(framed - changed).toFixed(1)} ms before the frame`);
  assert.deepEqual(await shot(tab), await fresh(tab, null, freshErrors));
  assert.deepEqual(errors, []);
  assert.deepEqual(freshErrors, []);
});

test('the prep view left stays laid out but out of sight and reach, and shows the same pixels when entered again', async () => {
  const stock = { stock: { A1: 200 }, pack: 100, price: 2.5 };
  const { tab, errors } = await open({ stock });
  const go = (view) => goTo(tab, view);
  const first = await tab.screenshot();
  for (const view of ['retouch', 'make', 'home']) {
    await go(view);
    // The view shown takes every press: the middle of its main area, its corners.
    const hits = await tab.evaluate(() => {
      const r = document.getElementById('main').getBoundingClientRect();
      const points = [[0.5, 0.5], [0.02, 0.02], [0.98, 0.02], [0.02, 0.98], [0.98, 0.98]];
      return points.map(([x, y]) => Boolean(document.elementFromPoint(r.left + x * r.width, r.top + y * r.height)?.closest('#prep')));
    });
    assert.deepEqual(hits, [false, false, false, false, false], `${view}: no press reaches the prep view`);
    assert.equal(await tab.evaluate(() => document.querySelector('#ledger input').checkVisibility()), false, `${view}: nothing of it shows`);
    for (let k = 0; k < 40; k++) await tab.keyboard.press('Tab');
    assert.equal(await tab.evaluate(() => Boolean(document.activeElement.closest('#prep'))), false, `${view}: no field of it takes the focus`);
  }
  await go('prep');
  await tab.evaluate(() => document.activeElement.blur());
  assert.deepEqual(await tab.screenshot(), first, 'entered again, the view looks as it did');
  assert.deepEqual(errors, []);
});
