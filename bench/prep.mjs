// The prep view's fields at 500 × 500 cells in 221 colours, in Chromium: for
// each keystroke the script it sets off, from the key's press (the browser's
// own editing of the field included) to the end of the input handlers, and
// the time to the frame that shows it (a task queued from the next animation
// frame). The ledger's 家里有 and the pack field 每包 of the prep view, the
// board-spec dialog's three fields, and the stock dialog's pack, price,
// search and counts; beside them, as the floor, keystrokes that leave a
// ledger field invalid, which store and update nothing. Goal: at most 16 ms
// of script a keystroke.
// Usage: node bench/prep.mjs [www folder ...]   (make bench; build/www)
// Several folders (an older build beside the new one) take turns, field by
// field, in one run.
import { launch, storedWork, seeded } from '../tests/e2e/browser.js';
import { median, ms } from './editor-page.mjs';

const side = 500;
const rounds = 3;
const roots = process.argv.slice(2);
if (!roots.length) roots.push('build/www');

// Every colour of the palette, scattered, with a few holes (764 to 1431 beads
// a colour); the even colours are short, the odd ones owned, packs cost 2.5.
function fixture() {
  const cells = [];
  let seed = 7;
  for (let i = 0; i < side * side; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    // The upper bits: the lower ones of this generator repeat in short cycles.
    const bits = Math.floor(seed / 65536);
    cells.push(bits % 23 === 0 ? -1 : bits % 221);
  }
  return storedWork({ id: 'bench', stage: 'prep', w: side, h: side, name: 'bench', cells, time: Date.now() });
}

// Each keystroke's figures, kept in the page: the clock starts as the key
// goes down and the script ends with the last input handler (this one runs
// on the window, after the field's own and the document's).
const hooks = `
  window.keystrokes = [];
  let t0 = 0;
  addEventListener('keydown', () => (t0 = performance.now()), { capture: true });
  addEventListener('input', () => {
    const script = performance.now() - t0;
    requestAnimationFrame(() => setTimeout(() => window.keystrokes.push({ script, frame: performance.now() - t0 })));
  });`;

async function open(web) {
  const record = fixture();
  const stock = {};
  const codes = await codesOf(web);
  codes.forEach((code, i) => (stock[code] = i % 2 ? 2000 : 500));
  const values = {
    'vemra-working': JSON.stringify(record),
    'vemra-stock:MARD 221': JSON.stringify({ stock, pack: 100, price: 2.5 }),
  };
  const { tab } = await web.page({ fragment: '#prep', init: seeded(values) + hooks });
  await tab.waitForFunction(() => document.querySelectorAll('#ledger tbody tr').length === 221, null, { timeout: 120000 });
  return tab;
}

// The palette's codes, read from the served palette data.
let codes = null;
async function codesOf(web) {
  if (codes) return codes;
  const { tab } = await web.page();
  codes = await tab.evaluate(() => palettes['MARD 221 · 通用'].map(([code]) => code));
  await tab.context().close();
  return codes;
}

// Presses each key in turn with the field focused, each after the frame of
// the one before; the figures of the keys that fired an input event.
async function typeInto(tab, keys) {
  const out = [];
  for (const key of keys) {
    await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const before = await tab.evaluate(() => window.keystrokes.length);
    await tab.keyboard.press(key);
    await tab.waitForFunction((n) => window.keystrokes.length > n, before);
    out.push(await tab.evaluate(() => window.keystrokes.at(-1)));
  }
  return out;
}

// The same into the field of selector, clicked and with the caret at its end.
async function typeAt(tab, selector, keys) {
  await tab.click(selector);
  await tab.keyboard.press('End');
  return typeInto(tab, keys);
}

