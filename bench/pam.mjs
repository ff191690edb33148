// The wasm engine on the same inputs as engine/bench/pam.cpp (vemra_pam),
// with the same arguments and the same output: the grid on standard output,
// the fastest conversion's time on standard error. It runs in node, or
// with --chromium first in a page of Debian's Chromium that loads the
// served engine as the app does.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = new URL('../', import.meta.url);
const args = process.argv.slice(2);
const inChromium = args[0] === '--chromium';
if (inChromium) args.shift();
else vm.runInThisContext(readFileSync(new URL('build/www/engine', root), 'utf8'));
const [picturePath, palettePath, method, dither, maxColors, strength, repeat = '1'] = args;

// P7 with MAXVAL 255, DEPTH 3 or 4: RGBA cells.
function readPam(path) {
  const bytes = readFileSync(path);
  const end = bytes.indexOf('ENDHDR\n');
  if (!bytes.subarray(0, 3).equals(Buffer.from('P7\n')) || end < 0) throw new Error(`${path}: not a PAM file`);
  const header = Object.fromEntries(
    bytes.subarray(3, end).toString('latin1').trim().split('\n').map((line) => line.trim().split(/\s+/)),
  );
  const w = Number(header.WIDTH), h = Number(header.HEIGHT), depth = Number(header.DEPTH);
  if (Number(header.MAXVAL) !== 255 || (depth !== 3 && depth !== 4)) throw new Error('only 8-bit RGB or RGBA PAM');
  const raw = bytes.subarray(end + 7);
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    for (let c = 0; c < 3; c++) data[4 * i + c] = raw[depth * i + c];
    data[4 * i + 3] = depth === 4 ? raw[depth * i + 3] : 255;
  }
  return { w, h, data };
}

const palette = readFileSync(palettePath, 'utf8')
  .split('\n')
  .filter((line) => line && !line.startsWith('#'))
  .map((line) => line.split('\t').slice(0, 2));
const input = {
  ...readPam(picturePath), palette, allow: palette.map((_, s) => s), contrast: 0, bright: 0,
  method, dither: dither === 'none' ? '' : dither, maxColors: Number(maxColors), strength: Number(strength), protect: method !== 'raw',
};

const { grid, times } = inChromium ? await inPage(input, Number(repeat)) : timed(convert, input, Number(repeat));
if (times.length > 1) {
  process.stderr.write(`${Math.min(...times).toFixed(2)} ms\n`);
}

// Runs in node and, as its source, in the page.
function timed(convert, input, repeat) {
  let grid;
  const times = [];
  for (let k = 0; k < Math.max(1, repeat); k++) {
    const start = performance.now();
    grid = convert(input);
    times.push(performance.now() - start);
  }
  return { grid, times };
}

async function inPage(input, repeat) {
  const { chromium } = await import('playwright-core');
  const { serve } = await import('../tools/serve.mjs');
  const server = await serve(fileURLToPath(new URL('build/www', root)), 0);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    // A bare page with the engine alone: the app's own start-up would share the thread.
    await page.route(`${origin}/bench`, (route) =>
      route.fulfill({ contentType: 'text/html', body: '<!doctype html><script src="engine"></script>' }),
    );
    await page.goto(`${origin}/bench`);
    return await page.evaluate(
      ({ source, input, repeat }) => {
        const run = new Function(`return ${source}`)();
        const { grid, times } = run(convert, { ...input, data: new Uint8ClampedArray(input.data) }, repeat);
        return { grid: Array.from(grid), times };
      },
      { source: timed.toString(), input: { ...input, data: Array.from(input.data) }, repeat },
    );
  } finally {
    await browser.close();
    server.close();
  }
}

const rows = [];
for (let y = 0; y < input.h; y++) rows.push(Array.from(grid.slice(y * input.w, (y + 1) * input.w)).join(' '));
process.stdout.write(rows.join('\n') + '\n');
