// The pattern editor on small stored works: the tools, the tray and the
// picker, the fold hint, the whole-colour swap, the mirror and the make
// view's tap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

const brand = 'MARD 221 · 通用';

// The working copy goes in once per tab, so that a reload finds what the page saved.
const seed = (record) => seeded({ 'vemra-working': JSON.stringify(record) });

async function open(record, { fragment = '#retouch', init = '' } = {}) {
  const opened = await web.page({ fragment, init: seed(record) + init });
  await opened.tab.waitForFunction(() => document.getElementById('board').width > 0);
  return opened;
}

const stored = (tab) => storedValue(tab, 'vemra-working');
const undoable = (tab) => tab.evaluate(() => !document.getElementById('undo').disabled);

// Page coordinates of the centre of cell (x, y) of the board shown.
async function centre(tab, x, y, w, h) {
  const r = await tab.locator('#board').boundingBox();
  return [r.x + ((x + 0.5) * r.width) / w, r.y + ((y + 0.5) * r.height) / h];
}

const empty = (w, h) => storedWork({ w, h, cells: new Array(w * h).fill(-1), edited: false });
// The indices of the cells that hold v.
const holding = (cells, v) => cells.flatMap((c, i) => (c === v ? [i] : []));

test('a pencil drag from (0, 0) to (2, 1) stamps (0, 0), (1, 1) and (2, 1); one undo clears them', async () => {
  const { tab, errors } = await open(empty(4, 3));
  // With nothing in use the ink (colour 0) leads the tray with no beads, and
  // there is nothing to swap.
  const rows = await tab.evaluate(() =>
    [...document.querySelectorAll('#list [data-id]')].map((b) => [b.dataset.id, b.getAttribute('aria-label'), b.className]),
  );
  const code = await tab.evaluate((key) => palettes[key][0][0], brand);
  assert.deepEqual(rows, [['0', `${code}，0 颗`, 'on']]);
  assert.deepEqual(await tab.evaluate(() => [replace.disabled, replace.textContent]), [true, `换掉 ${code}`]);
  assert.equal(await tab.locator('#ink').textContent(), '全部 221 色');

  await tab.mouse.move(...(await centre(tab, 0, 0, 4, 3)));
  await tab.mouse.down();
  await tab.mouse.move(...(await centre(tab, 2, 1, 4, 3)));
  await tab.mouse.up();
  assert.deepEqual(holding((await stored(tab)).cells, 0), [0, 5, 6]);
  assert.equal(await tab.locator('#list [data-id="0"]').getAttribute('aria-label'), `${code}，3 颗`);
  assert.equal(await tab.evaluate(() => replace.disabled), false);
  await tab.click('#undo');
  assert.deepEqual(holding((await stored(tab)).cells, 0), []);
  assert.equal(await undoable(tab), false, 'the stroke was one step');
  assert.deepEqual(errors, []);
});

test('undo pressed in the middle of a stroke does nothing: the click and the stroke stay one step each', async () => {
  // The key, and the button as a second finger would press it.
  const presses = [
    ['Ctrl+Z', (tab) => tab.keyboard.press('Control+z')],
    ['the undo button', (tab) => tab.evaluate(() => document.getElementById('undo').click())],
  ];
  const click = [2 * 20 + 3];
  const line = [10, 11, 12, 13, 14].map((x) => 10 * 20 + x);
  for (const [name, undo] of presses) {
    const { tab, errors } = await open(empty(20, 20));
    const at = (x, y) => centre(tab, x, y, 20, 20);
    const cells = async () => holding((await stored(tab)).cells, 0);
    await tab.mouse.click(...(await at(3, 2)));
    await tab.mouse.move(...(await at(10, 10)));
    await tab.mouse.down();
    await tab.mouse.move(...(await at(12, 10)));
    await undo(tab);
    await tab.mouse.move(...(await at(14, 10)));
    await tab.mouse.up();
    assert.deepEqual(await cells(), [...click, ...line], name);
    assert.equal(await tab.isDisabled('#redo'), true, name);

    // Every state undo and redo reach stood between two edits.
    const steps = [
      ['#undo', click],
      ['#undo', []],
      ['#redo', click],
      ['#redo', [...click, ...line]],
    ];
    for (const [button, expected] of steps) {
      await tab.click(button);
      assert.deepEqual(await cells(), expected, `${name}, then ${button}`);
    }
    assert.deepEqual([await tab.isDisabled('#undo'), await tab.isDisabled('#redo')], [false, true], name);
    assert.deepEqual(errors, [], name);
  }
});

