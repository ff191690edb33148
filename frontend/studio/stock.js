// Stock and shopping: the stored inventory of a palette, what to buy for a
// grid, the rare colours worth folding away, and the shopping block's words.

import { plain, stockBrand, nearest } from './catalogue.js';

const defaultPack = 100;
const defaultPrice = 0;

// Local storage key of the stock for a palette key.
export function stockKey(key) {
  return `vemra-stock:${stockBrand(key)}`;
}

// The `Inventory` a stored value stands for: a field that is missing or out
// of range takes its default, so a record without `pack` never makes NaN packs.
export function asInventory(stored) {
  const record = plain(stored) ? stored : {};
  const { stock, pack, price } = record;
  return {
    stock: plain(stock) ? stock : {},
    pack: Number.isInteger(pack) && pack >= 1 && pack <= 100000 ? pack : defaultPack,
    price: Number.isFinite(price) && price >= 0 && price <= 100000 ? price : defaultPrice,
  };
}

// The beads of a palette entry the stock holds; 0 for anything unreadable.
export function owned(stock, entry) {
  if (!entry || stock === null || typeof stock !== 'object' || !Object.hasOwn(stock, entry[0])) return 0;
  const n = stock[entry[0]];
  return Number.isFinite(n) && n > 0 ? n : 0;
}

// What to buy for (swatch index, beads) pairs, in their order.
export function budget(counts, pal, stock, pack, price) {
  const { pack: perPack, price: perPackPrice } = asInventory({ pack, price });
  const rows = [];
  let packs = 0;
  for (const [id, n] of counts) {
    const have = owned(stock, pal[id]);
    const need = Math.max(0, n - have);
    const row = { id, n, have, need, packs: Math.ceil(need / perPack) };
    packs += row.packs;
    rows.push(row);
  }
  return { rows, buy: packs * perPackPrice };
}

// Rare colours worth folding into the nearest kept colour, or null.
export function strays(counts, pal) {
  const all = [...counts];
  let total = 0;
  for (const [, n] of all) total += n;
  // The product stays a 64-bit float: 10000 beads give 11.999… and so 11.
  const limit = Math.max(3, Math.floor(total * 0.0012));
  const rare = all.filter(([, n]) => n <= limit);
  const kept = all.filter(([, n]) => n > limit);
  if (rare.length === 0 || kept.length < 2) return null;
  const into = nearest(
    rare.map(([id]) => pal[id]),
    kept.map(([id]) => pal[id]),
  );
  const map = new Map();
  let beads = 0;
  rare.forEach(([id, n], i) => {
    map.set(id, kept[into[i]][0]);
    beads += n;
  });
  return { ids: rare.map(([id]) => id), beads, map, left: kept.length };
}

// The words of the prep view's shopping block, for one BudgetRow that is
// short: [what is missing, what to buy]; u is the craft's count word.
export function lack(row, u) {
  return [`差 ${row.need} ${u}，`, `买 ${row.packs} 包`];
}

// The bill line of a budget: '' (hidden) when nothing costs anything.
export function bill(buy) {
  return buy > 0 ? `大约 ¥${buy.toFixed(2)}` : '';
}

// The first word of a palette key ("MARD 221 · 通用" → "MARD"): the shop's name.
export function maker(key) {
  return key.split(' ')[0];
}

// The text the copy button puts on the clipboard: a heading, then one line
// per short colour; no line break at the end.
export function shoppingText({ name, thing, brand, pack, u, rows, pal }) {
  const lines = [`${name} 要买的${thing}（${stockBrand(brand)}，每包 ${pack} ${u}）`];
  for (const row of rows) {
    if (row.need > 0) lines.push(`${pal[row.id][0]}  ${row.packs} 包（差 ${row.need} ${u}）`);
  }
  return lines.join('\n');
}
