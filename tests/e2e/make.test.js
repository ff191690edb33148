// The make view on small stored works: marking colours board by board,
// going on to the next unfinished board, taking back a mark an earlier
// version kept for every board, resuming after a reload, the board map and
// the panel's states for odd works.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue, heldIdle, runIdle, fillCells, goTo } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

// Swatch indices of "MARD 221 · 通用": A1 and B7 are light, H7 is black.
const A1 = 0;
const B7 = 32;
const H7 = 189;

// 30 × 20 cells on plates of 10: six boards, three in each row. Every board
// is A1 but for board 2 (top right), which holds 60 A1 and 40 B7.
const W = 30;
const H = 20;
const sixCells = Array.from({ length: W * H }, (_, i) => (i % W >= 20 && i < 10 * W && (i % W) - 20 >= 6 ? B7 : A1));
const six = (fields) =>
  storedWork({ stage: 'make', w: W, h: H, cells: sixCells, spec: { diameter: 2.6, pitch: 2.8, plate: 10 }, ...fields });
// Boards 1, 3 and 5 are done, and A1 on board 2: boards 0, 2 and 4 are left.
const marks = { '1,0:0': true, '0,1:0': true, '2,1:0': true, '2,0:0': true };

async function open(record, fragment = '#make') {
  const opened = await web.page({ fragment, init: seeded({ 'vemra-working': JSON.stringify(record) }) });
  await opened.tab.waitForFunction(() => document.body.dataset.stage === 'make');
  return opened;
}

// Reloads, with the working copy replaced first when a record is given (once
// the page's own last save is written); the title is the last text the
// panel sets.
async function reload(tab, record) {
  if (record) {
    await storedValue(tab, 'vemra-working');
    await tab.evaluate((d) => localStorage.setItem('vemra-working', JSON.stringify(d)), record);
  }
  await tab.reload();
  await tab.waitForFunction(() => document.getElementById('zoneTitle').textContent !== '');
}

const stored = (tab) => storedValue(tab, 'vemra-working');

// What the panel shows.
const panel = (tab) =>
  tab.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      state: document.getElementById('now').dataset.state,
      code: text('nowCode'),
      text: text('nowText'),
      step: text('nowStep'),
      button: text('done'),
      title: text('zoneTitle'),
      completed: text('completed'),
      list: [...document.querySelectorAll('#zoneList button')].map((b) => [
        b.querySelector('b').textContent,
        b.classList.contains('on'),
        b.classList.contains('done'),
      ]),
    };
  });