// Counts the image copies and bitmap writes into the board canvas.
const counting = `
  window.boardWrites = 0;
  for (const name of ['drawImage', 'putImageData', 'clearRect']) {
    const plain = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (this.canvas.id === 'board') window.boardWrites++;
      return plain.apply(this, args);
    };
  }`;

test('the rail and brushes: a 7 brush on the corner stamps 4 × 4 cells; a stroke redraws only what it changes', async () => {
  const { tab, errors } = await open(empty(10, 10), { init: counting });
  const rail = await tab.evaluate(() =>
    [...document.querySelectorAll('#rail button')].map((b) => [b.dataset.tool, b.textContent, b.querySelector('svg') !== null]),
  );
  assert.deepEqual(rail, [
    ['Pencil', '画笔', true],
    ['Eraser', '橡皮', true],
    ['Pipette', '吸色', true],
    ['PaintBucket', '填充', true],
    ['Hand', '移动', true],
  ]);
  const pressed = () =>
    tab.evaluate(() => [
      work.dataset.tool,
      [...document.querySelectorAll('#rail [aria-pressed="true"]')].map((b) => b.dataset.tool).join(),
      [...document.querySelectorAll('#brush [aria-pressed="true"]')].map((b) => b.textContent).join(),
    ]);
  assert.deepEqual(await pressed(), ['Pencil', 'Pencil', '1']);
  await tab.click('#rail [data-tool="Hand"]');
  await tab.click('#brush button:nth-child(4)');
  assert.deepEqual(await pressed(), ['Pencil', 'Pencil', '7'], 'a brush width takes the pencil up');

  const corner = await centre(tab, 0, 0, 10, 10);
  await tab.mouse.click(...corner);
  const square = [0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33];
  assert.deepEqual(holding((await stored(tab)).cells, 0), square);

  // Over cells that already hold the ink a stroke redraws nothing.
  await tab.click('#brush button:nth-child(1)');
  const writes = await tab.evaluate(() => window.boardWrites);
  await tab.mouse.move(...corner);
  await tab.mouse.down();
  await tab.mouse.move(...(await centre(tab, 3, 3, 10, 10)), { steps: 3 });
  await tab.mouse.up();
  assert.equal(await tab.evaluate(() => window.boardWrites), writes);

  await tab.click('#rail [data-tool="Eraser"]');
  await tab.click('#brush button:nth-child(2)');
  assert.deepEqual(await pressed(), ['Eraser', 'Eraser', '3'], 'the eraser keeps its place');
  await tab.mouse.click(...(await centre(tab, 3, 3, 10, 10)));
  const left = holding((await stored(tab)).cells, 0);
  assert.deepEqual(left, square.filter((i) => ![22, 23, 32, 33].includes(i)));
  // The 3 × 3 square redrew the four cells it emptied: a clear and a copy each.
  assert.equal(await tab.evaluate(() => window.boardWrites), writes + 8);
  assert.deepEqual(errors, []);
});

