import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const studio = await import('../../frontend/studio.js');
const {
  standard221, palette, stockBrand, paletteName, offered, nearest, kitName, kitValid, registerKits,
  specValid, measure, tiles, volumes, zoneKey, tally, stockKey, asInventory, budget, strays,
  lack, bill, maker, shoppingText, order, unfinished, complete,
} = studio;
const { palettes } = globalThis;

const index = (key, code) => palettes[key].findIndex(([c]) => c === code);

// A grid from rows of characters: "." is empty, a digit its swatch index.
function grid(...rows) {
  return { w: rows[0].length, h: rows.length, cells: rows.join('').split('').map((c) => (c === '.' ? -1 : Number(c))) };
}

test('palette keys are looked up as own properties only', () => {
  for (const key of ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'MARD', undefined, 7]) {
    assert.equal(palette(key), undefined, String(key));
  }
  assert.equal(palette('MARD 291'), palettes['MARD 291']);
  assert.equal(palette(standard221), palettes['MARD 221 · 通用']);
});

test('stock brands and menu names', () => {
  const cases = [
    ['MARD 221', 'MARD 221', 'MARD 221 · 旧版'],
    ['MARD 221 · 通用', 'MARD 221', 'MARD 221 · 通用'],
    ['MARD 291', 'MARD 291', 'MARD 291'],
    ['DMC 常用色', 'DMC 常用色', 'DMC 常用色'],
    ['自定 我的', '自定 我的', '自定 我的'],
  ];
  for (const [key, brand, name] of cases) {
    assert.equal(stockBrand(key), brand, key);
    assert.equal(paletteName(key), name, key);
    assert.equal(stockKey(key), `vemra-stock:${brand}`);
  }
});

test('nearest maps by Oklab distance and gives ties to the lower index', () => {
  const white = [['X', '#FFFFFF']];
  assert.deepEqual(nearest(white, palettes['COCO 291']), [index('COCO 291', 'A01')]);
  assert.deepEqual(nearest([['X', '#ffffff']], palettes['COCO 291']), [0], 'lower-case hex');
  assert.deepEqual(nearest([['X', '#D093BC']], palettes['漫漫 278']), [index('漫漫 278', 'S8')]);
  // A01 and L14 are the same white, so they land on the same entry.
  const coco = palettes['COCO 291'];
  const [a01, l14] = nearest([coco[index('COCO 291', 'A01')], coco[index('COCO 291', 'L14')]], palettes['MARD 291']);
  assert.equal(a01, l14);
  // Every palette maps onto itself, except the later of two equal colours.
  for (const key of Object.keys(palettes)) {
    const map = nearest(palettes[key], palettes[key]);
    map.forEach((to, i) => assert.ok(to === i || palettes[key][to][1] === palettes[key][i][1], `${key} ${i}`));
  }
  assert.deepEqual(nearest([['X', '#151515'], ['Y', '#000000'], ['Z', '#ffffff']], [['W', '#FFFFFF'], ['K', '#000000']]), [1, 1, 0]);
  assert.deepEqual(nearest([], palettes['MARD 221']), []);
});

test('kit names: "自定 " and 1 to 24 letters, digits, _, CJK, spaces or hyphens', () => {
  const cases = [
    ['自定 a', true],
    [`自定 ${'a'.repeat(24)}`, true],
    [`自定 ${'a'.repeat(25)}`, false],
    [`自定 ${'豆'.repeat(24)}`, true],
    ['自定 \u4E00\u9FA5', true],
    ['自定 \u9FA6', false],
    ['自定 \u3400', false],
    ['自定 My_kit-2 套装', true],
    ['自定 ', false],
    ['自定 hi!', false],
    ['自定 é', false],
    ['自定 a\n', false],
    ['自定a', false],
    ['自定  a', true],
    ['MARD 221', false],
    ['kit', false],
    [null, false],
    [42, false],
  ];
  for (const [key, ok] of cases) assert.equal(kitName(key), ok, JSON.stringify(key));
});

