// Pictures that several sections share: the built-in sample picture, the
// crop of a picture, grid thumbnails, bead sprites and the bead glyphs of
// the page's lists.

import { esc, tint } from './ui.js';
import { work } from './work.js';
import { palette } from '../studio.js';

// The built-in sample picture, a bunny in a strawberry cap: one character per
// cell of a 52 × 52 picture, a blank for a transparent cell.
const sample = [
  '',
  '',
  '             kkkk                  kkkk',
  '            kwwwwk                kwwwwk',
  '           kwwwwwwk              kwwwwwwk',
  '          kwwwwwwwwk            kwwwwwwwwk',
  '          kwwwwwwwwk            kwwwwwwwwk',
  '          kwwwppwwwwk          kwwwwppwwwk',
  '          kwwwpppwwwk          kwwwpppwwwk',
  '          kwwwpppwwwk   kkkk   kwwwpppwwwk',
  '          kwwwppppwwwk kggggk kwwwppppwwwk',
  '          kwwwppppwwwkkggggggkkwwwppppwwwk',
  '          kwwwppppwwwkkggggggkkwwwppppwwwk',
  '           kwwwpppwwwkkggggggkkwwwpppwwwk',
  '           kwwwppppkkggggggggggkkppppwwwk',
  '           kwwwppkkggggggggggggggkkppwwwk',
  '            kwwkkkggggggggggggggggkkkwwk',
  '            kkkrrrkggggggggggggggkrrrkkk',
  '           kkrrrrrkkggkkggggkkggkkrrrrrkk',
  '          kkrrrrrrrkkrrkkggkkrrkkrrrrrrrkk',
  '         kkrrrrrrrryyrrrkkkkrrryyrrrrrrrrkk',
  '         krrrrrrrrryyrrrrrrrrrryyrrrrrrrrrk',
  '        krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '       krrrryyrrrrrrrrrrrrrrrrrrrrrrrryyrrrrk',
  '       krrrryyrrrrrrrrrrrrrrrrrrrrrrrryyrrrrk',
  '      krrrrryyrrrrrrrrrrryyrrrrrrrrrrryyrrrrrk',
  '      krrrrrrrrrrrrrrrrrryyrrrrrrrrrrrrrrrrrrk',
  '      krrrrrrrrrrrrrrrrrryyrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrk',
  '     krrrrrrrkrrrrrrrkkrrrrrrkkrrrrrrrkrrrrrrrk',
  '     kkrrrrrkkkrrrrrkwwkkkkkkwwkrrrrrkkkrrrrrkk',
  '     kkkkkkkwwwkkkkkwwwwwwwwwwwwkkkkkwwwkkkkkkk',
  '     kwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwk',
  '     kwwwwwwwwwwkkwwwwwwwwwwwwwwwwkkwwwwwwwwwwk',
  '      kwwwwwwwwk*kkwwwwwwwwwwwwwwk*kkwwwwwwwwk',
  '      kwwwwwwwwk*kkwwwwwwwwwwwwwwk*kkwwwwwwwwk',
  '      kwwwwwwwwkkkkwwwwwwwwwwwwwwkkkkwwwwwwwwk',
  '       kwwwwwwwkkkkwwwwwwwwwwwwwwkkkkwwwwwwwk',
  '       kwwwwwwwwkkwwwwwwkkkkwwwwwwkkwwwwwwwwk',
  '        kpppppwwwwwwwwwwwkkwwwwwwwwwwwpppppk',
  '         kppppwwwwwwwwkwwkkwwkwwwwwwwwppppk',
  '          kpppwwwwwwwwwkkwwkkwwwwwwwwwpppk',
  '           kwwwwwwwwwwwwwwwwwwwwwwwwwwwwk',
  '            kkwwwwwwwwwwwwwwwwwwwwwwwwkk',
  '              kkwwwwwwwwwwwwwwwwwwwwkk',
  '                kkwwwwwwwwwwwwwwwwkk',
  '                  kkkkkwwwwwwkkkkk',
  '                       kkkkkk',
  '',
  '',
];
const sampleColours = { k: '#4b2b1c', w: '#fdf6ee', p: '#fcadb2', r: '#e84854', g: '#3fae7c', y: '#fec832', '*': '#ffffff' };

// Canvases made by sampleImage, so a work knows when its source is the sample.
const samples = new WeakSet();

