import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readTable } from '../../tools/palettes.mjs';
import { loadServed } from './engine-inputs.js';

loadServed('palettes');
const { palettes } = globalThis;

// "A1–A26" stands for A1, A2, … A26, numbered with as many digits as its first end.
function expand(list) {
  return list.split(', ').flatMap((item) => {
    const run = /^([A-Z-]*?)(\d+)–\1(\d+)$/.exec(item);
    if (!run) return [item];
    const [, prefix, first, last] = run;
    const codes = [];
    for (let n = Number(first); n <= Number(last); n++) codes.push(prefix + String(n).padStart(first.length, '0'));
    return codes;
  });
}

const mard221 = 'A1–A26, B1–B32, C1–C29, D1–D26, E1–E24, F1–F25, G1–G21, H1–H23, M1–M15';
const listed = [
  ['MARD 221', 221, mard221],
  ['MARD 291', 291, `${mard221}, P1–P23, R1–R28, T1, Y1–Y5, ZG1–ZG8, Q1–Q5`],
  ['COCO 291', 291,
    'A01–A12, B01–B11, C01–C10, D1–D8, E01–E15, F01–F25, G01–G08, GB1–GB8, H01–H32, J01–J22, K01–K39, L1, ' +
    'L10–L14, L2–L9, M01–M23, N1–N5, S1, S10–S15, S2–S9, W1–W5, Y01–Y15, Z01–Z24'],
  ['漫漫 278', 278,
    'A1–A7, A10, A20, A11–A19, A21–A25, B1–B15, C1–C19, D1–D36, DH1, DH10–DH15, DH2–DH9, E1–E7, A8, E8, A9, ' +
    'E9–E23, F1–F12, G2–G12, G1, G13–G15, IC1–IC3, IC04, IC5–IC15, N5, Q2–Q13, Q1, Q14, Q15, R01–R15, YX1, ' +
    'YX10–YX15, YX2–YX9, Y1–Y5, L2, L6, L7, N1–N4, P1–P23, T1–T7, S1–S15'],
  ['盼盼 289', 289,
    '65, 2, 28, 3, 74, 29, 4, 88, 90, 89, 100, 99, 131, 138, 150, 216, 213, 223, 218, 242, 276, 270, 274, 288–290, ' +
    '168, 172, 166, 167, 174, 169, 171, 177, 170, 164, 176, 173, 175, 165, 178, 69, 71, 55, 73, 72, 56, 157, 159, ' +
    '158, 195, 187, 185, 190, 193, 183, 184, 182, 179, 194, 186, 188, 180, 189, 181, 67, 24, 22, 21, 23, 37, 68, ' +
    '70, 156, 151, 160, 152, 231, 237, 238, 233, 235, 227, 230, 234, 226, 224, 228, 225, 229, 232, 236, 59, 60, 57, ' +
    '58, 61, UNKNOWN-01–UNKNOWN-04, 254–261, 48, 33, 26, 66, 39, 11, 44, 10, 79, 96, 97, 106, 128–130, 141, 142, ' +
    '147, 191, 192, 207, 206, 205, 222, 240, 248, 262, 269, 268, 285–287, 64, 30, 63, 77, 34, 25, 9, 52, 42, 121, ' +
    '122, 120, 140, 139, 143, 149, 163, 196, 202, 197, 212, 239, 263, 267, 271, 265, 279–281, 46, 36, 8, 75, 32, ' +
    '27, 7, 94, 93, 92, 105, 104, 103, 102, 101, 118, 119, 124, 153, 161, 162, 198, 217, 244, 249, 273, 18, 38, ' +
    '62, 6, 40, 20, 41, 84, 98, 83, 125–127, 137, 135, 221, 220, 210, 215, 241, 253, 252, 250, 282, 35, 31, 53, ' +
    '54, 5, 16, 47, 81, 82, 116, 117, 136, 148, 154, 204, 211, 245, 246, 243, 275, 266, 272, 264, 283, 284, 76, ' +
    '49, 80, 19, 43, 50, 17, 12, 91, 87, 112, 113, 115, 114, 133, 134, 144, 203, 208, 199, 247, 15, 1, 13, 78, ' +
    '45, 51, 14, 85, 95, 86, 123, 132, 145, 146, 201, 200, 214, 219, 209, 251, 291, 277, 278'],
  ['DMC 常用色', 50,
    '310, B5200, 3865, 321, 666, 498, 817, 605, 604, 603, 956, 740–742, 444, 307, 445, 702–704, 699, 890, 3846, ' +
    '3845, 3812, 820, 798, 995, 996, 799, 809, 550, 552, 554, 208, 209, 211, 938, 3371, 801, 434, 436, 738, 739, ' +
    '945, 754, 415, 318, 317, 3799'],
  ['BrickLink 常用色', 43,
    '1, 86, 85, 11, 59, 5, 167, 220, 120, 88, 69, 2, 90, 241, 28, 150, 68, 4, 110, 3, 103, 158, 34, 155, 80, 6, ' +
    '36, 48, 39, 152, 63, 7, 153, 156, 42, 105, 55, 89, 71, 157, 154, 47, 104'],
  ['MARD 221 · 通用', 221, mard221],
];