test('marking colours board by board, finishing a board and going on to the next unfinished one', async () => {
  const { tab, errors } = await open(six({ at: 2, zoneDone: marks }));
  let p = await panel(tab);
  assert.equal(p.state, 'color');
  assert.equal(p.title, '第 3 块板的颜色');
  assert.deepEqual(p.list, [['A1', false, true], ['B7', true, false]], 'most beads first; A1 is done here');
  assert.equal(p.code, 'B7', 'the first colour not done is placed');
  assert.equal(p.text, '在这块板上放 40 颗');
  assert.equal(p.step, '第 2 色，共 2 色');
  assert.equal(p.button, '这色拼好了');
  assert.equal(p.completed, '总进度 360 / 600 颗');
  assert.deepEqual(await tab.evaluate(() => [meter.value, meter.max]), [360, 600]);
  // Each glyph has its colour, although the page's policy refuses style attributes.
  const glyphs = await tab.evaluate(() =>
    [...document.querySelectorAll('#nowBead i, #zoneList i')].map((i) => [
      i.style.getPropertyValue('--c'),
      i.hasAttribute('data-c'),
    ]),
  );
  assert.equal(glyphs.length, 3);
  for (const [colour, data] of glyphs) assert.ok(/^#[0-9a-f]{6}$/i.test(colour) && !data, glyphs.join(' '));

  // The last colour of board 2: the search for the next board runs 2, 3, 4.
  await tab.click('#done');
  p = await panel(tab);
  assert.equal(p.state, 'board');
  assert.equal(p.code, '第 3 块拼好了');
  assert.equal(p.text, '放了 100 颗，喝口水再继续');
  assert.equal(p.button, '拼第 5 块');
  assert.equal(p.step, '');
  let d = await stored(tab);
  assert.equal(d.zoneDone['2,0:32'], true);
  assert.equal(d.at, 2);

  await tab.click('#done');
  p = await panel(tab);
  assert.equal(p.title, '第 5 块板的颜色');
  assert.equal(p.code, 'A1');
  assert.equal((await stored(tab)).at, 4, 'the board is saved as it changes');

  // Marking and taking back stays on the colour.
  await tab.click('#done');
  assert.equal((await panel(tab)).button, '拼第 1 块', 'from board 4 the search wraps to board 0');
  await tab.click('#zoneList button');
  p = await panel(tab);
  assert.equal(p.text, '这块板的 100 颗已经拼好');
  assert.equal(p.button, '还没拼好');
  await tab.click('#done');
  p = await panel(tab);
  assert.equal(p.code, 'A1');
  assert.equal(p.text, '在这块板上放 100 颗');
  assert.equal((await stored(tab)).zoneDone['1,1:0'], undefined);

  // A reload resumes on the same board with its marks.
  await reload(tab);
  p = await panel(tab);
  assert.equal(p.title, '第 5 块板的颜色');
  assert.equal(p.code, 'A1');
  assert.equal(p.completed, '总进度 400 / 600 颗');
  await tab.click('#done');
  assert.equal((await panel(tab)).button, '拼第 1 块');

  // The last board: everything is done.
  await tab.click('#done');
  assert.equal((await panel(tab)).title, '第 1 块板的颜色');
  await tab.click('#done');
  p = await panel(tab);
  assert.equal(p.code, '全部拼好了');
  assert.equal(p.text, '一共 600 颗，熨平就完成');
  assert.equal(p.button, '晒成品效果');
  d = await stored(tab);
  assert.equal(Object.values(d.zoneDone).filter(Boolean).length, 7);
  await tab.click('#done');
  await tab.waitForFunction(() => document.body.dataset.stage === 'export');
  assert.equal(await tab.evaluate(() => document.querySelector('#purpose .on').dataset.use), 'effect');
  assert.deepEqual(errors, []);
});

test('un-marking a colour that an earlier version kept as finished everywhere', async () => {
  const { tab, errors } = await open(six({ at: 2, finished: [A1] }));
  assert.equal((await panel(tab)).code, 'B7');
  await tab.click('#zoneList button:first-child');
  assert.equal((await panel(tab)).button, '还没拼好');
  await tab.click('#done');
  const p = await panel(tab);
  assert.equal(p.code, 'A1', 'the colour stays the one being placed');
  assert.equal(p.text, '在这块板上放 60 颗');
  const d = await stored(tab);
  assert.deepEqual(d.finished, []);
  assert.deepEqual(Object.keys(d.zoneDone).sort(), ['0,0:0', '0,1:0', '1,0:0', '1,1:0', '2,1:0'], 'done everywhere else');
  assert.deepEqual(errors, []);
});

test('the board map: finished boards veiled, the current one outlined; a click jumps to the board under it, the edges to the last column and row', async () => {
  const { tab, errors } = await open(six({ at: 2, zoneDone: marks }));
  // 30 × 20 cells at 12 px: boards of 120 px, three across. Boards 1 and 3
  // are finished, board 2 is under way.
  const pixel = (x, y) => tab.evaluate(([x, y]) => [...zoneMap.getContext('2d').getImageData(x, y, 1, 1).data], [x, y]);
  const a1 = [0xfa, 0xf4, 0xc8, 255];
  assert.deepEqual(await tab.evaluate(() => [zoneMap.width, zoneMap.height]), [360, 240]);
  const veil = await pixel(200, 100);
  assert.notDeepEqual(veil, a1, 'board 1 is veiled');
  assert.deepEqual(await pixel(80, 200), veil, 'board 3 is veiled');
  assert.deepEqual(await pixel(80, 100), a1, 'board 0 is not');
  assert.deepEqual(await pixel(180, 200), a1, 'board 4 is not');
  assert.deepEqual(await pixel(243, 60), [0xff, 0x6a, 0x45, 255], 'board 2 is outlined');

  const cases = [
    [0.5, 0.25, '第 2 块板的颜色'],
    [0.95, 0.95, '第 6 块板的颜色'],
    [0.05, 0.75, '第 4 块板的颜色'],
  ];
  for (const [fx, fy, title] of cases) {
    // The block moves as the colour list above it grows and shrinks.
    const box = await tab.locator('#zoneMap').boundingBox();
    await tab.mouse.click(box.x + fx * box.width, box.y + fy * box.height);
    assert.equal((await panel(tab)).title, title, `${fx}, ${fy}`);
  }
  // A click on the very edge pixel still lands on the last board.
  await tab.evaluate(() => {
    const map = document.getElementById('zoneMap');
    const r = map.getBoundingClientRect();
    map.dispatchEvent(new MouseEvent('click', { clientX: r.right, clientY: r.top, bubbles: true }));
  });
  assert.equal((await panel(tab)).title, '第 3 块板的颜色');
  assert.equal(await tab.isDisabled('#forwardZone'), false);
  await tab.click('#backZone');
  assert.equal((await panel(tab)).title, '第 2 块板的颜色');
  assert.deepEqual(errors, []);
});

test('entering the view on a board out of range, finished or empty; odd works: no beads, one board, a name with markup', async () => {
  // Board 2 of four (20 × 20 on plates of 10) is empty.
  const cells = Array.from({ length: 400 }, (_, i) => (i % 20 < 10 && i >= 200 ? -1 : i % 7 ? A1 : H7));
  const four = (fields) => storedWork({ stage: 'make', w: 20, h: 20, cells, spec: { diameter: 2.6, pitch: 2.8, plate: 10 }, ...fields });
  const everything = { ...marks, '0,0:0': true, '1,1:0': true, '2,0:32': true };
  // The stored board, and where entering the view lands: a finished or empty
  // board gives way to the next unfinished one after it, wrapping around.
  const cases = [
    ['past the end', four({ at: 99 }), '第 4 块板的颜色', 'H7'],
    ['negative', four({ at: -3 }), '第 1 块板的颜色', 'H7'],
    ['fractional', four({ at: 1.5 }), '第 1 块板的颜色', 'H7'],
    ['an empty board', four({ at: 2 }), '第 4 块板的颜色', 'H7'],
    ['a finished board', six({ at: 1, zoneDone: marks }), '第 3 块板的颜色', 'B7'],
    ['the last board finished', six({ at: 5, zoneDone: marks }), '第 1 块板的颜色', 'A1'],
    ['every board finished', six({ at: 3, zoneDone: everything }), '第 4 块板的颜色', '全部拼好了'],
  ];
  // One page: each case replaces the working copy and reloads.
  const { tab, errors } = await open(four({ at: 0 }));
  for (const [name, record, title, code] of cases) {
    await reload(tab, record);
    const p = await panel(tab);
    assert.deepEqual([p.title, p.code], [title, code], name);
  }

  // Reached by a jump, an empty board shows as finished.
  await reload(tab, four({ at: 3 }));
  await tab.click('#backZone');
  let p = await panel(tab);
  assert.equal(p.code, '第 3 块是空的', 'an empty board shows as finished');
  assert.equal(p.text, '这块不用放');
  assert.equal(p.button, '拼第 4 块');
  // H7 is 1 in 7 of the beads: dark and common enough to go first.
  await tab.click('#done');
  assert.deepEqual((await panel(tab)).list.map(([code]) => code), ['H7', 'A1']);

  const empty = storedWork({ stage: 'make', w: 4, h: 4, cells: Array(16).fill(-1), name: '<b>空</b>' });
  await reload(tab, empty);
  p = await panel(tab);
  assert.equal(p.code, '还是空的');
  assert.equal(p.text, '先去画几格，再回来拼');
  assert.equal(p.button, '去修图');
  assert.equal(await tab.isHidden('.boards'), true, 'one board: no board block');
  assert.equal(await tab.evaluate(() => makeName.textContent), '<b>空</b>');
  assert.equal(await tab.evaluate(() => makeName.children.length), 0);
  await tab.click('#done');
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  assert.deepEqual(errors, []);
});

test('made ahead while another view is shown, the view entered is the one entering alone draws, and the board and colour stay until then', async () => {
  // Stored on board 1, finished: entering the view moves on to board 2.
  const record = six({ stage: 'retouch', at: 1, zoneDone: marks });
  // Idle time comes when the test gives it, or never.
  const page = async (idle) => {
    const opened = await web.page({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(record) }) + heldIdle(idle) });
    await opened.tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
    return opened;
  };
  const ahead = (tab) => runIdle(tab);
  const go = goTo;
  const edit = fillCells;
  // The panel as lines of elements, attributes and texts, the canvases' pixels
  // (the board's too), and the header.
  const shot = (tab) =>
    tab.evaluate(() => {
      const lines = [];
      const walk = (node, depth) => {
        if (node.nodeType === Node.TEXT_NODE) lines.push(`${depth}"${node.nodeValue}"`);
        if (node.nodeType !== Node.ELEMENT_NODE) return;
        const attributes = [...node.attributes].map((a) => `${a.name}=${a.value}`).sort();
        let line = `${depth}<${node.localName} ${attributes.join(' ')}>`;
        if (node.localName === 'canvas') line += ` ${node.width} × ${node.height} ${node.toDataURL()}`;
        lines.push(line);
        for (const child of node.childNodes) walk(child, depth + ' ');
      };
      walk(document.getElementById('making'), '');
      const board = document.getElementById('board');
      lines.push(`board ${board.width} × ${board.height} ${board.toDataURL()}`, document.getElementById('bar').textContent);
      return lines;
    });
  const made = await page(true);
  const alone = await page(false);
  // [what, the steps in retouch before the view is entered]
  const cases = [
    ['at once after the start', () => {}],
    ['after a row of board 2 turns black', (tab) => edit(tab, 20, 30, H7)],
    ['after board 2 is emptied, so entering moves on again', (tab) => edit(tab, 0, 10 * W, -1)],
  ];
  for (const [what, steps] of cases) {
    for (const { tab } of [made, alone]) {
      await go(tab, 'retouch');
      await steps(tab);
    }
    const state = (tab) =>
      tab.evaluate(async () => {
        const { work } = await import('/app');
        return [work.at, work.hue];
      });
    const before = await state(made.tab);
    const storedBefore = (await stored(made.tab)).at;
    await ahead(made.tab);
    assert.deepEqual(await state(made.tab), before, `${what}: made ahead, the board and colour stay`);
    assert.equal((await stored(made.tab)).at, storedBefore, `${what}: and so does the stored board`);
    for (const { tab } of [made, alone]) await go(tab, 'make');
    assert.deepEqual(await shot(made.tab), await shot(alone.tab), what);
  }
  assert.deepEqual(made.errors, []);
  assert.deepEqual(alone.errors, []);
});

