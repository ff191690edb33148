// The 300 dpi tag of the saved PNG: one pHYs chunk of 11811 pixels per metre
// before the image data. Only chunk headers are read; the pixel data are
// never decoded, copied or re-encoded.

const table = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

// The PNG standard's CRC-32.
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = table[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const perMetre = 11811; // 300 dots per inch

// The 21 bytes of the resolution chunk.
export function resolutionChunk() {
  const chunk = new Uint8Array(21);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, 9);
  chunk.set([0x70, 0x48, 0x59, 0x73], 4); // pHYs
  view.setUint32(8, perMetre);
  view.setUint32(12, perMetre);
  chunk[16] = 1; // the metre
  view.setUint32(17, crc32(chunk.subarray(4, 17)));
  return chunk;
}

const type = (bytes) => String.fromCharCode(...bytes);

// Where the chunk goes in a PNG of `size` bytes, reading chunk headers with
// read(offset, length) -> bytes: { at, drop }, the offset of the first pHYs
// (replaced: drop its bytes) or IDAT chunk (inserted before: drop 0). Every
// step moves forward by at least one header, and a chunk that claims to run
// past the end stops the walk.
export async function placeResolution(size, read) {
  let at = 8;
  while (at + 8 <= size) {
    const header = await read(at, 8);
    const length = new DataView(header.buffer, header.byteOffset, 8).getUint32(0);
    const name = type(header.subarray(4, 8));
    if (at + 12 + length > size) break;
    if (name === 'pHYs') return { at, drop: length + 12 };
    if (name === 'IDAT') return { at, drop: 0 };
    at += length + 12;
  }
  throw new Error('PNG 编码错误');
}

const encoded = (canvas) => new Promise((done) => canvas.toBlob(done, 'image/png'));

// Reads a Blob's bytes through a window of 4 KiB: the headers before the
// image data are nearly always in the first one, so the walk reads once.
function reader(blob) {
  let start = 0;
  let bytes = new Uint8Array(0);
  return async (at, n) => {
    if (at < start || at + n > start + bytes.length) {
      start = at;
      bytes = new Uint8Array(await blob.slice(at, at + Math.max(n, 4096)).arrayBuffer());
    }
    return bytes.subarray(at - start, at - start + n);
  };
}

// The canvas as a PNG file tagged 300 dpi.
export async function png300(canvas) {
  const blob = await encoded(canvas);
  if (!blob) throw new Error('图片太大，请改为 PDF');
  const { at, drop } = await placeResolution(blob.size, reader(blob));
  return new Blob([blob.slice(0, at), resolutionChunk(), blob.slice(at + drop)], { type: 'image/png' });
}