const codes = (key) => palettes[key].map(([code]) => code);
const colour = (key, code) => palettes[key].find(([c]) => c === code)?.[1];

test('the registry holds the eight built-in tables in menu order', () => {
  assert.deepEqual(Object.keys(palettes), listed.map(([key]) => key));
});

for (const [key, count, list] of listed) {
  test(`${key}: ${count} entries, codes unique and in the listed order, upper-case colours`, () => {
    assert.equal(palettes[key].length, count);
    assert.deepEqual(codes(key), expand(list));
    assert.equal(new Set(codes(key)).size, count);
    for (const entry of palettes[key]) {
      assert.equal(entry.length, 2, String(entry));
      assert.match(entry[0], /^[A-Z0-9-]{1,10}$/);
      assert.match(entry[1], /^#[0-9A-F]{6}$/, `${key} ${entry[0]}`);
    }
  });
}

test('盼盼 289 holds the numbers 1 to 291 but 107–111 and 155, and four unknown codes', () => {
  const expected = [];
  for (let n = 1; n <= 291; n++) if (!(n >= 107 && n <= 111) && n !== 155) expected.push(String(n));
  expected.push('UNKNOWN-01', 'UNKNOWN-02', 'UNKNOWN-03', 'UNKNOWN-04');
  assert.deepEqual([...codes('盼盼 289')].sort(), expected.sort());
});

test('MARD 291 begins with the 221 entries of MARD 221', () => {
  assert.deepEqual(palettes['MARD 291'].slice(0, 221), palettes['MARD 221']);
});

test('the two MARD 221 tables share exactly four colours', () => {
  const older = palettes['MARD 221'];
  const general = palettes['MARD 221 · 通用'];
  const same = older.filter(([code, hex], i) => general[i][0] === code && general[i][1] === hex);
  assert.deepEqual(same, [['B25', '#4E846D'], ['C1', '#E8FFE7'], ['G15', '#FCF9E0'], ['H21', '#FFFBE1']]);
});

test('only COCO 291 and 漫漫 278 repeat colours, and only these', () => {
  const repeats = {};
  for (const key of Object.keys(palettes)) {
    const byColour = new Map();
    for (const [code, hex] of palettes[key]) byColour.set(hex, [...(byColour.get(hex) ?? []), code]);
    const twice = [...byColour].filter(([, list]) => list.length > 1);
    if (twice.length) repeats[key] = Object.fromEntries(twice);
  }
  assert.deepEqual(repeats, {
    'COCO 291': { '#FFFFFF': ['A01', 'L14'], '#FFFDF7': ['A03', 'A11'] },
    '漫漫 278': { '#D093BC': ['S8', 'S9'] },
  });
});

test('telling rows', () => {
  const rows = [
    ['MARD 221', 'A1', '#FAF5CD'],
    ['MARD 221 · 通用', 'A1', '#FAF4C8'],
    ['MARD 221', 'M15', '#747D7A'],
    ['MARD 221 · 通用', 'M15', '#757D78'],
    ['COCO 291', 'A01', '#FFFFFF'],
    ['盼盼 289', '65', '#FAF5CD'],
    ['DMC 常用色', '310', '#000000'],
    ['BrickLink 常用色', '1', '#F3F4EF'],
  ];
  for (const [key, code, hex] of rows) assert.equal(colour(key, code), hex, `${key} ${code}`);
  for (const key of ['COCO 291', '盼盼 289', 'DMC 常用色', 'BrickLink 常用色']) {
    assert.deepEqual(palettes[key][0], rows.find(([k]) => k === key).slice(1));
  }
});

test('a colour table with a bad line is refused with its file and line', () => {
  const cases = [
    ['A1\t#FFFFFF\n', /t\.tsv:1: the first line must name the source/],
    ['# s\nA1\t?\n', /t\.tsv:2: colour of A1/],
    ['# s\nA1\t#ffffff\n', /t\.tsv:2: colour of A1/],
    ['# s\na1\t#FFFFFF\n', /t\.tsv:2: bad colour code/],
    ['# s\nA1 #FFFFFF\n', /t\.tsv:2: expected CODE<TAB>#RRGGBB/],
    ['# s\nA1\t#FFFFFF\nA1\t#000000\n', /t\.tsv:3: code A1 appears twice/],
    ['# s\n', /t\.tsv: no colours/],
  ];
  for (const [text, message] of cases) assert.throws(() => readTable(text, 't.tsv'), message, JSON.stringify(text));
  assert.deepEqual(readTable('# s\r\nA1\t#FFFFFF\r\nB2\t#000000', 't.tsv'), [['A1', '#FFFFFF'], ['B2', '#000000']]);
});