test('drawn ahead, the board is shown twice out of sight, one faint pixel, then taken away; entering the view meanwhile takes it', async () => {
  const record = six({ stage: 'retouch', at: 1, zoneDone: marks });
  // Each time a canvas enters or leaves the spot it is shown in: the frame
  // it happened in (counted from the start) and the spot's box and style.
  const watch = `
    window.frame = 0;
    const count = () => {
      frame++;
      requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    window.airings = [];
    new MutationObserver((changes) => {
      for (const { target, addedNodes, removedNodes } of changes) {
        if (target.className !== 'airing') continue;
        const { width, height, left, top } = target.getBoundingClientRect();
        const { opacity, pointerEvents } = getComputedStyle(target);
        for (const n of addedNodes) {
          const box = [left, top, width, height].join(' ');
          airings.push({ in: frame, size: n.width + ' × ' + n.height, box, opacity, pointerEvents });
        }
        for (const n of removedNodes) airings.at(-1).out = frame;
      }
    }).observe(document, { childList: true, subtree: true });`;
  const init = seeded({ 'vemra-working': JSON.stringify(record) }) + heldIdle(true) + watch;
  const { tab, errors } = await web.page({ fragment: '#retouch', init });
  await tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
  const frames = (n) =>
    tab.evaluate(
      (n) =>
        new Promise((done) => {
          const until = frame + n;
          const wait = () => (frame >= until ? done() : requestAnimationFrame(wait));
          wait();
        }),
      n,
    );
  const seen = () =>
    tab.evaluate(() => ({
      airings,
      spots: document.querySelectorAll('.airing').length,
      canvases: document.querySelectorAll('canvas').length,
    }));
  const { canvases } = await seen();
  await runIdle(tab);
  await frames(10);
  const first = await seen();
  // Plates of 10 at 48 pixels a peg.
  assert.equal(first.airings.length, 2, 'shown twice');
  for (const a of first.airings) {
    assert.deepEqual([a.size, a.box, a.opacity, a.pointerEvents], ['480 × 480', '0 0 1 1', '0.01', 'none']);
    assert.ok(a.out > a.in, 'and left there until a frame has come');
  }
  assert.deepEqual([first.spots, first.canvases], [0, canvases], 'then taken away, spot and all');
  // Drawn ahead again at the same size, it is not shown again.
  await fillCells(tab, 20, 30, H7);
  await runIdle(tab);
  await frames(10);
  assert.equal((await seen()).airings.length, 2);
  // A board of another size is, and entering the view while it is out of
  // sight takes it for the board.
  await tab.evaluate(async () => {
    const { work } = await import('/app');
    work.spec = { ...work.spec, plate: 5 };
  });
  await fillCells(tab, 0, 1, H7);
  await runIdle(tab);
  await goTo(tab, 'make');
  await frames(10);
  const last = await seen();
  assert.deepEqual(last.airings.slice(2).map((a) => a.size), ['240 × 240']);
  assert.deepEqual([last.spots, last.canvases], [0, canvases]);
  assert.equal(await tab.evaluate(() => document.getElementById('board').parentNode.id), 'plane');
  assert.equal(await tab.evaluate(() => document.getElementById('board').width), 240);
  assert.deepEqual(errors, []);
});