test('the bucket fills only the inside of a ring, and a region already in the ink is left alone', async () => {
  // A ring of colour 1 with colour 2 outside it; colour 2 is the most used,
  // so it is the ink.
  const ring = ['2222222', '2111112', '21...12', '2111112', '2222222'];
  const cells = ring.join('').split('').map((c) => (c === '.' ? -1 : Number(c)));
  const { tab, errors } = await open(storedWork({ w: 7, h: 5, cells, edited: false }));
  const saved = await stored(tab);
  await tab.click('#rail [data-tool="PaintBucket"]');
  await tab.mouse.click(...(await centre(tab, 0, 0, 7, 5)));
  assert.equal(await undoable(tab), false, 'no undo step');
  assert.deepEqual(await stored(tab), saved, 'nothing saved: not even the hand-edit flag');

  await tab.click('#list [data-id="2"]');
  assert.equal(await tab.evaluate(() => work.dataset.tool), 'PaintBucket', 'a tray colour keeps the bucket');
  await tab.mouse.click(...(await centre(tab, 3, 2, 7, 5)));
  const filled = await stored(tab);
  assert.deepEqual(holding(filled.cells, -1), []);
  assert.deepEqual(holding(filled.cells, 2).filter((i) => cells[i] !== 2), [16, 17, 18]);
  assert.equal(filled.edited, true);
  await tab.click('#undo');
  assert.deepEqual((await stored(tab)).cells, cells);
  assert.deepEqual(errors, []);
});

test('after each change the tray shows what a tray built anew would, keeping the rows of colours still shown', async () => {
  const { tab, errors } = await open(storedWork({ w: 6, h: 1, cells: [0, 0, 0, 1, 1, 2] }));
  // [what changes, cells, ink, a palette entry replaced]
  const steps = [
    ['counts, not their order', [0, 0, 0, 1, 1, 1], 0],
    ['the order turned round', [2, 2, 2, 1, 1, 0], 0],
    ['the ink another colour in use', [2, 2, 2, 1, 1, 0], 1],
    ['colours gone', [1, 1, 1, 1, 1, 1], 1],
    ['colours come, the ink not in use', [3, 4, 4, 5, 5, 5], 7],
    ['a swatch of the palette changed', [3, 4, 4, 5, 5, 5], 7, [4, ['X4', '#123456']]],
  ];
  for (const [what, cells, ink, swatch] of steps) {
    const seen = await tab.evaluate(
      async ([cells, ink, swatch]) => {
        const { work, refresh } = await import('/app');
        const list = document.getElementById('list');
        const before = new Map([...list.children].map((b) => [b.dataset.id, b]));
        if (swatch) work.pal = work.pal.map((entry, i) => (i === swatch[0] ? swatch[1] : entry));
        work.cells = Int16Array.from(cells);
        work.ink = ink;
        refresh();
        // A row whose mark came off keeps an empty class attribute.
        const markup = () => list.innerHTML.replaceAll(' class=""', '');
        const rows = markup();
        const ids = (rows) => rows.map((b) => Number(b.dataset.id)).sort();
        const kept = ids([...list.children].filter((b) => before.get(b.dataset.id) === b));
        const both = ids([...list.children].filter((b) => before.has(b.dataset.id)));
        list.replaceChildren();
        refresh();
        return { rows, anew: markup(), kept, both };
      },
      [cells, ink, swatch],
    );
    assert.equal(seen.rows, seen.anew, what);
    assert.deepEqual(seen.kept, seen.both.filter((id) => id !== swatch?.[0]), what);
  }
  assert.deepEqual(errors, []);
});

test('an empty 500 × 500 board fills with one bucket press', async () => {
  const { tab, errors } = await open(empty(500, 500));
  await tab.click('#rail [data-tool="PaintBucket"]');
  await tab.mouse.click(...(await centre(tab, 250, 250, 500, 500)));
  const d = await stored(tab);
  assert.equal(holding(d.cells, 0).length, 500 * 500);
  assert.deepEqual(errors, []);
});