test('kit contents: 1 to 291 entries of an upper-case code and a hex colour', () => {
  const many = (n) => Array.from({ length: n }, (_, i) => [`C${i}`, '#A0B0C0']);
  const cases = [
    [[['A1', '#FAF5CD']], true],
    [[['A1', '#faf5cd']], true],
    [[['A1', '#FAF5CD'], ['A1', '#000000']], true],
    [[['UNKNOWN-01', '#000000']], true],
    [many(291), true],
    [many(292), false],
    [[], false],
    [[['a1', '#FAF5CD']], false],
    [[['A1 ', '#FAF5CD']], false],
    [[['ABCDEFGHIJK', '#FAF5CD']], false],
    [[['', '#FAF5CD']], false],
    [[['A1', 'FAF5CD']], false],
    [[['A1', '#FFF']], false],
    [[['A1', '#FAF5CDX']], false],
    [[[1, '#FAF5CD']], false],
    [[['A1']], false],
    [['A1 #FAF5CD'], false],
    [{ 0: ['A1', '#FAF5CD'], length: 1 }, false],
    [null, false],
  ];
  for (const [list, ok] of cases) assert.equal(kitValid(list), ok, JSON.stringify(list).slice(0, 60));
});

test('menus offer palettes by craft; stored kits register in order, bad ones stay stored only', () => {
  const builtIn = Object.keys(palettes);
  assert.deepEqual(offered(0), ['MARD 221', 'MARD 291', 'COCO 291', '漫漫 278', '盼盼 289', 'MARD 221 · 通用']);
  assert.deepEqual(offered(1), ['DMC 常用色']);
  assert.deepEqual(offered(2), ['DMC 常用色']);
  assert.deepEqual(offered(3), ['BrickLink 常用色']);

  const many = Array.from({ length: 292 }, (_, i) => [`C${i}`, '#A0B0C0']);
  const stored = JSON.parse(JSON.stringify({
    '自定 第二': [['B2', '#000000']],
    'MY KIT': [['A1', '#FFFFFF']],
    '自定 lower': [['a1', '#FFFFFF']],
    '自定 big': many,
    '自定 第一': [['X1', '#123456'], ['X2', '#abcdef']],
    '自定 empty': [],
    'constructor': [['A1', '#FFFFFF']],
  }));
  const before = JSON.stringify(stored);
  assert.deepEqual(registerKits(stored), ['自定 第二', '自定 第一']);
  assert.equal(JSON.stringify(stored), before, 'the store is left as it was');
  assert.deepEqual(Object.keys(palettes), [...builtIn, '自定 第二', '自定 第一']);
  assert.deepEqual(palette('自定 第一'), [['X1', '#123456'], ['X2', '#abcdef']]);
  assert.deepEqual(offered(0).slice(-2), ['自定 第二', '自定 第一']);
  assert.equal(stockBrand('自定 第一'), '自定 第一');

  // Registered keys are never replaced; unreadable stores register nothing.
  assert.deepEqual(registerKits({ '自定 第一': [['Z9', '#000000']] }), []);
  assert.equal(palette('自定 第一')[0][0], 'X1');
  for (const bad of [null, undefined, 'x', 3, [['A1', '#FFFFFF']]]) assert.deepEqual(registerKits(bad), []);
});

test('board specs from files: numbers within their ranges, whole plate', () => {
  const cases = [
    [{ diameter: 2.6, pitch: 2.8, plate: 52 }, true],
    [{ diameter: 1, pitch: 12, plate: 10 }, true],
    [{ diameter: 10, pitch: 1, plate: 160 }, true],
    [{ diameter: 0.9, pitch: 2.8, plate: 52 }, false],
    [{ diameter: 2.6, pitch: 12.01, plate: 52 }, false],
    [{ diameter: 2.6, pitch: 2.8, plate: 52.5 }, false],
    [{ diameter: 2.6, pitch: 2.8, plate: 161 }, false],
    [{ diameter: '2.6', pitch: 2.8, plate: 52 }, false],
    [{ diameter: 2.6, pitch: 2.8 }, false],
    [null, false],
  ];
  for (const [spec, ok] of cases) assert.equal(specValid(spec), ok, JSON.stringify(spec));
  assert.ok(specValid(studio.defaults));
  assert.deepEqual({ ...studio.defaults }, { diameter: 2.6, pitch: 2.8, plate: 52 });
});