export function sampleImage() {
  const canvas = document.createElement('canvas');
  canvas.width = 52;
  canvas.height = 52;
  const g = canvas.getContext('2d');
  sample.forEach((row, y) => {
    [...row].forEach((c, x) => {
      if (c === ' ') return;
      g.fillStyle = sampleColours[c];
      g.fillRect(x, y, 1, 1);
    });
  });
  samples.add(canvas);
  return canvas;
}

export const isSample = (picture) => samples.has(picture);

const pictureWidth = (img) => img.naturalWidth || img.width;
const pictureHeight = (img) => img.naturalHeight || img.height;

// The crop `area` of a picture in pixels: left, top, width, height.
export function cropPixels(picture, area) {
  const iw = pictureWidth(picture), ih = pictureHeight(picture);
  return [area[0] * iw, area[1] * ih, area[2] * iw, area[3] * ih];
}

// A thumbnail of a grid record (w, h, cells, brand), one pixel a cell:
// coloured cells opaque in their palette colour, empty cells transparent.
// With `box` ({ x, y, across, down } of cells), only that part is drawn: the
// canvas holds the thumbnail of the same grid and palette otherwise.
export function mini(canvas, d, box) {
  if (!box) {
    canvas.width = d.w;
    canvas.height = d.h;
  }
  const { x, y, across, down } = box ?? { x: 0, y: 0, across: d.w, down: d.h };
  const g = canvas.getContext('2d');
  const image = g.createImageData(across, down);
  // Each colour's four bytes as one word, written a word a cell: the make
  // view's board map draws the whole grid on every mark.
  const word = new Uint8Array(4);
  const colours = (palette(d.brand) ?? []).map(([, colour]) => {
    word.set([1, 3, 5, 7].map((k) => (k < 7 ? parseInt(colour.slice(k, k + 2), 16) : 255)));
    return new Uint32Array(word.buffer)[0];
  });
  const out = new Uint32Array(image.data.buffer);
  // Whole rows are one run of cells.
  if (across === d.w) words(out, 0, d.cells, y * d.w, across * down, colours);
  else for (let r = 0; r < down; r++) words(out, r * across, d.cells, (y + r) * d.w + x, across, colours);
  g.putImageData(image, x, y);
}

// The colour words of n cells from cells[i] on, written from out[k] on.
function words(out, k, cells, i, n, colours) {
  for (const end = i + n; i < end; i++, k++) {
    const rgba = colours[cells[i]];
    if (rgba !== undefined) out[k] = rgba;
  }
}

// One bead of colour hex (none: an empty peg) on a size × size canvas, drawn
// in a 40-unit space; ratio is the bead's diameter as a share of the cell.
export function beadSprite(hex, size, ratio = 0.95) {
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  const g = c.getContext('2d');
  g.scale(size / 40, size / 40);
  const disc = (x, y, r, fill) => {
    g.beginPath();
    g.arc(x, y, r, 0, 2 * Math.PI);
    g.fillStyle = fill;
    g.fill();
  };
  if (!hex) {
    disc(20, 20, 3.6, '#ffffff70');
    return c;
  }
  g.translate(20, 20);
  g.scale(ratio, ratio);
  g.translate(-20, -20);
  disc(20, 20, 20, hex);
  disc(20, 20, 20, '#0000002b');
  disc(20, 19.2, 18.8, hex); // the face sits higher and leaves a darker rim below
  const shine = g.createLinearGradient(0, 0, 32, 40);
  shine.addColorStop(0, '#fff4');
  shine.addColorStop(0.45, '#fff0');
  shine.addColorStop(1, '#0001');
  disc(20, 19.2, 18.8, shine);
  disc(20, 20, 7, '#0000003d');
  disc(20, 20.6, 6, '#cfdae1'); // the board seen through the hole
  return c;
}

// The markup of one bead glyph of swatch index i in the current palette; the
// style sheet draws the `i` element as a bead of colour --c. size names a
// class ("big" in the make view). The page's policy refuses style attributes,
// so the colour rides along as data and `tint` sets it.
export function bead(i, size) {
  const colour = work.pal?.[i]?.[1] ?? '';
  return `<i${size ? ` class="${esc(size)}"` : ''} data-c="${esc(colour)}"></i>`;
}

// Puts markup holding bead glyphs into element and gives each its colour.
export function fill(element, markup) {
  element.innerHTML = markup;
  tint(element);
}

// A bead glyph followed by its colour code.
export function swatch(i) {
  return bead(i) + esc(work.pal?.[i]?.[0] ?? '');
}
