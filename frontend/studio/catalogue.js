// The colour catalogue over the page-wide `palettes`: palette keys and the
// crafts that offer them, nearest colours, and the user's kits. `lab` comes
// from the engine script and `palettes` from the palette script, both loaded
// before the studio module.

export const standard221 = 'MARD 221 · 通用';

// A stored value that is a record of named fields: not null, not a list.
export const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// A palette by key, never one of Object.prototype's names ("constructor").
export function palette(key) {
  return typeof key === 'string' && Object.hasOwn(palettes, key) ? palettes[key] : undefined;
}

// Both MARD 221 tables name the same beads, so they share one stock.
export function stockBrand(key) {
  return key === standard221 ? 'MARD 221' : key;
}

export function paletteName(key) {
  return key === 'MARD 221' ? 'MARD 221 · 旧版' : key;
}

// Crafts: 0 beads, 1 cross-stitch, 2 crochet, 3 bricks.
export function offers(craft, key) {
  const thread = key.startsWith('DMC');
  const brick = key.startsWith('Brick');
  if (craft === 0) return !thread && !brick;
  if (craft === 1 || craft === 2) return thread;
  if (craft === 3) return brick;
  return false;
}

// The keys of the palette menu for one craft, in registry order.
export function offered(craft) {
  return Object.keys(palettes).filter((key) => offers(craft, key));
}

// A palette entry's hex colour in the engine's Lab.
export function hexLab(colour) {
  const n = parseInt(String(colour).slice(1, 7), 16);
  return lab((n >> 16) & 255, (n >> 8) & 255, n & 255);
}

// For each entry of `from` the swatch index of the nearest colour of `to`;
// only a strictly nearer entry replaces the kept one, so ties go low.
export function nearest(from, to) {
  const targets = to.map((entry) => hexLab(entry[1]));
  return from.map((entry) => {
    const [L, a, b] = hexLab(entry[1]);
    let best = 0;
    let bestDistance = Infinity;
    for (let i = 0; i < targets.length; i++) {
      const t = targets[i];
      const distance = (L - t[0]) ** 2 + (a - t[1]) ** 2 + (b - t[2]) ** 2;
      if (distance < bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    return best;
  });
}

const kitKey = /^自定 [A-Za-z0-9_\u4E00-\u9FA5 -]{1,24}$/;
const kitCode = /^[A-Z0-9-]{1,10}$/;
const kitColour = /^#[0-9A-Fa-f]{6}$/;

// The whole key of a user kit: "自定 " and 1 to 24 allowed characters.
export function kitName(key) {
  return typeof key === 'string' && kitKey.test(key);
}

// A kit's contents: 1 to 291 entries of an upper-case code and a hex colour.
export function kitValid(list) {
  return (
    Array.isArray(list) &&
    list.length >= 1 &&
    list.length <= 291 &&
    list.every(
      (entry) =>
        Array.isArray(entry) &&
        typeof entry[0] === 'string' &&
        kitCode.test(entry[0]) &&
        typeof entry[1] === 'string' &&
        kitColour.test(entry[1]),
    )
  );
}

// Start-up: registers the stored kits (the value of "vemra-kits") that pass
// both rules, in stored order. The others stay in the store untouched.
// Returns the keys registered.
export function registerKits(stored) {
  const added = [];
  if (!plain(stored)) return added;
  for (const [key, list] of Object.entries(stored)) {
    if (!kitName(key) || !kitValid(list) || Object.hasOwn(palettes, key)) continue;
    palettes[key] = list;
    added.push(key);
  }
  return added;
}

// The key for a kit the user names in the dialog; null when the name breaks
// the kit rules or the registry already has that key.
export function newKitKey(name) {
  const key = '自定 ' + String(name).trim();
  return kitName(key) && !Object.hasOwn(palettes, key) ? key : null;
}

// A typed list of colour codes, as the code-limit field and the kit dialog
// read it: trimmed, upper case, split on spaces and the usual commas. The
// first item is empty when the text is empty or begins with a separator.
export function codeList(text) {
  return String(text).trim().toUpperCase().split(/[\s,，、]+/);
}

// The kit dialog's lines taken from a palette: the entries named in the codes
// field, in palette order, or every entry when it names none. Null when a
// named code is not in the palette. A separator at the end names no code.
export function kitRows(palette, text) {
  const items = codeList(text);
  const wanted = new Set(items.filter(Boolean));
  const rows = items[0] === '' ? palette : palette.filter(([code]) => wanted.has(code.toUpperCase()));
  if (!rows.length || (items[0] !== '' && rows.length !== wanted.size)) return null;
  return rows.map(([code, colour]) => code + ' ' + colour).join('\n');
}

// The kit typed into the dialog: a code and a colour a line, upper case.
// Null unless every line holds exactly those two, no code repeats and there
// are at most 291 lines.
export function kitEntries(text) {
  const lines = String(text).toUpperCase().trim().split(/\n+/);
  if (lines.length > 291) return null;
  const seen = new Set();
  const kit = [];
  for (const line of lines) {
    const items = line.trim().split(/[\s,，]+/);
    if (items.length !== 2 || !kitCode.test(items[0]) || !kitColour.test(items[1]) || seen.has(items[0])) return null;
    seen.add(items[0]);
    kit.push(items);
  }
  return kit;
}