test('measure spans the filled cells between peg centres plus one bead', () => {
  const row = new Array(60).fill(-1);
  row[3] = 0;
  row[54] = 2;
  const cases = [
    ['empty grid', [-1, -1, -1, -1], 2, 2.6, 2.8, [0, 0]],
    ['no cells', [], 5, 2.6, 2.8, [0, 0]],
    ['one bead', [-1, 0, -1, -1], 2, 2.6, 2.8, [0.26, 0.26]],
    ['51 cells apart', row, 60, 2.6, 2.8, [(51 * 2.8 + 2.6) / 10, 0.26]],
    ['offset box', grid('.....', '..1..', '....3', '.2...').cells, 5, 5, 5, [2, 1.5]],
  ];
  for (const [name, cells, w, diameter, pitch, size] of cases) assert.deepEqual(measure(cells, w, diameter, pitch), size, name);
  assert.equal(measure(row, 60, 2.6, 2.8)[0].toFixed(1), '14.5');
  assert.ok(Math.abs(measure(row, 60, 2.6, 2.8)[0] - 14.54) < 1e-9);
  assert.deepEqual(measure(Int16Array.from([0, -1, -1, 1]), 2, 2.6, 2.8), [0.54, 0.54]);
  // Against the box of every filled cell, on sparse grids with empty rows
  // and row ends, and a last row cut short.
  let seed = 5;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let k = 0; k < 200; k++) {
    const w = 1 + Math.floor(random() * 9);
    const cells = Array.from({ length: Math.floor(random() * 60) }, () => (random() < 0.1 ? 1 : -1));
    const filled = cells.flatMap((c, i) => (c < 0 ? [] : [[i % w, Math.floor(i / w)]]));
    const span = (axis) => Math.max(...filled.map((p) => p[axis])) - Math.min(...filled.map((p) => p[axis]));
    const box = filled.length ? [(span(0) * 3 + 2) / 10, (span(1) * 3 + 2) / 10] : [0, 0];
    assert.deepEqual(measure(Int16Array.from(cells), w, 2, 3), box, `${w} ${cells}`);
  }
});

test('tiles cuts boards into pages, board by board and row by row', () => {
  const page = (x, y, cols, rows) => ({ x, y, cols, rows });
  const cases = [
    [[60, 30, 52, 0], [page(0, 0, 52, 30), page(52, 0, 8, 30)]],
    [[104, 52, 52, 5], [
      page(0, 0, 36, 36), page(36, 0, 16, 36), page(0, 36, 36, 16), page(36, 36, 16, 16),
      page(52, 0, 36, 36), page(88, 0, 16, 36), page(52, 36, 36, 16), page(88, 36, 16, 16),
    ]],
    [[104, 104, 52, 2.8], [page(0, 0, 52, 52), page(52, 0, 52, 52), page(0, 52, 52, 52), page(52, 52, 52, 52)]],
    [[29, 29, 29, 12], [page(0, 0, 15, 15), page(15, 0, 14, 15), page(0, 15, 15, 14), page(15, 15, 14, 14)]],
    [[5, 70, 29, 0], [page(0, 0, 5, 29), page(0, 29, 5, 29), page(0, 58, 5, 12)]],
    [[10, 10, 10, 180], [...Array(100)].map((_, i) => page(i % 10, Math.floor(i / 10), 1, 1))],
  ];
  for (const [args, pages] of cases) assert.deepEqual(tiles(...args), pages, args.join(', '));
});

test('tiles refuses a plate or pitch that gives no whole span', () => {
  const cases = [
    [52, 52, 12.5, 0],
    [52, 52, 12.5, 12],
    [104, 52, 52.5, 5],
    [52, 52, 52, 181],
    [52, 52, 52, -2],
    [52, 52, 52, NaN],
    [52, 52, 0, 0],
    [52, 52, Infinity, 0],
  ];
  for (const args of cases) assert.throws(() => tiles(...args), { message: '请检查底板与柱距' }, args.join(', '));
});

