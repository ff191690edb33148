// The pattern editor at 500 × 500 cells in Chromium: the frame intervals while
// the pencil (1 and 7 cells wide) is dragged across the board and while the
// bucket is pressed cell after cell along a line, and how long one bucket
// fill of the whole empty board takes. A stroke redraws only the cells it
// changes, so its frames should keep the display's pace.
// Usage: node bench/editor.mjs   (make bench; serves build/www)
import { launch, storedWork } from '../tests/e2e/browser.js';
import { frames, median, ms, openWork } from './editor-page.mjs';

const side = 500;

// Blocks of 10 × 10 cells in scattered colours: each bucket press fills one.
function blocks() {
  const cells = [];
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const b = Math.floor(y / 10) * 50 + Math.floor(x / 10);
      cells.push((b * 97) % 221);
    }
  }
  return cells;
}

const record = (cells) => storedWork({ id: 'bench', w: side, h: side, name: 'bench', cells, time: Date.now() });
const budget = 2000 / 60; // two frames at 60 Hz

// Page coordinates of cell (x, y).
async function cellAt(tab, x, y) {
  const r = await tab.locator('#board').boundingBox();
  return [r.x + ((x + 0.5) * r.width) / side, r.y + ((y + 0.5) * r.height) / side];
}

const web = await launch();
const results = [];
try {
  const tab = await openWork(web, record(blocks()));
  const watch = frames(tab);

  for (const width of [1, 7]) {
    await tab.click(`#brush button:nth-child(${[1, 3, 5, 7].indexOf(width) + 1})`);
    // A zig-zag over the whole board, 240 pointer moves, then the pointer up.
    await tab.mouse.move(...(await cellAt(tab, 5, 5)));
    await watch.start();
    await tab.mouse.down();
    for (let k = 1; k <= 240; k++) {
      const x = 5 + ((k * 37) % 490);
      const y = 5 + Math.floor((k * 490) / 240);
      await tab.mouse.move(...(await cellAt(tab, x, Math.min(y, 494))));
    }
    await tab.mouse.up();
    results.push([`pencil ${width} drag`, await watch.stop()]);
  }

  // The bucket, pressed on 60 blocks along a diagonal: each fills 100 cells.
  await tab.click('#rail [data-tool="PaintBucket"]');
  await tab.click('#list button:nth-child(2)');
  await watch.start();
  for (let k = 0; k < 60; k++) {
    const c = 5 + k * 80 % 490;
    await tab.mouse.click(...(await cellAt(tab, c, 5 + Math.floor(k * 8.1))));
  }
  results.push(['bucket presses', await watch.stop()]);

  // One fill of the whole empty board: from the press to the frame that shows it.
  const blank = await openWork(web, record(new Array(side * side).fill(-1)));
  await blank.click('#rail [data-tool="PaintBucket"]');
  const fills = [];
  for (let round = 0; round < 3; round++) {
    await blank.evaluate(() => {
      window.pressed = new Promise((done) => {
        let t0;
        let script;
        addEventListener('pointerdown', () => (t0 = performance.now()), { capture: true, once: true });
        document.addEventListener(
          'pointerdown',
          () => {
            script = performance.now() - t0;
            requestAnimationFrame(() => setTimeout(() => done({ script, frame: performance.now() - t0 })));
          },
          { once: true },
        );
      });
    });
    // Alternate the ink so that every press fills the whole board.
    await blank.evaluate(async (i) => {
      const { work } = await import('/app');
      work.ink = i;
    }, round + 1);
    await blank.mouse.click(...(await cellAt(blank, 250, 250)));
    fills.push(await blank.evaluate(() => window.pressed));
  }

  console.log(`pattern editor, ${side} × ${side} cells (canvas ${side * 7} × ${side * 7}); goal: no frame over ${budget.toFixed(1)} ms`);
  for (const [what, list] of results) {
    const over = list.filter((t) => t > budget).length;
    console.log(
      `${what.padEnd(16)} frame interval  median ${ms(median(list))}  max ${ms(Math.max(...list))}  ` +
        `(${list.length} frames, ${over} over the goal)`,
    );
  }
  const script = fills.map((f) => f.script);
  const frame = fills.map((f) => f.frame);
  console.log(`whole-board fill, script       median ${ms(median(script))}  max ${ms(Math.max(...script))}`);
  console.log(`whole-board fill, to the frame median ${ms(median(frame))}  max ${ms(Math.max(...frame))}`);
} finally {
  await web.close();
}
