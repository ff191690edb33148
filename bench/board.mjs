// The board view at 500 × 500 cells in Chromium: how long a full repaint takes
// (each display mode) beside a bare putImageData of a canvas of the same size,
// and how long the frames are while the board is zoomed
// by wheel and buttons and panned by dragging. Zoom and pan only move the
// plane, so their frames should stay at the display's pace.
// Usage: node bench/board.mjs   (make bench; serves build/www)
import { launch, storedWork } from '../tests/e2e/browser.js';
import { frames, median, ms, openWork } from './editor-page.mjs';

const side = 500;

// A busy work: every colour of the palette, scattered, with a few holes.
function work() {
  const cells = [];
  let seed = 7;
  for (let i = 0; i < side * side; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    cells.push(seed % 17 === 0 ? -1 : seed % 221);
  }
  return storedWork({ id: 'bench', w: side, h: side, name: 'bench', cells, time: Date.now() });
}


const web = await launch();
try {
  const page = await openWork(web, work());

  // Full repaints: the display select repaints the whole canvas. Beside
  // them, taking turns, a bare putImageData of the board's own pixels into a
  // canvas of the same size, laid over the board at the same size on screen.
  const repaint = await page.evaluate(async (rounds) => {
    const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const view = document.getElementById('view');
    const board = document.getElementById('board');
    const bare = document.createElement('canvas');
    bare.width = board.width;
    bare.height = board.height;
    const { left, top, width, height } = board.getBoundingClientRect();
    bare.style.cssText = `position:fixed;left:${left}px;top:${top}px;width:${width}px;height:${height}px;pointer-events:none`;
    document.body.append(bare);
    const pen = bare.getContext('2d');
    const pixels = board.getContext('2d').getImageData(0, 0, board.width, board.height);
    const out = { first: [], script: {}, frame: {}, bareScript: [], bareFrame: [] };
    for (let round = 0; round < rounds; round++) {
      for (const mode of ['pixel', 'grid', 'beads']) {
        await frame();
        let t0 = performance.now();
        view.value = mode;
        view.dispatchEvent(new Event('change'));
        const script = performance.now() - t0;
        await frame();
        // A look's first paint also draws its sprites.
        if (round === 0 && mode !== 'beads') out.first.push(script);
        else {
          (out.script[mode] ??= []).push(script);
          (out.frame[mode] ??= []).push(performance.now() - t0);
        }
        await frame();
        t0 = performance.now();
        pen.putImageData(pixels, 0, 0);
        out.bareScript.push(performance.now() - t0);
        await frame();
        out.bareFrame.push(performance.now() - t0);
      }
    }
    bare.remove();
    return out;
  }, 7);

  const watch = frames(page);
  const box = await page.locator('#stage').boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);

  await watch.start();
  for (let k = 0; k < 40; k++) await page.mouse.wheel(0, k % 20 < 10 ? -100 : 100);
  const wheel = await watch.stop();

  await watch.start();
  for (let k = 0; k < 20; k++) await page.click(k % 2 ? '#out' : '#in');
  const buttons = await watch.stop();

  await watch.start();
  await page.mouse.down({ button: 'middle' });
  for (let k = 0; k < 60; k++) await page.mouse.move(cx + 4 * (k % 30), cy + 3 * (k % 30));
  await page.mouse.up({ button: 'middle' });
  const pan = await watch.stop();

  console.log(`board view, ${side} × ${side} cells (canvas ${side * 7} × ${side * 7})`);
  const { script, frame, bareScript, bareFrame, first } = repaint;
  const ratio = (a, b) => (median(a) / median(b)).toFixed(2) + ' ×';
  console.log(`bare putImageData          script median ${ms(median(bareScript))}, to the frame median ${ms(median(bareFrame))}`);
  for (const look of ['pixel', 'grid', 'beads']) {
    console.log(
      `full repaint, ${look.padEnd(6)}      script median ${ms(median(script[look]))}, to the frame median ${ms(median(frame[look]))}` +
        `  (${ratio(script[look], bareScript)} / ${ratio(frame[look], bareFrame)} of bare; goal ≤ 2 ×)`,
    );
  }
  console.log(`first paint of a look (its sprites drawn), script ${first.map(ms).join(',')}`);
  for (const [what, list] of [
    ['wheel zoom', wheel],
    ['button zoom', buttons],
    ['drag pan', pan],
  ]) {
    console.log(`${what.padEnd(12)} frame interval  median ${ms(median(list))}  max ${ms(Math.max(...list))}  (${list.length} frames)`);
  }
} finally {
  await web.close();
}