test('volumes: how many pages a PDF volume holds, and when a PDF is split', () => {
  // [w, h, plate, pitch] → pages, volume size, split
  const cases = [
    [[52, 52, 52, 2.8], 1, 19, false],
    [[52, 52, 52, 0], 1, 19, false],
    [[160, 160, 160, 2.8], 9, 12, false], // pages of 64 cells
    [[29, 29, 29, 5], 1, 61, false],
    [[500, 500, 52, 2.8], 100, 19, true],
    [[130, 100, 10, 2.8], 130, 80, true], // small, but more than 120 pages
    [[260, 200, 52, 2.8], 20, 19, false], // 52000 cells: not more
    [[260, 208, 52, 2.8], 20, 19, true],
  ];
  for (const [args, pages, cap, split] of cases) {
    const cut = volumes(...args);
    assert.deepEqual([cut.pages.length, cut.cap, cut.split], [pages, cap, split], args.join(', '));
  }
  assert.throws(() => volumes(52, 52, 52, 181), { message: '请检查底板与柱距' });
});

test('zone keys name the board column, row and colour', () => {
  const cases = [
    [[52, 104, 52, 7], '1,2:7'],
    [[0, 0, 52, 0], '0,0:0'],
    [[52, 0, 52, 3], '1,0:3'],
    [[290, 0, 29, 12], '10,0:12'],
    [[60, 30, 52, 4], '1,0:4'],
  ];
  for (const [args, key] of cases) assert.equal(zoneKey(...args), key, args.join(', '));
});

test('tally counts colours per board in first-met order', () => {
  // Plate 3: boards (0,0) (3,0) in the first row, (0,3) (3,3) partial below.
  const { cells, w, h } = grid(
    '221.1',
    '1.3..',
    '5....',
    '44...',
  );
  const t = tally({ cells, w, h, plate: 3 });
  assert.deepEqual(t.boards.map((b) => [b.x, b.y, b.cols, b.rows, [...b.used], b.total, b.made]), [
    [0, 0, 3, 3, [[2, 2], [1, 2], [3, 1], [5, 1]], 6, 0],
    [3, 0, 2, 3, [[1, 1]], 1, 0],
    [0, 3, 3, 1, [[4, 2]], 2, 0],
    [3, 3, 2, 1, [], 0, 0],
  ]);
  assert.deepEqual([...t.colors], [[2, 2], [1, 3], [3, 1], [5, 1], [4, 2]]);
  assert.equal(t.total, 9);
  assert.equal(t.made, 0);
  assert.ok(t.boards.every((b) => b.done.size === 0));
  const empty = t.boards[3];
  assert.equal(empty.made, empty.total, 'a board without beads counts as complete');
});

test('tally marks a colour done by its zone key or by finished', () => {
  const { cells, w, h } = grid('1212', '1122');
  const cases = [
    ['nothing', {}, [], [[], []], 0],
    ['zone key on one board', { '0,0:1': true }, [], [[1], []], 3],
    ['true-like value', { '1,0:2': 1 }, [], [[], [2]], 3],
    ['false values', { '0,0:1': false, '1,0:2': 0 }, [], [[], []], 0],
    ['same colour, other board', { '1,0:1': true }, [], [[], [1]], 1],
    ['finished list on every board', {}, [2], [[2], [2]], 4],
    ['finished set', {}, new Set([1]), [[1], [1]], 4],
    ['both', { '1,0:2': true }, [1], [[1], [1, 2]], 7],
    ['inherited key', Object.create({ '0,0:1': true }), [], [[], []], 0],
  ];
  for (const [name, zoneDone, finished, done, made] of cases) {
    const t = tally({ cells, w, h, plate: 2, zoneDone, finished });
    assert.deepEqual(t.boards.map((b) => [...b.done]), done, name);
    assert.equal(t.made, made, name);
    assert.equal(t.made, t.boards.reduce((sum, b) => sum + b.made, 0), name);
  }
  assert.equal(tally({ cells, w, h, plate: 2, zoneDone: null, finished: null }).made, 0);
  assert.equal(tally({ cells: Int16Array.from(cells), w, h, plate: 52 }).boards.length, 1);
});

