import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadServed } from './engine-inputs.js';

loadServed('engine', 'palettes');
const { codeList, kitRows, kitEntries, newKitKey } = await import('../../frontend/studio.js');

const colour = (i) => '#' + (i * 0x3f).toString(16).toUpperCase().padStart(6, '0');
const lines = (n) => Array.from({ length: n }, (_, i) => `K${i} ${colour(i)}`).join('\n');

test('kit text: what the dialog stores and what it refuses', () => {
  const cases = [
    ['lower case is stored upper', 'a1 #faf5cd\nb2 #00ff00', [['A1', '#FAF5CD'], ['B2', '#00FF00']]],
    ['comma and full-width comma between code and colour', 'A1,#FAF5CD\nA2，#112233\nA3 , #445566',
      [['A1', '#FAF5CD'], ['A2', '#112233'], ['A3', '#445566']]],
    ['blank lines between rows and spaces around them', '\n  A1 #FAF5CD  \n\n\nA2\t#112233\n', [['A1', '#FAF5CD'], ['A2', '#112233']]],
    ['Windows line ends', 'A1 #FAF5CD\r\nA2 #112233\r\n', [['A1', '#FAF5CD'], ['A2', '#112233']]],
    ['codes of ten characters with hyphens', 'UNKNOWN-01 #ABCDEF\n0123456789 #000000', [['UNKNOWN-01', '#ABCDEF'], ['0123456789', '#000000']]],
    ['a duplicate code', 'A1 #FAF5CD\na1 #112233', null],
    ['a third item', 'A1 #FAF5CD extra', null],
    ['a code alone', 'A1', null],
    ['a short colour', 'A1 #FFF', null],
    ['a colour without #', 'A1 FAF5CD', null],
    ['a code of eleven characters', 'ABCDEFGHIJK #FAF5CD', null],
    ['a code with other letters', 'A_1 #FAF5CD', null],
    ['a "、" between code and colour', 'A1、#FAF5CD', null],
    ['an empty text', '', null],
    ['a line of spaces among rows', 'A1 #FAF5CD\n   \nA2 #112233', null],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(kitEntries(text), want, what);
});

test('kit text: 291 lines are a kit, 292 are not', () => {
  assert.equal(kitEntries(lines(291)).length, 291);
  assert.equal(kitEntries(lines(292)), null);
});

test('kit rows taken from the current palette', () => {
  const palette = [['A1', '#FAF5CD'], ['A2', '#FCFED6'], ['H7', '#000000']];
  const cases = [
    ['an empty field takes every entry', '  ', 'A1 #FAF5CD\nA2 #FCFED6\nH7 #000000'],
    ['palette order, whatever the typed order', 'h7 a1', 'A1 #FAF5CD\nH7 #000000'],
    ['the same code twice gives one line', 'A1，a1、A1', 'A1 #FAF5CD'],
    ['a separator at the end names nothing', 'A2, H7,', 'A2 #FCFED6\nH7 #000000'],
    ['a code the palette lacks', 'A1 Z9', null],
    ['no code of the palette', 'Z9', null],
    ['a list that begins with a comma takes every entry', ',Z9', 'A1 #FAF5CD\nA2 #FCFED6\nH7 #000000'],
  ];
  for (const [what, text, want] of cases) assert.equal(kitRows(palette, text), want, what);
  assert.equal(kitRows([], ''), null, 'an empty palette gives no row');
});

test('code lists split like the code-limit field', () => {
  assert.deepEqual(codeList(' a1，a2、b3 ,c4\n d5 '), ['A1', 'A2', 'B3', 'C4', 'D5']);
  assert.deepEqual(codeList(''), ['']);
  assert.deepEqual(codeList('、A1'), ['', 'A1']);
});

test('kit names the dialog accepts', () => {
  globalThis.palettes['自定 小店'] = [['A1', '#FFFFFF']];
  const cases = [
    ['  我的 Kit_2-b ', '自定 我的 Kit_2-b'],
    ['x'.repeat(24), '自定 ' + 'x'.repeat(24)],
    ['x'.repeat(25), null],
    ['好!', null],
    ['', null],
    ['   ', null],
    ['小店', null],
    [' 小店 ', null],
  ];
  try {
    for (const [name, want] of cases) assert.equal(newKitKey(name), want, name);
  } finally {
    delete globalThis.palettes['自定 小店'];
  }
});