// The fields, each with the keys typed into it from its stored value; every
// key changes what is stored (an emptied number stores nothing).
const fields = [
  {
    name: '家里有, first row',
    // 500 owned of 1431: short, enough at 12000, short again.
    async run(tab) {
      await tab.click('#ledger tbody tr:first-child input');
      return typeInto(tab, ['1', '2', '0', '0', '0', 'Backspace', 'Backspace', 'Backspace', 'Backspace', 'Backspace', '5']);
    },
  },
  {
    name: '家里有, refused',
    // "5e" is no number: only the odd keys, which store nothing, count.
    async run(tab) {
      const keys = ['e', 'Backspace', 'e', 'Backspace', 'e', 'Backspace', 'e', 'Backspace'];
      return (await typeAt(tab, '#ledger tbody tr:nth-child(2) input', keys)).filter((_, i) => i % 2 === 0);
    },
  },
  {
    name: '每包',
    async run(tab) {
      const keys = ['Backspace', 'Backspace', 'Backspace', '2', '5', '0', 'Backspace', 'Backspace', 'Backspace', '1', '0', '0'];
      return typeAt(tab, '#qty', keys);
    },
  },
  {
    name: 'spec: plate',
    async run(tab) {
      await tab.click('#spec');
      return typeAt(tab, '#plate', ['Backspace', '9', 'Backspace', '2', 'Backspace', 'Backspace', '5', '2']);
    },
  },
  {
    name: 'spec: diameter, pitch',
    async run(tab) {
      await tab.click('#measured summary');
      const out = await typeAt(tab, '#diameter', ['Backspace', '5', 'Backspace', '6']);
      out.push(...(await typeAt(tab, '#pitch', ['Backspace', '9', 'Backspace', '8'])));
      await tab.keyboard.press('Escape');
      await tab.waitForFunction(() => !document.getElementById('modal').open);
      return out;
    },
  },
  {
    name: 'stock: pack, price',
    async run(tab) {
      await tab.evaluate(async () => (await import('/app')).go('home'));
      await tab.click('#stock');
      const out = await typeAt(tab, '#stockPack', ['Backspace', '5', 'Backspace', '0']);
      out.push(...(await typeAt(tab, '#price', ['Backspace', '7', 'Backspace', '5'])));
      return out;
    },
  },
  {
    name: 'stock: search',
    async run(tab) {
      return typeAt(tab, '#findCode', ['a', '1', 'Backspace', 'Backspace', 'b', 'Backspace']);
    },
  },
  {
    name: 'stock: a count',
    async run(tab) {
      const out = await typeAt(tab, '#stockList label:first-child input', ['1', '2', 'Backspace', 'Backspace']);
      await tab.keyboard.press('Escape');
      await tab.waitForFunction(() => !document.getElementById('modal').open);
      await tab.evaluate(async () => (await import('/app')).go('prep'));
      return out;
    },
  },
];

const webs = [];
try {
  for (const root of roots) webs.push({ root, web: await launch({ root }) });
  const tabs = [];
  for (const { web } of webs) tabs.push(await open(web));
  // figures[root][field] = [{ script, frame }, ...]
  const figures = roots.map(() => fields.map(() => []));
  for (let round = 0; round < rounds; round++) {
    for (let f = 0; f < fields.length; f++) {
      for (let r = 0; r < roots.length; r++) figures[r][f].push(...(await fields[f].run(tabs[r])));
    }
  }
  console.log(`prep fields, ${side} × ${side} cells in 221 colours; a keystroke's script, goal ≤ 16 ms`);
  roots.forEach((root, r) => {
    if (roots.length > 1) console.log(root);
    fields.forEach(({ name }, f) => {
      const list = figures[r][f];
      const script = list.map((k) => k.script);
      const frame = list.map((k) => k.frame);
      console.log(
        `${name.padEnd(22)} script median ${ms(median(script))}  max ${ms(Math.max(...script))}   ` +
          `to the frame median ${ms(median(frame))}  max ${ms(Math.max(...frame))}   (${list.length} keys)`,
      );
    });
  });
} finally {
  for (const { web } of webs) await web.close();
}