test('budget buys whole packs for what the stock lacks', () => {
  const pal = [['A1', '#FFFFFF'], ['A2', '#000000'], ['A3', '#FF0000']];
  const cases = [
    ['150 missing', [[0, 250]], { A1: 100 }, 100, 5, [[150, 2, 100]], 10],
    ['enough owned', [[0, 250]], { A1: 300 }, 100, 5, [[0, 0, 300]], 0],
    ['price 0', [[0, 250], [1, 40]], {}, 100, 0, [[250, 3, 0], [40, 1, 0]], 0],
    ['code not in stock', [[2, 10]], { A1: 99, B7: 500 }, 100, 2, [[10, 1, 0]], 2],
    ['90 missing', [[1, 130]], { A2: 40 }, 100, 1, [[90, 1, 40]], 1],
    ['100 missing', [[1, 130]], { A2: 30 }, 100, 1, [[100, 1, 30]], 1],
    ['101 missing', [[1, 130]], { A2: 29 }, 100, 1, [[101, 2, 29]], 2],
    ['three packs at 12.5', [[0, 250], [1, 50]], {}, 100, 12.5, [[250, 3, 0], [50, 1, 0]], 50],
    ['no pack or price', [[0, 250]], {}, undefined, undefined, [[250, 3, 0]], 0],
    ['inherited code', [[0, 5]], Object.create({ A1: 5 }), 100, 1, [[5, 1, 0]], 1],
    ['non-number stock', [[0, 5]], { A1: '5' }, 100, 1, [[5, 1, 0]], 1],
  ];
  for (const [name, counts, stock, pack, price, rows, buy] of cases) {
    const b = budget(counts, pal, stock, pack, price);
    assert.deepEqual(b.rows.map((r) => [r.need, r.packs, r.have]), rows, name);
    assert.deepEqual(b.rows.map((r) => [r.id, r.n]), counts, name);
    assert.equal(b.buy, buy, name);
  }
  assert.equal(budget([[0, 100], [1, 100], [2, 100]], pal, {}, 100, 12.5).buy.toFixed(2), '37.50');
  assert.deepEqual(budget([], pal, {}, 100, 5), { rows: [], buy: 0 });
});

test('the shopping words of the prep view', () => {
  const pal = [['A1', '#FFFFFF'], ['A2', '#000000'], ['A3', '#FF0000']];
  const cases = [
    ['40 owned', { A2: 40 }, '差 90 颗，买 1 包'],
    ['30 owned', { A2: 30 }, '差 100 颗，买 1 包'],
    ['29 owned', { A2: 29 }, '差 101 颗，买 2 包'],
  ];
  for (const [name, stock, words] of cases) {
    const [row] = budget([[1, 130]], pal, stock, 100, 0).rows;
    assert.equal(lack(row, '颗').join(''), words, name);
  }
  assert.deepEqual(lack({ need: 7, packs: 1 }, '针'), ['差 7 针，', '买 1 包']);
  const bills = [
    [budget([[0, 100], [1, 100], [2, 100]], pal, {}, 100, 12.5).buy, '大约 ¥37.50'],
    [budget([[0, 100]], pal, {}, 100, 0).buy, ''],
    [budget([[0, 100]], pal, { A1: 100 }, 100, 9).buy, ''],
    [budget([[0, 1], [1, 1], [2, 1]], pal, {}, 100, 0.1).buy, '大约 ¥0.30'],
    [5, '大约 ¥5.00'],
  ];
  for (const [buy, text] of bills) assert.equal(bill(buy), text, String(buy));
  assert.deepEqual(
    [standard221, 'MARD 221', '漫漫 278', 'DMC 常用色', '自定 我的 豆'].map(maker),
    ['MARD', 'MARD', '漫漫', 'DMC', '自定'],
  );
});