test('the pipette picks a colour and takes up the pencil; on an empty cell it does nothing; the hand pans', async () => {
  const { tab, errors } = await open(storedWork({ w: 3, h: 1, cells: [4, 4, -1] }));
  await tab.click('#rail [data-tool="Pipette"]');
  await tab.mouse.click(...(await centre(tab, 2, 0, 3, 1)));
  assert.equal(await tab.evaluate(() => work.dataset.tool), 'Pipette');
  assert.equal(await tab.locator('#list .on').getAttribute('data-id'), '4');
  // A colour that is not in use is picked from the palette, then by the pipette again.
  await tab.click('#ink');
  await tab.click('#swatches [data-id="9"]');
  assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('#list [data-id]')].map((b) => b.dataset.id)), ['9', '4']);
  await tab.click('#rail [data-tool="Pipette"]');
  await tab.mouse.click(...(await centre(tab, 0, 0, 3, 1)));
  assert.equal(await tab.evaluate(() => work.dataset.tool), 'Pencil');
  assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('#list [data-id]')].map((b) => b.dataset.id)), ['4']);
  assert.equal(await tab.locator('#list .on').getAttribute('data-id'), '4');
  assert.equal(await undoable(tab), false, 'the pipette takes no undo step');

  await tab.click('#rail [data-tool="Hand"]');
  const left = () => tab.evaluate(() => parseFloat(document.getElementById('plane').style.left));
  await tab.click('#in');
  const x0 = await left();
  const [x, y] = await centre(tab, 1, 0, 3, 1);
  await tab.mouse.move(x, y);
  await tab.mouse.down();
  await tab.mouse.move(x + 30, y, { steps: 3 });
  await tab.mouse.up();
  assert.equal((await left()) - x0, 30);
  assert.deepEqual((await stored(tab)).cells, [4, 4, -1]);
  assert.deepEqual(errors, []);
});

test('the picker lists the codes that hold the search text', async () => {
  const { tab, errors } = await open(storedWork({ w: 2, h: 1, cells: [3, 3] }));
  await tab.click('#ink');
  assert.equal(await tab.locator('#caption').textContent(), `全部颜色 · ${brand}`);
  const listed = () => tab.evaluate(() => [...document.querySelectorAll('#swatches [data-id]')].map((b) => Number(b.dataset.id)));
  assert.equal((await listed()).length, 221);
  assert.deepEqual(
    await tab.evaluate(() => [...document.querySelectorAll('#swatches .on')].map((b) => b.dataset.id)),
    ['3'],
  );
  const codes = await tab.evaluate((key) => palettes[key].map(([c]) => c), brand);
  await tab.fill('#filter', ' a1 ');
  assert.deepEqual(await listed(), codes.flatMap((c, i) => (c.includes('A1') ? [i] : [])));
  await tab.fill('#filter', 'ZZZ');
  assert.deepEqual(await listed(), []);
  assert.equal(
    await tab.evaluate(() => getComputedStyle(document.getElementById('swatches'), '::after').content),
    '"没有匹配的色号"',
  );
  assert.deepEqual(errors, []);
});

// 100 beads each of colours 3 and 8, and one bead each of five rare colours.
function rarities(rare) {
  const cells = new Array(220).fill(-1);
  cells.fill(3, 0, 100);
  cells.fill(8, 100, 200);
  rare.forEach((id, k) => (cells[200 + k] = id));
  return storedWork({ w: 20, h: 11, cells });
}

