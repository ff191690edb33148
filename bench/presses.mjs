// The presses a user makes on a large work, in Chromium: the bucket, undo,
// redo, mirror, the whole-colour swap, folding rare colours, a mark in the
// make view and entering each view, on a 500 × 500 work of 221 colours. Each
// press is timed from the start of its event to the end of its handlers
// (script) and to the next frame (the first task after the frame that
// follows the press). Goal: every press paints within two frames at 60 Hz.
// Usage: node bench/presses.mjs [--profile] [www folder ...]   (make bench; build/www)
// Several folders (an older build beside the new one) take turns, press by
// press, in one run. --profile: a CPU profile of each kind of press and its
// heaviest functions (the save written after the frame included).
import { resolve } from 'node:path';
import { launch, storedWork } from '../tests/e2e/browser.js';
import { median, ms, openWork } from './editor-page.mjs';

const side = 500;
const quarter = side / 2;
const rounds = 9;
const budget = 2000 / 60;
const profiling = process.argv.includes('--profile');
const each = process.argv.includes('--rounds');
const roots = process.argv.slice(2).filter((a) => !a.startsWith('--'));
if (!roots.length) roots.push('build/www');

// Every colour of MARD 221 scattered over the grid but its top-left quarter,
// which holds colour 0 alone (62,500 cells, what a bucket press fills); ten
// colours are rare (200 beads each), so the fold hint offers them. The make
// view starts on board 55, inside the scattered part.
function work() {
  const cells = new Array(side * side);
  let seed = 11;
  const rare = [];
  for (let i = 0; i < side * side; i++) {
    const x = i % side;
    const y = Math.floor(i / side);
    if (x < quarter && y < quarter) {
      cells[i] = 0;
      continue;
    }
    seed = (seed * 1103515245 + 12345) % 2147483648;
    cells[i] = 1 + (seed % 210);
    if (seed % 97 === 0) rare.push(i);
  }
  rare.slice(0, 2000).forEach((i, k) => (cells[i] = 211 + (k % 10)));
  return storedWork({ id: 'bench', w: side, h: side, name: 'bench', cells, at: 55, time: Date.now() });
}

// An empty grid of the same size: a bucket press fills all of it.
const blank = () => storedWork({ id: 'blank', w: side, h: side, name: 'blank', cells: new Array(side * side).fill(-1), time: Date.now() });

// Arms the timing of the next `type` event: its first listener (capture on
// the window) takes the time and asks for the frame before any handler can;
// a listener on the document added after the page's own takes the end of the
// handlers. The promise window.pressed gives { script, frame }.
function arm(tab, type) {
  return tab.evaluate((type) => {
    window.pressed = new Promise((done) => {
      let t0;
      let script;
      addEventListener(
        type,
        () => {
          t0 = performance.now();
          requestAnimationFrame(() => setTimeout(() => done({ script, frame: performance.now() - t0 })));
        },
        { capture: true, once: true },
      );
      document.addEventListener(type, () => (script = performance.now() - t0), { once: true });
    });
  }, type);
}

const settle = (tab) =>
  tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 30)))));

// Page coordinates of cell (x, y).
async function cellAt(tab, x, y) {
  const r = await tab.locator('#board').boundingBox();
  return [r.x + ((x + 0.5) * r.width) / side, r.y + ((y + 0.5) * r.height) / side];
}

// The make view hides the step bar: its buttons are pressed from the page.
const enter = (tab, name) => tab.evaluate((name) => document.querySelector(`#steps [data-go="${name}"]`).click(), name);
const undo = (tab) => tab.evaluate(() => document.getElementById('undo').click());

// Each kind of press: on which page, the event timed, the press, and what
// runs before and after it out of the measure.
const presses = [
  {
    what: 'bucket 62,500 cells',
    type: 'pointerdown',
    before: async (tab, round) => tab.evaluate((ink) => (app.work.ink = ink), round % 2 ? 0 : 220),
    press: async (tab) => tab.mouse.click(...(await cellAt(tab, 100, 100))),
  },
  { what: 'undo', type: 'click', press: (tab) => tab.click('#undo') },
  { what: 'redo', type: 'click', press: (tab) => tab.click('#redo') },
  { what: 'mirror', type: 'click', press: (tab) => tab.click('#mirror') },
  {
    what: 'swap',
    type: 'click',
    before: async (tab) => {
      await tab.click('#list [data-id="5"]');
      await tab.click('#replace');
    },
    press: (tab) => tab.click('#swapList button'),
    after: undo,
  },
  { what: 'fold', type: 'click', press: (tab) => tab.click('#hintOK'), after: undo },
  ...['make', 'retouch', 'prep', 'adjust'].map((name) => ({
    what: `enter ${name}`,
    type: 'click',
    // From another view, out of the measure.
    before: (tab) => tab.evaluate((name) => app.go(name === 'retouch' ? 'make' : 'retouch'), name),
    press: (tab) => enter(tab, name),
  })),
  {
    what: 'enter prep, edited',
    type: 'click',
    // A bucket press in retouch before, out of the measure: two colours'
    // counts change, one leaves the ledger or comes back.
    before: async (tab, round) => {
      await tab.evaluate((ink) => {
        app.go('retouch');
        app.work.ink = ink;
      }, round % 2 ? 0 : 220);
      await tab.mouse.click(...(await cellAt(tab, 100, 100)));
    },
    press: (tab) => enter(tab, 'prep'),
  },
  {
    what: 'enter export',
    type: 'click',
    before: (tab) => tab.evaluate(() => app.go('retouch')),
    press: (tab) => tab.click('#export'),
  },
  {
    what: 'mark (make)',
    type: 'click',
    before: async (tab, round) => {
      if (round === 0) await tab.evaluate(() => app.go('make'));
    },
    press: (tab) => tab.click('#done'),
  },
  {
    what: 'bucket 250,000 cells',
    type: 'pointerdown',
    empty: true,
    before: (tab, round) => tab.evaluate((ink) => (app.work.ink = ink), round + 1),
    press: async (tab) => tab.mouse.click(...(await cellAt(tab, 250, 250))),
  },
];

