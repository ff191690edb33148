// Draws the app icon — nine fuse beads on a coral tile — as a PNG of a given
// size, so the build needs no image tools.
import { deflateSync, crc32 } from 'node:zlib';

const coral = [255, 106, 69];
const paper = [251, 250, 247];
const yellow = [255, 207, 51];
const ink = [27, 26, 23];
const beads = [paper, yellow, paper, yellow, ink, yellow, paper, yellow, paper];

// Colour and coverage of one point of the unit square, or null outside.
function at(x, y) {
  const r = 0.225;
  const dx = Math.max(r - x, 0, x - (1 - r));
  const dy = Math.max(r - y, 0, y - (1 - r));
  if (dx * dx + dy * dy > r * r) return null;
  const column = Math.min(2, Math.max(0, Math.round(x * 4 - 1)));
  const row = Math.min(2, Math.max(0, Math.round(y * 4 - 1)));
  const cx = 0.25 + 0.25 * column;
  const cy = 0.25 + 0.25 * row;
  const d = Math.hypot(x - cx, y - cy);
  if (d >= 0.1 || d <= 0.04) return coral;
  // a darker lower rim gives the bead its roundness
  const shade = y > cy && d > 0.078 ? 0.86 : 1;
  return beads[row * 3 + column].map((c) => c * shade);
}

export function appIcon(size) {
  const samples = 4;
  const rows = [];
  for (let y = 0; y < size; y++) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const c = at((x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size);
          if (!c) continue;
          r += c[0];
          g += c[1];
          b += c[2];
          a += 1;
        }
      }
      const n = samples * samples;
      const o = 1 + x * 4;
      if (a) {
        row[o] = Math.round(r / a);
        row[o + 1] = Math.round(g / a);
        row[o + 2] = Math.round(b / a);
      }
      row[o + 3] = Math.round((255 * a) / n);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
