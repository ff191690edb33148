// The loop a user feels, in Chromium: from a moved slider to the repainted
// board, at 104 × 104 and 500 × 500 cells, on a picture chosen as a user
// would. The slider's own wait before it converts is left out: the clock
// starts when the scheduled conversion starts. Beside it, in the same page,
// the conversion itself (its input built from the controls and converted on
// the page's warm engine) and the repaint itself (the board repainted by the
// display menu, to the frame): what the loop takes beyond the two is
// overhead. At 104 × 104 the look and level previews follow the conversion;
// they are timed from the moment they start (once the frame that shows the
// new board is out) to the last reply handled, and from the slider. After
// each size's rounds, the workers alive at rest. Then the engine's memory
// over twenty 500 × 500 conversions in a row.
// Usage: node bench/loop.mjs   (make bench; serves build/www)
import { launch } from '../tests/e2e/browser.js';

const rounds = 9;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const ms = (n) => n.toFixed(1).padStart(7) + ' ms';

// Times every worker reply's handler, every request posted to a worker, and
// when the slider's conversion starts (the 140 ms timer firing); keeps every
// worker started, to count those alive at rest.
const hooks = `
  window.loop = { replies: [], posts: [], timers: [], start: 0, workers: [] };
  const plainPost = Worker.prototype.postMessage;
  Worker.prototype.postMessage = function (...a) {
    window.loop.posts.push(performance.now());
    return plainPost.apply(this, a);
  };
  const plainTimeout = window.setTimeout;
  window.setTimeout = function (f, wait, ...rest) {
    if (wait === 140 && typeof f === 'function') {
      const inner = f;
      f = (...a) => { window.loop.start = performance.now(); return inner(...a); };
    } else if (!wait && typeof f === 'function') {
      // The previews start from such a timer once the board's frame is out.
      const inner = f;
      f = (...a) => { window.loop.timers.push(performance.now()); return inner(...a); };
    }
    return plainTimeout.call(this, f, wait, ...rest);
  };
  const handler = Object.getOwnPropertyDescriptor(Worker.prototype, 'onmessage');
  Object.defineProperty(Worker.prototype, 'onmessage', {
    get() { return handler.get.call(this); },
    set(f) {
      handler.set.call(this, typeof f !== 'function' ? f : (e) => {
        const at = performance.now();
        f(e);
        window.loop.replies.push({ at, done: performance.now() });
      });
    },
  });
  const PlainWorker = Worker;
  window.Worker = class extends PlainWorker {
    constructor(...a) {
      super(...a);
      window.loop.workers.push(this);
    }
    terminate() {
      this.ended = true;
      return super.terminate();
    }
  };`;

// A photo-like picture of 1500 × 1500 pixels, drawn in the page: soft
// gradients, discs and fine noise, so that every step of the sampling works.
function picture(tab) {
  return tab.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 1500;
    c.height = 1500;
    const g = c.getContext('2d');
    const sky = g.createLinearGradient(0, 0, 1500, 1500);
    sky.addColorStop(0, '#f4d8b0');
    sky.addColorStop(0.5, '#6aa3c8');
    sky.addColorStop(1, '#2b3a55');
    g.fillStyle = sky;
    g.fillRect(0, 0, 1500, 1500);
    let seed = 11;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    for (let k = 0; k < 160; k++) {
      const shade = g.createRadialGradient(rnd() * 1500, rnd() * 1500, 0, rnd() * 1500, rnd() * 1500, 40 + rnd() * 200);
      shade.addColorStop(0, `hsl(${rnd() * 360} 70% 60%)`);
      shade.addColorStop(1, `hsl(${rnd() * 360} 50% 30% / 0)`);
      g.fillStyle = shade;
      g.fillRect(0, 0, 1500, 1500);
    }
    const image = g.getImageData(0, 0, 1500, 1500);
    for (let i = 0; i < image.data.length; i += 4) {
      const n = (rnd() - 0.5) * 24;
      for (let k = 0; k < 3; k++) image.data[i + k] += n;
    }
    g.putImageData(image, 0, 0);
    const blob = await new Promise((done) => c.toBlob(done, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  }).then((bytes) => Buffer.from(bytes));
}

