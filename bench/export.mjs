// The sheet export at 500 × 500 cells with 120 colours in Chromium, through
// the served export module on a bare page:
// - the PNG grid sheet (4116 × 4810 pixels): the time of `sheet`, of the 300
//   dpi tag (`png300`) against a bare toBlob of the same canvas, and the
//   renderer's peak memory for one sheet and its files against the plan's
//   pixel budget;
// - the PDF of volume 1 (19 board pages and 2 colour-list pages): seconds
//   per page, the file's size, and the longest stretch in which the page
//   could not answer input.
// Usage: node bench/export.mjs   (make bench; serves build/www)
import { readFileSync } from 'node:fs';
import { launch } from '../tests/e2e/browser.js';
import { job } from '../tests/e2e/jobs.js';

const rounds = 9;
const side = 500;
const grid = job(side, side, 120, (x, y) => (x * 7 + y * 3 + ((x * y) % 5)) % 120);

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const fastest = (list) => Math.min(...list);
const ms = (n) => `${n.toFixed(1).padStart(7)} ms`;
const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1).padStart(6)} MiB`;

// Peak resident memory (VmHWM) and current (VmRSS) of a process, in bytes.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) * 1024;
  return { peak: kb('VmHWM'), now: kb('VmRSS') };
}

const png = readFileSync(new URL('../frontend/export/png.js', import.meta.url), 'utf8');
const web = await launch();
try {
  const { tab, context } = await web.bare('export', {
    route: (ctx) =>
      ctx.route('**/bench-png.js', (route) => route.fulfill({ contentType: 'text/javascript', body: png })),
  });
  // The renderers of this browser; ours is the one whose memory moves.
  const cdp = await context.browser().newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);

  await tab.evaluate(async (j) => {
    window.job = j;
    window.png300 = (await import('./bench-png.js')).png300;
  }, grid);
  const settled = Object.fromEntries(renderers.map((pid) => [pid, memory(pid)]));
  const raster = { sheet: [], tag: [], blob: [] };
  let grown;
  for (let round = 0; round < rounds; round++) {
    const one = await tab.evaluate(async (round) => {
      const canvas = document.createElement('canvas');
      let t = performance.now();
      const size = window.served.sheet(canvas, window.job);
      // The canvas draws on its first read-back; make that part of the sheet's time.
      canvas.getContext('2d').getImageData(0, 0, 1, 1);
      const out = { size, sheet: performance.now() - t };
      // Alternate which encoding goes first, so neither always meets the warmer encoder.
      const encodings = [
        ['blob', () => new Promise((done) => canvas.toBlob(done, 'image/png'))],
        ['tag', () => window.png300(canvas)],
      ];
      if (round % 2) encodings.reverse();
      for (const [name, encode] of encodings) {
        t = performance.now();
        const file = await encode();
        out[name] = performance.now() - t;
        out.bytes = file.size;
      }
      canvas.width = canvas.height = 0;
      return out;
    }, round);
    for (const key of ['sheet', 'tag', 'blob']) raster[key].push(one[key]);
    Object.assign(raster, { size: one.size, bytes: one.bytes });
    // One sheet with both files: the renderer whose peak rose the most is ours.
    if (round === 0) {
      grown = renderers
        .map((pid) => ({ pid, ...memory(pid), start: settled[pid].now }))
        .sort((a, b) => b.peak - b.start - (a.peak - a.start))[0];
    }
  }
  raster.plan = await tab.evaluate(() => window.served.sheetPlan(window.job, false, false));

  const pdf = await tab.evaluate(async (j) => {
    let longest = 0;
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
    });
    observer.observe({ type: 'longtask' });
    // A heartbeat that input would share: the widest gap between its turns.
    let last = performance.now();
    let gap = 0;
    let beating = true;
    const beat = () => {
      const now = performance.now();
      gap = Math.max(gap, now - last);
      last = now;
      if (beating) setTimeout(beat, 4);
    };
    beat();
    const pages = [];
    const t = performance.now();
    const file = await window.served.output(j, (page) => pages.push([page, performance.now()]));
    const total = performance.now() - t;
    beating = false;
    await new Promise((done) => setTimeout(done, 50));
    observer.disconnect();
    return { total, pages: pages.length, bytes: file.size, longest, gap };
  }, { ...grid, type: 'pdf', volume: 0, end: 19 });

  const { plan } = raster;
  const budget = 21000000;
  const canvasBytes = raster.size.width * raster.size.height * 4;
  console.log(`sheet export, ${side} × ${side} cells, ${grid.counts.length} colours`);
  console.log(`grid sheet ${raster.size.width} × ${raster.size.height} px (s ${plan.s}, ${raster.size.width * raster.size.height} px of a ${budget} px budget), PNG ${mb(raster.bytes)}`);
  console.log(`sheet           fastest ${ms(fastest(raster.sheet))}  median ${ms(median(raster.sheet))}`);
  console.log(`toBlob          fastest ${ms(fastest(raster.blob))}  median ${ms(median(raster.blob))}`);
  console.log(`png300          fastest ${ms(fastest(raster.tag))}  median ${ms(median(raster.tag))}` +
    `  (${((fastest(raster.tag) / fastest(raster.blob) - 1) * 100).toFixed(1)} % over toBlob, goal ≤ 10 %)`);
  console.log(`renderer memory peak ${mb(grown.peak)}, ${mb(grown.peak - grown.start)} above it with the job in place;` +
    ` one canvas of the budget is ${mb(budget * 4)}, this sheet's ${mb(canvasBytes)}`);
  console.log(`PDF volume 1: ${pdf.pages} pages in ${(pdf.total / 1000).toFixed(2)} s, ${(pdf.total / pdf.pages / 1000).toFixed(3)} s a page, ${mb(pdf.bytes)}`);
  console.log(`longest task ${ms(pdf.longest)}, widest gap between heartbeats ${ms(pdf.gap)}`);
} finally {
  await web.close();
}