test('the copied shopping list names the stock brand and only the short colours', () => {
  const pal = palettes[standard221];
  const a = index(standard221, 'A1');
  const b = index(standard221, 'B7');
  const c = index(standard221, 'H2');
  const { rows } = budget([[a, 130], [b, 40], [c, 250]], pal, { A1: 40, B7: 40 }, 100, 0);
  const text = shoppingText({ name: '草莓兔兔', thing: '豆子', brand: standard221, pack: 100, u: '颗', rows, pal });
  assert.equal(text, '草莓兔兔 要买的豆子（MARD 221，每包 100 颗）\nA1  1 包（差 90 颗）\nH2  3 包（差 250 颗）');
  const none = budget([[a, 10]], pal, { A1: 10 }, 50, 0).rows;
  assert.equal(
    shoppingText({ name: '', thing: '绣线', brand: 'DMC 常用色', pack: 50, u: '针', rows: none, pal }),
    ' 要买的绣线（DMC 常用色，每包 50 针）',
  );
});

test('the colour order of a board: a dark outline colour first, then by beads', () => {
  const pal = [['W', '#FFFFFF'], ['R', '#FF9090'], ['K', '#201818'], ['N', '#303030'], ['B', '#6080E0']];
  const board = (...pairs) => ({ used: new Map(pairs), total: pairs.reduce((sum, [, n]) => sum + n, 0) });
  const cases = [
    ['30 near-black of 530 lead', [[0, 400], [1, 100], [2, 30]], [2, 0, 1]],
    ['20 near-black of 520 stay last', [[0, 400], [1, 100], [2, 20]], [0, 1, 2]],
    ['the darker of two outline colours leads', [[0, 300], [3, 100], [1, 60], [2, 40]], [2, 0, 3, 1]],
    ['equal counts keep the first-met order', [[1, 50], [0, 50], [4, 50]], [1, 0, 4]],
    ['exactly 5 % qualifies', [[0, 95], [2, 5]], [2, 0]],
    ['a dark colour that leads anyway', [[2, 90], [0, 10]], [2, 0]],
    ['no beads', [], []],
  ];
  for (const [name, pairs, ids] of cases) {
    assert.deepEqual(order(board(...pairs), pal).map(([id]) => id), ids, name);
  }
  const twins = [['K', '#201818'], ['K2', '#201818'], ['W', '#FFFFFF']];
  assert.deepEqual(order(board([2, 100], [1, 20], [0, 20]), twins).map(([id]) => id), [1, 2, 0], 'equal lightness: earlier in list');
  assert.deepEqual(order(board([0, 90], [2, 3]), pal), [[0, 90], [2, 3]], 'pairs keep their counts');
});

test('the next unfinished board, from a board on with wrap-around', () => {
  const b = (made, total) => ({ made, total });
  // Six boards, those at 0 and 4 unfinished.
  const six = [b(1, 9), b(5, 5), b(7, 7), b(3, 3), b(0, 2), b(0, 0)];
  const cases = [
    [2, 4],
    [4, 4],
    [5, 0],
    [0, 0],
    [1, 4],
  ];
  for (const [from, found] of cases) assert.equal(unfinished(six, from), found, `from ${from}`);
  assert.equal(unfinished([b(3, 3), b(0, 0)], 1), -1, 'every board complete');
  assert.ok(complete(b(0, 0)), 'a board without beads is complete');
});

test('a stored inventory takes the defaults for what it lacks', () => {
  const cases = [
    [undefined, {}, 100, 0],
    [null, {}, 100, 0],
    ['junk', {}, 100, 0],
    [[1, 2], {}, 100, 0],
    [{ stock: { A1: 5 } }, { A1: 5 }, 100, 0],
    [{ stock: { A1: 5 }, pack: 50, price: 2.5 }, { A1: 5 }, 50, 2.5],
    [{ stock: [], pack: 0, price: -1 }, {}, 100, 0],
    [{ stock: null, pack: 1.5, price: 100001 }, {}, 100, 0],
    [{ pack: '50', price: '3' }, {}, 100, 0],
    [{ pack: 100000, price: 100000 }, {}, 100000, 100000],
    [{ pack: 100001, price: NaN }, {}, 100, 0],
  ];
  for (const [stored, stock, pack, price] of cases) {
    assert.deepEqual(asInventory(stored), { stock, pack, price }, JSON.stringify(stored));
  }
  const { stock, pack, price } = asInventory({ stock: { A1: 5 } });
  const row = budget([[0, 250]], [['A1', '#FFFFFF']], stock, pack, price).rows[0];
  assert.equal(row.packs, 3);
});