test('the fold hint names the rare colours and folds them in one undo step', async () => {
  const rare = [20, 30, 40, 50, 60];
  const { tab, errors } = await open(rarities(rare));
  const codes = await tab.evaluate(([key, ids]) => ids.map((i) => palettes[key][i][0]), [brand, rare]);
  const hint = () =>
    tab.evaluate(() =>
      document.getElementById('hint').hidden ? null : ['hintTitle', 'hintText', 'hintOK'].map((id) => document.getElementById(id).textContent),
    );
  assert.deepEqual(await hint(), [
    '有 5 种颜色一共只用 5 颗',
    codes.slice(0, 4).join('、') + ' 等可以并进相近色，不用单独买 5 包。',
    '合并，变成 2 种颜色',
  ]);
  await tab.click('#hintClose');
  assert.equal(await hint(), null);
  // Another edit with the same rare colours keeps it hidden ...
  await tab.mouse.click(...(await centre(tab, 19, 10, 20, 11)));
  assert.equal(await hint(), null);
  // ... one that changes them shows it again.
  await tab.click('#rail [data-tool="Eraser"]');
  await tab.mouse.click(...(await centre(tab, 0, 10, 20, 11)));
  assert.deepEqual((await hint())[0], '有 4 种颜色一共只用 4 颗');
  assert.equal((await hint())[1], codes.slice(1).join('、') + '可以并进相近色，不用单独买 4 包。');

  await tab.click('#hintOK');
  const folded = await stored(tab);
  assert.deepEqual([...new Set(folded.cells)].sort((a, b) => a - b), [-1, 3, 8]);
  assert.equal(await hint(), null);
  assert.equal(await tab.locator('#toast').textContent(), '合并好了，现在 2 种颜色撤销');
  await tab.click('#toast button');
  assert.deepEqual((await stored(tab)).cells.slice(200, 205), [-1, ...rare.slice(1)]);
  assert.deepEqual(errors, []);
});

test('one rare colour is named by its code', async () => {
  const { tab, errors } = await open(rarities([20]));
  const code = await tab.evaluate((key) => palettes[key][20][0], brand);
  assert.equal(await tab.locator('#hintTitle').textContent(), `${code} 一共只用 1 颗`);
  assert.equal(await tab.locator('#hintText').textContent(), '它可以并进相近色，不用单独买一包。');
  assert.equal(await tab.locator('#hintOK').textContent(), '合并，变成 2 种颜色');
  assert.deepEqual(errors, []);
});

test('the swap offers close colours with notes from the stock and the picture, and swaps as one step', async () => {
  // Colour 0 (10 beads) is the ink; 100 and 150 are in use (5 each); 200 is only in stock.
  const cells = [...new Array(10).fill(0), ...new Array(5).fill(100), ...new Array(5).fill(150)];
  const { tab, errors } = await open(storedWork({ w: 5, h: 4, cells }));
  const codes = await tab.evaluate((key) => palettes[key].map(([c]) => c), brand);
  // The swap reads the stock afresh each time it opens.
  const stock = { stock: { [codes[100]]: 15, [codes[150]]: 14, [codes[200]]: 10 }, pack: 100, price: 0 };
  await tab.evaluate((text) => localStorage.setItem('vemra-stock:MARD 221', text), JSON.stringify(stock));
  assert.equal(await tab.locator('#replace').textContent(), `换掉 ${codes[0]}`);
  await tab.click('#replace');
  assert.equal(await tab.locator('#caption').textContent(), `把 ${codes[0]} 整色换掉`);
  assert.equal(await tab.locator('#body > p').textContent(), '10 颗会一起换，换完可以撤销。');
  const offers = await tab.evaluate(() =>
    [...document.querySelectorAll('#swapList button')].map((b) => [Number(b.dataset.id), b.textContent]),
  );
  const note = new Map(offers.map(([id, text]) => [id, text]));
  // 15 in stock less the 5 in use covers 10; 14 does not.
  assert.equal(note.get(100), `→${codes[100]}家里够用`);
  assert.equal(note.get(150), `→${codes[150]}图里已经有`);
  assert.equal(note.get(200), `→${codes[200]}家里够用`);
  const others = offers.filter(([id]) => ![100, 150, 200].includes(id));
  assert.ok(others.length >= 4 && offers.length <= 10);
  for (const [id, text] of others) assert.equal(text, `→${codes[id]}要新买`);

  // The colour itself, chosen from all colours, changes nothing.
  await tab.click('#swapAll');
  assert.equal(await tab.locator('#caption').textContent(), '换成哪种颜色');
  await tab.click('#swatches [data-id="0"]');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.equal(await undoable(tab), false);

  await tab.click('#replace');
  await tab.click('#swapList [data-id="100"]');
  assert.equal(await tab.evaluate(() => document.getElementById('modal').open), false);
  assert.deepEqual(holding((await stored(tab)).cells, 100).length, 15);
  assert.equal(await tab.locator('#toast').textContent(), `${codes[0]} 都换成 ${codes[100]} 了撤销`);
  assert.equal(await tab.locator('#list .on').getAttribute('data-id'), '100', 'the ink follows');
  await tab.click('#toast button');
  assert.deepEqual((await stored(tab)).cells, cells);
  assert.deepEqual(errors, []);
});