const web = await launch();
try {
  const { tab } = await web.page({ init: hooks });
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
  await tab.evaluate(async () => (window.app = await import('/app')));
  const [chooser] = await Promise.all([tab.waitForEvent('filechooser'), tab.click('#upload')]);
  await chooser.setFiles({ name: 'photo.png', mimeType: 'image/png', buffer: await picture(tab) });
  await tab.waitForFunction(() => app.work.src === 'photo' && app.work.cells);
  await tab.evaluate(() => (location.hash = '#adjust'));
  await tab.waitForFunction(() => document.body.dataset.stage === 'adjust');

  for (const side of [104, 500]) {
    await tab.evaluate(async (side) => {
      const size = document.getElementById('size');
      size.value = String(side);
      size.dispatchEvent(new Event('change', { bubbles: true }));
    }, side);
    await tab.waitForFunction((side) => app.work.w === side && app.work.h > 0, side, { timeout: 120000 });
    await tab.waitForTimeout(1500);

    const result = await tab.evaluate(
      async ([rounds, previews]) => {
        const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        // A pause between moves, each of a different length within one frame:
        // with 300 ms every move would fall at the same point of the display's
        // frame, and a run would measure one phase of it.
        let pauses = 0;
        const idle = () => new Promise((done) => setTimeout(done, 300 + ((pauses++ * 6.1) % 16.7)));
        const slider = document.getElementById('bright');
        const out = { loop: [], ran: [], previews: [], total: [], convert: {}, repaint: [] };
        // The repaint itself, to the frame, in the look the loop shows: the
        // display menu switched away and back.
        const view = document.getElementById('view');
        const look = view.value;
        const repaint = async () => {
          view.value = look === 'pixel' ? 'grid' : 'pixel';
          view.dispatchEvent(new Event('change'));
          await frame();
          const t0 = performance.now();
          view.value = look;
          view.dispatchEvent(new Event('change'));
          await frame();
          return performance.now() - t0;
        };
        const values = ['6', '0'];
        for (let round = 0; round < rounds; round++) {
          for (const value of values) {
            await idle();
            const { replies, posts, timers } = window.loop;
            replies.length = 0;
            posts.length = 0;
            timers.length = 0;
            const first = new Promise((done) => {
              const wait = () => (replies.length ? done() : setTimeout(wait, 1));
              wait();
            });
            slider.value = value;
            slider.dispatchEvent(new Event('input', { bubbles: true }));
            await first;
            // The conversion's reply handler installed and repainted; the
            // frame after it shows the board.
            await frame();
            out.loop.push(performance.now() - window.loop.start);
            // The conversion as this round ran it: input built, converted
            // on the worker, its reply arrived.
            out.ran.push(replies[0].at - window.loop.start);
            if (previews) {
              // The conversion's reply emptied the level counts; they are
              // all back once the preview run has ended.
              const filled = () =>
                [...document.querySelectorAll('#levels small')].every((s) => / 色$/.test(s.textContent)) && app.scoutWorkers === null;
              await new Promise((done) => {
                const wait = () => (filled() ? done() : setTimeout(wait, 1));
                wait();
              });
              // From the timer that starts them (their requests built and
              // posted; a look or level the conversion answered itself was
              // shown as it was installed, before the board's frame) to the
              // last reply handled.
              const posted = posts.find((at) => at >= replies[0].at);
              const began = Math.max(...timers.filter((at) => at >= replies[0].at && at <= posted));
              out.previews.push(replies.at(-1).done - began);
              out.total.push(replies.at(-1).done - window.loop.start);
            }
            // Timed beside each round: the machine's pace changes from one
            // moment to the next.
            out.repaint.push(await repaint());
          }
        }
        // The conversion itself: the same inputs built and converted on the
        // page's warm engine.
        for (const value of values) {
          slider.value = value;
          const times = [];
          for (let k = 0; k < 5; k++) {
            const t0 = performance.now();
            const { W, H, palette, allow } = app.target();
            convert(app.convertInput(W, H, palette, allow, document.getElementById('method').value));
            times.push(performance.now() - t0);
          }
          out.convert[value] = Math.min(...times);
        }
        // Each preview's own conversion, the same way: the slowest bounds
        // what any number of workers can do.
        if (previews) {
          const { W, H, palette, allow } = app.target();
          const method = document.getElementById('method').value;
          const asks = [...document.querySelectorAll('#looks [data-look]')].map((card) => [card.dataset.look]);
          for (const card of document.querySelectorAll('#levels [data-level]')) asks.push([method, card.dataset.level]);
          out.slowest = Math.max(
            ...asks.map((ask) => {
              const times = [];
              for (let k = 0; k < 3; k++) {
                const t0 = performance.now();
                convert(app.convertInput(W, H, palette, allow, ...ask));
                times.push(performance.now() - t0);
              }
              return Math.min(...times);
            }),
          );
        }
        return out;
      },
      [rounds, side * side <= 60000],
    );

    // At rest: every reply in, the previews' run over.
    await tab.waitForTimeout(1000);
    const [alive, started] = await tab.evaluate(() => [loop.workers.filter((one) => !one.ended).length, loop.workers.length]);

    const conversion = (result.convert['6'] + result.convert['0']) / 2;
    const repaint = median(result.repaint);
    const loop = median(result.loop);
    const overhead = loop - conversion - repaint;
    // Each round against its own conversion and the repaint timed beside it:
    // on a shared machine either takes up to twice as long from one moment
    // to the next.
    const own = median(
      result.loop.map((total, k) => (total - result.ran[k] - result.repaint[k]) / (result.ran[k] + result.repaint[k])),
    );
    console.log(`loop at ${side} × ${side} cells (method ${await tab.inputValue('#method')}, look ${await tab.inputValue('#view')})`);
    console.log(`  slider to repainted board   median ${ms(loop)}  max ${ms(Math.max(...result.loop))}`);
    console.log(`  conversion as the loop ran it (worker)  median ${ms(median(result.ran))}`);
    console.log(`  conversion itself (warm)    ${ms(conversion)}`);
    console.log(`  repaint itself, to frame    median ${ms(repaint)}`);
    console.log(`  overhead beyond the two, each round against its own conversion  median ${(100 * own).toFixed(0)} % (goal ≤ 30 %)`);
    console.log(`  overhead against the warm conversion    ${ms(overhead)} = ${((100 * overhead) / (conversion + repaint)).toFixed(0)} %`);
    if (result.previews.length) {
      const previews = median(result.previews);
      const ratios = result.previews.map((time, k) => time / result.ran[k]);
      const ratio = median(ratios);
      console.log(`  all six previews, from their start  median ${ms(previews)}: ${ratio.toFixed(2)} × the round's own conversion (goal ≤ 2 ×), ${(previews / conversion).toFixed(2)} × the warm one`);
      const within = ratios.filter((r) => r <= 2).length;
      console.log(`  rounds whose previews took ≤ 2 × their own conversion: ${within} of ${ratios.length} (fastest ${Math.min(...ratios).toFixed(2)} ×, slowest ${Math.max(...ratios).toFixed(2)} ×)`);
      console.log(`  slider to the last preview          median ${ms(median(result.total))}`);
      console.log(`  slowest single preview's conversion ${ms(result.slowest)} = ${(result.slowest / conversion).toFixed(2)} × one conversion`);
    }
    console.log(`  workers alive at rest ${alive} (goal ≤ 2: the conversion worker and a spare), started since the page opened ${started}`);
  }

  // Memory: twenty 500 × 500 conversions in a row on the page's engine with
  // the controls as they are, then one of each method at each level: the
  // wasm memory's size after each, and where a small allocation lands after
  // each (it would climb if a conversion kept memory it no longer needs).
  const memory = await tab.evaluate(() => {
    const { W, H, palette, allow } = app.target();
    const run = (method, level) => {
      convert(app.convertInput(W, H, palette, allow, method, level));
      const at = engineWasm.alloc(16);
      engineWasm.release(at);
      return [engineWasm.memory.buffer.byteLength, at];
    };
    const same = [];
    for (let k = 0; k < 20; k++) same.push(run(document.getElementById('method').value));
    const each = [];
    for (const level of ['', 'easy', 'detail']) {
      for (const method of ['cartoon', 'anime', 'photo', 'strong', 'raw']) each.push(run(method, level));
    }
    return { W, H, same, each };
  });
  const mib = (n) => (n / 1048576).toFixed(1) + ' MiB';
  const { same, each } = memory;
  console.log(`memory: twenty conversions at ${memory.W} × ${memory.H} cells in a row on the page's engine`);
  console.log(
    `  wasm memory after the first ${mib(same[0][0])}, after the twentieth ${mib(same.at(-1)[0])}` +
      `; a small allocation after each at ${[...new Set(same.map(([, at]) => at))].join(', ')}` +
      ` (goal: where the first left it)`,
  );
  console.log(`  then each method at each level: peak ${mib(Math.max(...each.map(([size]) => size)))}, small allocation at ${[...new Set(each.map(([, at]) => at))].join(', ')}`);
} finally {
  await web.close();
}
