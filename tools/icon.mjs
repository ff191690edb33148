// Writes the executable's icon: the app icon at seven sizes, each image
// stored as a PNG of 32 bits per pixel in one .ico file. The Windows build
// declares it as icon 1; the Linux window takes the same pictures.
// Usage: node tools/icon.mjs <out.ico>
import { writeFile } from 'node:fs/promises';
import { appIcon } from './appicon.mjs';

export const iconSizes = [16, 24, 32, 48, 64, 128, 256];

export function icoFile(sizes = iconSizes) {
  const pictures = sizes.map((size) => appIcon(size));
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0); // reserved
  head.writeUInt16LE(1, 2); // an icon, not a cursor
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((size, i) => {
    const entry = 6 + 16 * i;
    head.writeUInt8(size % 256, entry); // 0 stands for 256
    head.writeUInt8(size % 256, entry + 1);
    head.writeUInt8(0, entry + 2); // no colour table
    head.writeUInt8(0, entry + 3);
    head.writeUInt16LE(1, entry + 4); // planes
    head.writeUInt16LE(32, entry + 6); // bits per pixel
    head.writeUInt32LE(pictures[i].length, entry + 8);
    head.writeUInt32LE(offset, entry + 12);
    offset += pictures[i].length;
  });
  return Buffer.concat([head, ...pictures]);
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [out] = process.argv.slice(2);
  if (!out) {
    console.error('usage: node tools/icon.mjs <out.ico>');
    process.exit(2);
  }
  await writeFile(out, icoFile());
}