test('strays: the rare limit in 64-bit arithmetic', () => {
  const pal = [['K', '#000000'], ['W', '#FFFFFF'], ['G', '#101010'], ['L', '#F0F0F0']];
  const cases = [
    [2000, [[0, 1000], [1, 993], [2, 3], [3, 4]], [2]],
    [10000, [[0, 5000], [1, 4978], [2, 11], [3, 11]], [2, 3]],
    [10000, [[0, 5000], [1, 4976], [2, 12], [3, 12]], null],
    [5000, [[0, 2500], [1, 2490], [2, 5], [3, 5]], [2, 3]],
    [5000, [[0, 2500], [1, 2488], [2, 6], [3, 6]], null],
  ];
  for (const [total, counts, ids] of cases) {
    assert.equal(counts.reduce((s, [, n]) => s + n, 0), total);
    const found = strays(counts, pal);
    assert.deepEqual(found && found.ids, ids, JSON.stringify(counts));
  }
  assert.equal(Math.floor(10000 * 0.0012), 11);
});

test('strays folds each rare colour into its nearest kept colour', () => {
  const pal = [['K', '#000000'], ['W', '#FFFFFF'], ['G', '#101010'], ['L', '#F0F0F0'], ['R', '#FF0000']];
  const found = strays([[1, 500], [0, 400], [3, 2], [2, 1], [4, 1]], pal);
  assert.deepEqual(found.ids, [3, 2, 4]);
  assert.equal(found.beads, 4);
  assert.deepEqual([...found.map], [[3, 1], [2, 0], [4, 1]]);
  assert.equal(found.left, 2);

  // Equal distance: the kept colour with more beads wins, whatever its index.
  const twins = [['A', '#808080'], ['B', '#808080'], ['C', '#7F7F7F']];
  assert.deepEqual([...strays([[1, 500], [0, 400], [2, 1]], twins).map], [[2, 1]]);
  assert.deepEqual([...strays([[0, 500], [1, 400], [2, 1]], twins).map], [[2, 0]]);

  const nothing = [
    ['no rare colour', [[0, 500], [1, 400]]],
    ['all rare', [[0, 3], [1, 2], [2, 1]]],
    ['one kept colour', [[0, 500], [1, 1], [2, 1]]],
    ['no colours', []],
  ];
  for (const [name, counts] of nothing) assert.equal(strays(counts, pal), null, name);
});

// ---- The fast forms of the grid passes against plain ones

