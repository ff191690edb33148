// The sheet export at 500 × 500 cells with 221 colours in Chromium, through
// the served export module on a bare page and in the export view:
// - the grid sheet's drawing (`sheet`), the 300 dpi tag (`png300`) against a
//   bare toBlob of the same canvas, and the renderer's peak memory for one
//   sheet and its files against the plan's pixel budget, first, on a fresh
//   page;
// - the grid sheet and the effect picture side by side: one preview redraw
//   (a new picture: mirroring switched each time, so nothing kept is used),
//   a redraw after a watermark is typed, and the PNG save (`output`, from the
//   job to the tagged file), each with the longest task and the widest gap
//   between the turns of a 4 ms timer beside it;
// - six characters typed into 水印文字 in the export view on the effect
//   picture, one at a time: from each key to the frame after its redraw,
//   summed;
// - the PDF of volume 1 (19 board pages and 3 colour-list pages): seconds per
//   page, the file's size, the longest task and the widest timer gap.
// Usage: node bench/export.mjs [www folder]   (make bench; serves build/www,
// or another build of the front end to measure it the same way)
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { launch, storedWork, seeded } from '../tests/e2e/browser.js';
import { job } from '../tests/e2e/jobs.js';

const rounds = 7;
const side = 500;
const at = (x, y) => (x * 7 + y * 3 + ((x * y) % 5)) % 221;
const grid = job(side, side, 221, at);
const root = process.argv[2] ? resolve(process.argv[2]) : undefined;

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const fastest = (list) => Math.min(...list);
const ms = (n) => `${n.toFixed(1).padStart(7)} ms`;
const mb = (bytes) => `${(bytes / 2 ** 20).toFixed(1).padStart(6)} MiB`;
const times = (list) => `fastest ${ms(fastest(list))}  median ${ms(median(list))}`;

// Peak resident memory (VmHWM) and current (VmRSS) of a process, in bytes.
function memory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0) * 1024;
  return { peak: kb('VmHWM'), now: kb('VmRSS') };
}

// In the page: runs `work` while a longtask observer and a 4 ms heartbeat
// watch; resolves with its time, the longest task and the widest gap.
const watched = `async (work) => {
  let longest = 0;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  });
  observer.observe({ type: 'longtask' });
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
  // Begun from a timer, as a click's handler is: a task the observer sees.
  await new Promise((done) => setTimeout(done, 10));
  const t = performance.now();
  const result = await work();
  const time = performance.now() - t;
  beating = false;
  await new Promise((done) => setTimeout(done, 50));
  for (const entry of observer.takeRecords()) longest = Math.max(longest, entry.duration);
  observer.disconnect();
  return { time, longest, gap, result };
}`;