// One page with the work in the retouch view, its bucket chosen, and the
// application module as window.app.
async function page(web, record) {
  const tab = await openWork(web, record);
  await tab.evaluate(async () => {
    window.app = await import('/app');
  });
  await tab.click('#rail [data-tool="PaintBucket"]');
  const session = await tab.context().newCDPSession(tab);
  await session.send('Profiler.enable');
  await session.send('Profiler.setSamplingInterval', { interval: 100 });
  return { tab, session };
}

// CPU profiles by kind of press.
const profiles = {};
async function profiled(session, what, run) {
  if (!profiling) return run();
  await session.send('Profiler.start');
  try {
    return await run();
  } finally {
    const { profile } = await session.send('Profiler.stop');
    (profiles[what] ??= []).push(profile);
  }
}

// Self time by function over a kind's profiles, the heaviest first.
function heaviest(list, top = 14) {
  const self = new Map();
  let all = 0;
  for (const profile of list) {
    const byId = new Map(profile.nodes.map((n) => [n.id, n]));
    profile.samples.forEach((id, k) => {
      const { functionName, url, lineNumber } = byId.get(id).callFrame;
      if (functionName === '(idle)' || functionName === '(program)') return;
      const key = `${functionName || '(anonymous)'} ${url.split('/').pop()}:${lineNumber + 1}`;
      const t = (profile.timeDeltas[k + 1] ?? 0) / 1000;
      self.set(key, (self.get(key) ?? 0) + t);
      all += t;
    });
  }
  return { all, rows: [...self].sort((a, b) => b[1] - a[1]).slice(0, top) };
}

async function timed({ tab, session }, { what, type, press, before, after }, root) {
  const script = [];
  const frame = [];
  for (let round = 0; round < rounds; round++) {
    await before?.(tab, round);
    await settle(tab);
    const t = await profiled(session, roots.length > 1 ? `${what}, ${root}` : what, async () => {
      await arm(tab, type);
      await press(tab, round);
      return tab.evaluate(() => window.pressed);
    });
    script.push(t.script);
    frame.push(t.frame);
    await after?.(tab, round);
  }
  return { script, frame };
}

const builds = [];
try {
  for (const root of roots) {
    const web = await launch({ root: resolve(root) });
    builds.push({ root, web, main: await page(web, work()), empty: await page(web, blank()) });
  }
  const results = [];
  for (const kind of presses) {
    for (const build of builds) {
      results.push({ kind, root: build.root, ...(await timed(kind.empty ? build.empty : build.main, kind, build.root)) });
    }
  }

  console.log(`presses on a ${side} × ${side} work of 221 colours, ${rounds} of each; goal: the next frame within ${budget.toFixed(1)} ms`);
  for (const { kind, root, script, frame } of results) {
    const over = frame.filter((t) => t > budget).length;
    console.log(
      `${kind.what.padEnd(21)}${roots.length > 1 ? ' ' + root.padEnd(24) : ''} script median ${ms(median(script))} max ${ms(Math.max(...script))}` +
        `   to the frame median ${ms(median(frame))} max ${ms(Math.max(...frame))}  (${over} over)`,
    );
    if (each) console.log(`${''.padEnd(21)} rounds: ${frame.map((t) => t.toFixed(1)).join(' ')}`);
  }
  for (const [what, list] of Object.entries(profiles)) {
    const { all, rows } = heaviest(list);
    console.log(`\n${what}: ${(all / list.length).toFixed(1)} ms of script a press, by function (self, a press)`);
    for (const [key, t] of rows) console.log(`  ${(t / list.length).toFixed(2).padStart(6)} ms  ${key}`);
  }
} finally {
  for (const { web } of builds) await web.close();
}