// The plain forms: one map per board and a key per colour (tally), a key
// per changed cell (unmark), a cell per stack entry (fill).
const plain = {
  tally({ cells, w, h, plate, zoneDone = {}, finished = [] }) {
    const doneEverywhere = new Set(finished);
    const zones = zoneDone ?? {};
    const colors = new Map();
    const boards = [];
    let total = 0;
    let made = 0;
    for (const { x, y, cols, rows } of tiles(w, h, plate, 0)) {
      const used = new Map();
      for (let row = y; row < y + rows; row++) {
        for (let i = row * w + x; i < row * w + x + cols; i++) if (cells[i] >= 0) used.set(cells[i], (used.get(cells[i]) ?? 0) + 1);
      }
      const board = { x, y, cols, rows, used, done: new Set(), total: 0, made: 0 };
      for (const [id, n] of used) {
        board.total += n;
        colors.set(id, (colors.get(id) ?? 0) + n);
        const key = zoneKey(x, y, plate, id);
        if (doneEverywhere.has(id) || (Object.hasOwn(zones, key) && zones[key])) {
          board.done.add(id);
          board.made += n;
        }
      }
      total += board.total;
      made += board.made;
      boards.push(board);
    }
    return { boards, total, made, colors };
  },
  unmark(before, cells, w, plate, zoneDone, finished) {
    for (let i = 0; i < cells.length; i++) {
      if (before[i] === cells[i]) continue;
      const x = i % w;
      const y = Math.floor(i / w);
      for (const id of [cells[i], before[i]]) {
        delete zoneDone[zoneKey(x - (x % plate), y - (y % plate), plate, id)];
        finished.delete(id);
      }
    }
  },
  fill(cells, w, h, i, ink) {
    const prev = cells[i];
    const changed = [];
    if (prev === ink) return changed;
    const stack = [i];
    while (stack.length) {
      const c = stack.pop();
      if (cells[c] !== prev) continue;
      cells[c] = ink;
      changed.push(c);
      if (c % w > 0) stack.push(c - 1);
      if (c % w < w - 1) stack.push(c + 1);
      if (c >= w) stack.push(c - w);
      if (c < (h - 1) * w) stack.push(c + w);
    }
    return changed;
  },
};

// Random grids of a few colours in blobs, so that fills find regions of
// every shape; marks with keys of every kind, those no board has included.
function randomWork(seed) {
  let s = seed;
  const next = (n) => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s % n;
  };
  const w = 1 + next(70);
  const h = 1 + next(70);
  const plate = [3, 10, 29, 52][next(4)];
  const colours = 1 + next(8);
  const cells = new Int16Array(w * h);
  for (let i = 0; i < cells.length; i++) cells[i] = next(3) === 0 || i < w ? next(colours + 1) - 1 : cells[i - w];
  const zoneDone = {};
  for (let k = next(40); k > 0; k--) zoneDone[`${next(4)},${next(4)}:${next(colours + 1) - 1}`] = next(5) > 0;
  // Keys zoneKey never writes: a leading zero, a space, no number, an empty cell.
  Object.assign(zoneDone, { '00,0:0': true, '0,00:0': true, '0,0:00': true, '01,0:1': true, ' 0,0:1': true, '0,0:x': true, '0,0:-1': true });
  const finished = new Set(Array.from({ length: next(3) }, () => next(colours)));
  return { w, h, plate, colours, cells, zoneDone, finished, next };
}

const boardsOf = (t) => t.boards.map((b) => ({ ...b, used: [...b.used], done: [...b.done] }));

test('tally, the progress clean-up and the fill give what their plain forms give', () => {
  for (let seed = 1; seed <= 300; seed++) {
    const { w, h, plate, colours, cells, zoneDone, finished, next } = randomWork(seed);
    const args = { cells, w, h, plate, zoneDone, finished };
    const fast = tally(args);
    const slow = plain.tally(args);
    assert.deepEqual(boardsOf(fast), boardsOf(slow), `tally, seed ${seed}`);
    assert.deepEqual([[...fast.colors], fast.total, fast.made], [[...slow.colors], slow.total, slow.made], `tally, seed ${seed}`);

    const i = next(cells.length);
    const ink = next(colours + 1) - 1;
    const filled = cells.slice();
    const changed = studio.fill(filled, w, h, i, ink);
    const plainly = cells.slice();
    const plainChanged = plain.fill(plainly, w, h, i, ink);
    assert.deepEqual(filled, plainly, `fill, seed ${seed}`);
    assert.deepEqual([...changed].sort((a, b) => a - b), plainChanged.sort((a, b) => a - b), `fill, seed ${seed}`);

    const [zones, plainZones] = [{ ...zoneDone }, { ...zoneDone }];
    const [done, plainDone] = [new Set(finished), new Set(finished)];
    studio.unmark(cells, filled, w, plate, zones, done);
    plain.unmark(cells, filled, w, plate, plainZones, plainDone);
    assert.deepEqual(Object.entries(zones), Object.entries(plainZones), `unmark, seed ${seed}`);
    assert.deepEqual([...done], [...plainDone], `unmark, seed ${seed}`);
  }
});
