// Builds the served `palettes` script from the colour tables in
// data/palettes/: frontend/palettes.js with its two slots filled in.
import { readFile } from 'node:fs/promises';

// Registry order; the general-purpose MARD table is added last, on its own.
export const tables = [
  ['MARD 221', 'mard221.tsv'],
  ['MARD 291', 'mard291.tsv'],
  ['COCO 291', 'coco291.tsv'],
  ['漫漫 278', 'manman278.tsv'],
  ['盼盼 289', 'panpan289.tsv'],
  ['DMC 常用色', 'dmc-common.tsv'],
  ['BrickLink 常用色', 'bricklink-common.tsv'],
];
export const general = ['MARD 221 · 通用', 'mard221-general.tsv'];

const codeRule = /^[A-Z0-9-]{1,10}$/;
const colourRule = /^#[0-9A-F]{6}$/;

// One table: a first line naming the source, then CODE<TAB>#RRGGBB per line.
export function readTable(text, name) {
  const lines = text.split('\n');
  if (lines.at(-1) === '') lines.pop();
  if (!lines[0]?.startsWith('#')) throw new Error(`${name}:1: the first line must name the source ("# source: ...")`);
  const entries = [];
  const seen = new Set();
  for (let i = 1; i < lines.length; i++) {
    const fields = lines[i].replace(/\r$/, '').split('\t');
    const where = `${name}:${i + 1}`;
    if (fields.length !== 2) throw new Error(`${where}: expected CODE<TAB>#RRGGBB, got ${JSON.stringify(lines[i])}`);
    const [code, colour] = fields;
    if (!codeRule.test(code)) throw new Error(`${where}: bad colour code ${JSON.stringify(code)}`);
    if (!colourRule.test(colour)) throw new Error(`${where}: colour of ${code} must be # and six upper-case hex digits, got ${JSON.stringify(colour)}`);
    if (seen.has(code)) throw new Error(`${where}: code ${code} appears twice`);
    seen.add(code);
    entries.push([code, colour]);
  }
  if (entries.length === 0) throw new Error(`${name}: no colours`);
  return entries;
}

async function load(dir, file) {
  return readTable(await readFile(`${dir}/${file}`, 'utf8'), file);
}

export async function palettesScript(dir = 'data/palettes', templatePath = 'frontend/palettes.js') {
  const template = await readFile(templatePath, 'utf8');
  for (const slot of ['__PALETTES__', '__MARD_221_GENERAL__']) {
    if (!template.includes(slot)) throw new Error(`${templatePath}: no ${slot} slot`);
  }
  const rows = [];
  for (const [key, file] of tables) {
    rows.push(`  ${JSON.stringify(key)}: ${JSON.stringify(await load(dir, file))},`);
  }
  const object = `{\n${rows.join('\n')}\n}`;
  const last = JSON.stringify(await load(dir, general[1]));
  return template.replace('__PALETTES__', () => object).replace('__MARD_221_GENERAL__', () => last);
}
