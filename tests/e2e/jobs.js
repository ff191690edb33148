// Sheet jobs for the export module's browser tests, as the export step
// builds them, and what the tests read back from the files.
import { recount } from '../../frontend/studio.js';

// n colours, far enough apart to tell by a pixel; codes "C1", "C2", ...
export function colours(n) {
  return Array.from({ length: n }, (_, i) => {
    const hue = (i * 137.508) % 360;
    const light = 0.35 + 0.3 * ((i * 7) % 5) / 4;
    const a = 0.6 * Math.min(light, 1 - light);
    const channel = (k) => {
      const t = (k + hue / 30) % 12;
      return Math.round(255 * (light - a * Math.max(-1, Math.min(t - 3, 9 - t, 1))));
    };
    const hex = [channel(0), channel(8), channel(4)].map((c) => c.toString(16).padStart(2, '0').toUpperCase()).join('');
    return [`C${i + 1}`, `#${hex}`];
  });
}

// A job of w × h cells whose cell (x, y) holds colour at(x, y) of n colours.
export function job(w, h, n, at, fields = {}) {
  const cells = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) cells.push(at(x, y));
  return {
    volume: 0,
    layout: 'studio',
    accent: '#ff623e',
    stamp: '',
    logo: null,
    cells,
    pal: colours(n),
    w,
    h,
    brand: 'MARD 221 · 通用',
    counts: recount(cells).counts,
    plate: 52,
    pitch: 2.8,
    name: '兔子',
    author: '',
    note: '',
    mirror: false,
    codes: true,
    stats: true,
    pack: 100,
    line: '#374151',
    step: 10,
    effect: false,
    ...fields,
  };
}

// The bytes of what output(job) makes in the page.
export async function made(tab, job) {
  const text = await tab.evaluate(async (j) => {
    const file = await window.served.output(j);
    const bytes = new Uint8Array(await file.arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return `${file.type} ${btoa(binary)}`;
  }, job);
  const [type, base64] = text.split(' ');
  return { type, bytes: Buffer.from(base64, 'base64') };
}