const png = readFileSync(new URL('../frontend/export/png.js', import.meta.url), 'utf8');
const web = await launch(root ? { root } : {});
try {
  const { tab, context } = await web.bare('export', {
    route: (ctx) =>
      ctx.route('**/bench-png.js', (route) => route.fulfill({ contentType: 'text/javascript', body: png })),
  });
  // The renderers of this browser; ours is the one whose memory moves.
  const cdp = await context.browser().newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  const renderers = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);

  await tab.evaluate(
    async ({ j, watched }) => {
      window.job = j;
      window.png300 = (await import('./bench-png.js')).png300;
      window.watched = eval(watched);
    },
    { j: grid, watched },
  );

  // The grid sheet's drawing, its tag and the memory of one sheet.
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

  // The two kinds side by side, taking turns.
  const kinds = { grid: { effect: false }, effect: { effect: true } };
  const side2 = Object.fromEntries(Object.keys(kinds).map((k) => [k, { cold: [], warm: [], png: [], longest: 0, gap: 0 }]));
  for (let round = 0; round < rounds; round++) {
    for (const [name, fields] of Object.entries(kinds)) {
      const one = await tab.evaluate(
        async ({ fields, round }) => {
          const redraw = (extra) => {
            const canvas = document.createElement('canvas');
            const t = performance.now();
            window.served.sheet(canvas, { ...window.job, ...fields, ...extra }, true);
            canvas.getContext('2d').getImageData(0, 0, 1, 1);
            return performance.now() - t;
          };
          const mirror = round % 2 === 1;
          const cold = redraw({ mirror });
          const warm = redraw({ mirror, stamp: `兔子${round}` });
          const saved = await window.watched(() => window.served.output({ ...window.job, ...fields, mirror, type: 'png' }));
          return { cold, warm, png: saved.time, longest: saved.longest, gap: saved.gap, bytes: saved.result.size };
        },
        { fields, round },
      );
      const kept = side2[name];
      kept.cold.push(one.cold);
      kept.warm.push(one.warm);
      kept.png.push(one.png);
      kept.longest = Math.max(kept.longest, one.longest);
      kept.gap = Math.max(kept.gap, one.gap);
      kept.bytes = one.bytes;
    }
  }

  const pdf = await tab.evaluate(async (j) => {
    let pages = 0;
    const { time, longest, gap, result } = await window.watched(() => window.served.output(j, () => pages++));
    return { total: time, pages, bytes: result.size, longest, gap };
  }, { ...grid, type: 'pdf', volume: 0, end: 19 });

  // Six characters typed into the watermark field of the export view.
  const typed = [];
  for (let round = 0; round < 3; round++) {
    const cells = [];
    for (let y = 0; y < side; y++) for (let x = 0; x < side; x++) cells.push(at(x, y));
    const record = storedWork({ w: side, h: side, cells, name: '兔子' });
    const { tab: view, context: viewContext } = await web.page({
      fragment: '#export',
      init: seeded({ 'vemra-working': JSON.stringify(record) }),
    });
    await view.waitForFunction(() => document.getElementById('proofSize').textContent !== '');
    await view.click('[data-use="effect"]');
    await view.click('#extra > summary');
    await view.focus('#stamp');
    const frames = () => view.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    await frames();
    // A key at a time, each once the frame after the one before has shown:
    // from the key to the frame after its redraw.
    let total = 0;
    for (const key of '草莓兔兔送你') {
      const t = Date.now();
      await view.keyboard.type(key);
      await frames();
      total += Date.now() - t;
    }
    typed.push(total);
    await viewContext.close();
  }

  const { plan } = raster;
  const budget = 21000000;
  const canvasBytes = raster.size.width * raster.size.height * 4;
  const ratio = (key, pick) => (pick(side2.effect[key]) / pick(side2.grid[key])).toFixed(2);
  console.log(`sheet export, ${side} × ${side} cells, ${grid.counts.length} colours${root ? `, ${root}` : ''}`);
  console.log('                       grid sheet                          effect picture                      effect / grid');
  for (const [key, what] of [['cold', 'preview redraw'], ['warm', 'watermark typed'], ['png', 'PNG save']]) {
    console.log(`${what.padEnd(16)} ${times(side2.grid[key])}   ${times(side2.effect[key])}   ${ratio(key, fastest)} (median ${ratio(key, median)})`);
  }
  console.log(`PNG save: longest task ${ms(side2.grid.longest)} / ${ms(side2.effect.longest)}, widest timer gap ${ms(side2.grid.gap)} / ${ms(side2.effect.gap)}, file ${mb(side2.grid.bytes)} / ${mb(side2.effect.bytes)}`);
  console.log(`typing 6 characters into 水印文字 (effect picture, export view): ${typed.map((n) => `${n} ms`).join(', ')}`);
  console.log(`grid sheet ${raster.size.width} × ${raster.size.height} px (s ${plan.s}, ${raster.size.width * raster.size.height} px of a ${budget} px budget), PNG ${mb(raster.bytes)}`);
  console.log(`sheet           ${times(raster.sheet)}`);
  console.log(`toBlob          ${times(raster.blob)}`);
  console.log(`png300          ${times(raster.tag)}` +
    `  (${((fastest(raster.tag) / fastest(raster.blob) - 1) * 100).toFixed(1)} % over toBlob, goal ≤ 10 %)`);
  console.log(`renderer memory peak ${mb(grown.peak)}, ${mb(grown.peak - grown.start)} above it with the job in place;` +
    ` one canvas of the budget is ${mb(budget * 4)}, this sheet's ${mb(canvasBytes)}`);
  console.log(`PDF volume 1: ${pdf.pages} pages in ${(pdf.total / 1000).toFixed(2)} s, ${(pdf.total / pdf.pages / 1000).toFixed(3)} s a page, ${mb(pdf.bytes)}`);
  console.log(`PDF: longest task ${ms(pdf.longest)}, widest gap between heartbeats ${ms(pdf.gap)}`);
} finally {
  await web.close();
}