test('the prep ledger\'s 换相近色 opens the swap for its colour, and the ledger follows the swap', async () => {
  const cells = [...new Array(6).fill(0), ...new Array(4).fill(5)];
  const { tab, errors } = await open(storedWork({ w: 5, h: 2, cells, stage: 'prep' }), { fragment: '#prep' });
  const code = await tab.evaluate((key) => palettes[key][5][0], brand);
  const rows = () => tab.evaluate(() => [...document.querySelectorAll('#ledger tr[data-id]')].map((r) => r.dataset.id));
  assert.deepEqual(await rows(), ['0', '5']);
  await tab.click('#ledger tr[data-id="5"] .lack button');
  assert.equal(await tab.locator('#caption').textContent(), `把 ${code} 整色换掉`);
  await tab.click('#swapList [data-id="0"]');
  assert.deepEqual(await rows(), ['0']);
  assert.deepEqual((await stored(tab)).cells, new Array(10).fill(0));
  assert.deepEqual(errors, []);
});

test('the mirror turns every row around as one undo step', async () => {
  const { tab, errors } = await open(storedWork({ w: 3, h: 2, cells: [1, 2, 3, 4, 5, -1] }));
  await tab.click('#mirror');
  assert.deepEqual((await stored(tab)).cells, [3, 2, 1, -1, 5, 4]);
  await tab.click('#undo');
  assert.deepEqual((await stored(tab)).cells, [1, 2, 3, 4, 5, -1]);
  assert.deepEqual(errors, []);
});

test('in the make view a tap that moved 5 px picks the colour under it; one that moved 6 px pans', async () => {
  // Two boards of 10 pegs; the second, 2 × 4 cells, is on screen: colour 2
  // on its first two cells of the left column, colour 7 down the right one.
  const cells = Array.from({ length: 48 }, (_, i) => {
    const x = i % 12;
    const y = Math.floor(i / 12);
    return x === 11 ? 7 : x === 10 ? (y < 2 ? 2 : -1) : 2;
  });
  const record = storedWork({ w: 12, h: 4, cells, at: 1, stage: 'make', spec: { diameter: 2.6, pitch: 2.8, plate: 10 } });
  const { tab, errors } = await open(record, { fragment: '#make' });
  const [two, seven] = await tab.evaluate((key) => [palettes[key][2][0], palettes[key][7][0]], brand);
  const placing = () => tab.locator('#nowCode').textContent();
  const left = () => tab.evaluate(() => parseFloat(document.getElementById('plane').style.left));
  const drag = async ([cx, cy], dx, dy) => {
    const [x, y] = (await centre(tab, cx, cy, 2, 4)).map(Math.round);
    await tab.mouse.move(x, y);
    await tab.mouse.down();
    await tab.mouse.move(x + dx, y);
    await tab.mouse.move(x + dx, y + dy);
    await tab.mouse.up();
  };
  const x0 = await left();
  await drag([0, 0], 3, 2);
  assert.equal(await placing(), two);
  await drag([1, 1], 3, 3);
  assert.equal(await placing(), two, 'a move of 6 px is no tap');
  await drag([1, 1], 2, 3);
  assert.equal(await placing(), seven);
  await drag([0, 3], 0, 0); // an empty peg picks nothing
  assert.equal(await placing(), seven);
  assert.equal((await left()) - x0, 3 + 3 + 2);
  assert.deepEqual(errors, []);
});
