// The controls that float over the board (tool rail, brush strip, tip line,
// zoom group, the narrow board map) stay clear of the board's cells in every
// view that shows the board, at the window sizes the page is made for: a
// press meant for a cell reaches the board. On a phone's screen every view
// fits, its controls clear of each other, their words whole.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded } from './browser.js';

const browser = await launch();
after(() => browser.close());

const sizes = [
  { width: 1350, height: 890 },
  { width: 1024, height: 620 },
  { width: 780, height: 620 },
  { width: 390, height: 844 },
];
// Square, wide and tall works fill the free area up to a different margin;
// the long one has several boards, so the narrow make view shows its map.
const shapes = { square: [30, 30], wide: [80, 20], tall: [20, 80], long: [60, 200] };
const floating = ['#rail', '#strip', '#tip', '.zoom', '#making .boards'];

// What floats over the board in the view on screen, and the centres of the
// board's edge cells that another element would take a press from.
function measure(selectors) {
  const box = (el) => el.getBoundingClientRect();
  const stage = box(document.getElementById('stage'));
  const board = box(document.getElementById('board'));
  const drawn = {
    left: Math.max(stage.left, board.left),
    top: Math.max(stage.top, board.top),
    right: Math.min(stage.right, board.right),
    bottom: Math.min(stage.bottom, board.bottom),
  };
  const overlap = (a, b) => a.left < b.right - 0.5 && a.right > b.left + 0.5 && a.top < b.bottom - 0.5 && a.bottom > b.top + 0.5;
  const shown = [];
  for (const selector of selectors) {
    const el = document.querySelector(selector);
    if (!el) continue;
    const r = box(el);
    // A view's panel kept laid out under another view has a box but shows nothing.
    if (r.width && r.height && el.checkVisibility({ visibilityProperty: true })) shown.push([selector, r]);
  }
  const faults = [];
  for (const [i, [name, r]] of shown.entries()) {
    if (overlap(r, drawn)) faults.push(`${name} covers the board`);
    for (const [other, s] of shown.slice(i + 1)) if (overlap(r, s)) faults.push(`${name} covers ${other}`);
  }
  const unit = app.work.unit;
  const gw = Math.round((board.right - board.left) / unit);
  const gh = Math.round((board.bottom - board.top) / unit);
  const edge = [];
  for (let x = 0; x < gw; x++) edge.push([x, 0], [x, gh - 1]);
  for (let y = 0; y < gh; y++) edge.push([0, y], [gw - 1, y]);
  for (const [x, y] of edge) {
    const px = board.left + (x + 0.5) * unit;
    const py = board.top + (y + 0.5) * unit;
    // The board's rounded corners (4 px) take no press of their own.
    const corner = Math.min(px - board.left, board.right - px) < 4 && Math.min(py - board.top, board.bottom - py) < 4;
    if (corner) continue;
    const hit = document.elementFromPoint(px, py);
    if (hit?.id !== 'board') faults.push(`cell ${x},${y} is under ${hit?.closest('[id]')?.id ?? hit?.tagName}`);
  }
  return { faults: [...new Set(faults)], shown: shown.map(([name]) => name) };
}

test('no floating control covers the board, in adjust, retouch and make, at every window size', async () => {
  for (const viewport of sizes) {
    for (const [shape, [w, h]] of Object.entries(shapes)) {
      const record = storedWork({
        id: `w-${shape}`, w, h, name: '小熊', sample: 2, stage: 'adjust',
        cells: Array.from({ length: w * h }, (_, i) => i % 5),
      });
      const { tab, errors } = await browser.page({ viewport, fragment: '#adjust', init: seeded({ 'vemra-working': JSON.stringify(record) }) });
      await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
      await tab.evaluate(async () => {
        window.app = await import('/app');
      });
      for (const view of ['adjust', 'retouch', 'make']) {
        await tab.evaluate((view) => app.go(view), view);
        // The retouch tip shows the cell under the pointer.
        if (view === 'retouch') await tab.evaluate(() => (document.getElementById('tip').textContent = '第 60 列，第 200 行'));
        const { faults, shown } = await tab.evaluate(measure, floating);
        const where = `${viewport.width} × ${viewport.height}, ${shape} work, ${view}`;
        assert.deepEqual(faults, [], where);
        assert.ok(shown.includes('.zoom'), `${where}: the zoom group shows`);
        if (view === 'adjust' || view === 'make' || viewport.height > 510) assert.ok(shown.includes('#tip'), `${where}: the tip shows`);
      }
      assert.deepEqual(errors, []);
      await tab.context().close();
    }
  }
});

test('the retouch and make panels stay laid out under another view, as wide as when shown, take no room from the board and show nothing of themselves', async () => {
  const record = storedWork({ id: 'w-kept', w: 60, h: 200, name: '小熊', stage: 'adjust', cells: Array.from({ length: 12000 }, (_, i) => i % 5) });
  // The same page with the hidden panels out of the layout altogether.
  const away = "body:not([data-stage='retouch']) #tray, body:not([data-stage='make']) #making { display: none !important }";
  for (const viewport of sizes) {
    const boxes = [];
    for (const rule of ['', away]) {
      const { tab, errors } = await browser.page({ viewport, fragment: '#adjust', init: seeded({ 'vemra-working': JSON.stringify(record) }) });
      await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
      if (rule) await tab.evaluate((rule) => document.styleSheets[0].insertRule(rule, document.styleSheets[0].cssRules.length), rule);
      const seen = {};
      for (const view of ['adjust', 'retouch', 'make']) {
        seen[view] = await tab.evaluate(async (view) => {
          (await import('/app')).go(view);
          const box = (id) => {
            const { left, top, width, height } = document.getElementById(id).getBoundingClientRect();
            return [left, top, width, height].map(Math.round).join(' ');
          };
          return { stage: box('stage'), tray: box('tray'), making: box('making') };
        }, view);
        // Its step tab's fade over.
        await tab.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        seen[view].pixels = await tab.screenshot();
      }
      boxes.push(seen);
      assert.deepEqual(errors, []);
      await tab.context().close();
    }
    const [kept, alone] = boxes;
    const where = `${viewport.width} × ${viewport.height}`;
    for (const view of ['adjust', 'retouch', 'make']) {
      assert.equal(kept[view].stage, alone[view].stage, `${where}, ${view}: the board's room`);
      assert.ok(kept[view].pixels.equals(alone[view].pixels), `${where}, ${view}: the same pixels`);
    }
    const width = (box) => box.split(' ')[2];
    assert.equal(width(kept.make.tray), width(kept.retouch.tray), `${where}: the tray under make`);
    assert.equal(width(kept.adjust.tray), width(kept.retouch.tray), `${where}: the tray under adjust`);
    assert.equal(width(kept.retouch.making), width(kept.make.making), `${where}: the make panel under retouch`);
  }
});

// What a phone screen must never show: a box past the screen's sides, a page
// that scrolls as a whole or a part that scrolls sideways, a control under
// another, a button's or menu's words wrapped or cut, a tip cut short.
// `sideways` names the rows that scroll sideways by design.
function crowding(sideways) {
  const faults = [];
  const name = (el) => (el.id ? '#' + el.id : `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 14)}"`);
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0;
  const inRow = (el) => el.parentElement?.closest(sideways);
  const past = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && (r.left < -0.5 || r.right > innerWidth + 0.5);
  };
  // Within a part that scrolls, a control may pass under a floating one.
  const scrolled = (el) => {
    for (let at = el; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.position === 'fixed') return false;
      if (at !== el && /auto|scroll/.test(style.overflowY + style.overflowX) && at.scrollHeight > at.clientHeight) return true;
    }
    return false;
  };

  const page = document.scrollingElement;
  if (page.scrollWidth > innerWidth || page.scrollHeight > innerHeight) faults.push('the page scrolls');
  for (const el of document.querySelectorAll('body *')) {
    if (!shown(el) || inRow(el)) continue;
    if (past(el) && !past(el.parentElement)) faults.push(`${name(el)} runs past the screen`);
    const style = getComputedStyle(el);
    if (!el.matches(sideways) && /auto|scroll/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1) faults.push(`${name(el)} scrolls sideways`);
  }

  const controls = [...document.querySelectorAll('button, select, input, textarea, #tip')].filter(
    (el) => shown(el) && getComputedStyle(el).pointerEvents !== 'none',
  );
  for (const el of controls) {
    if (inRow(el) || scrolled(el)) continue;
    const r = el.getBoundingClientRect();
    // The middle and a point just inside each side's middle: rounded
    // corners take no press of their own.
    const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
    const dx = Math.min(3, r.width / 4);
    const dy = Math.min(3, r.height / 4);
    const points = [[x, y], [r.left + dx, y], [r.right - dx, y], [x, r.top + dy], [x, r.bottom - dy]];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (hit && hit !== el && !el.contains(hit)) {
        faults.push(`${name(el)} is under ${name(hit.closest('[id]') ?? hit)}`);
        break;
      }
    }
  }

  // Each text of a button stands on one line inside it; a menu shows its
  // choice whole. The work's name in the header may be of any length and
  // ends in an ellipsis.
  for (const el of controls) {
    if (el.matches('#project') || inRow(el)) continue;
    if (el.tagName === 'SELECT') {
      const style = getComputedStyle(el);
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const text = el.selectedOptions[0]?.textContent ?? '';
      if (pen.measureText(text).width > room + 0.5) faults.push(`${name(el)} cuts "${text}"`);
      continue;
    }
    if (el.tagName !== 'BUTTON') continue;
    const box = el.getBoundingClientRect();
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const lines = [...range.getClientRects()].filter((r) => r.width > 0);
      const tops = new Set(lines.map((r) => Math.round(r.top / 3)));
      if (tops.size > 1) faults.push(`${name(el)} wraps "${node.textContent.trim()}"`);
      else if (lines.some((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5)) faults.push(`${name(el)} cuts "${node.textContent.trim()}"`);
    }
  }
  const tip = document.getElementById('tip');
  if (shown(tip) && (tip.scrollHeight > tip.clientHeight + 1 || tip.scrollWidth > tip.clientWidth + 1)) faults.push('#tip is cut short');
  return [...new Set(faults)];
}

test('phone screens: every view fits, no control covers another, every word shows whole', async () => {
  // 221 colours, 21 of them so rare that the fold hint offers to merge them.
  const [w, h] = [60, 60];
  const cells = [];
  for (let c = 0; c < 200; c++) for (let k = 0; k < 17; k++) cells.push(c);
  for (let c = 200; c < 221; c++) cells.push(c, c);
  while (cells.length < w * h) cells.push(-1);
  const record = storedWork({ id: 'w-221', w, h, name: '二百二十一色', sample: 2, stage: 'adjust', cells });
  const faults = [];
  for (const viewport of [{ width: 390, height: 844 }, { width: 360, height: 740 }]) {
    // A phone's touch screen: menus and fields take 16 px text.
    const { tab, errors } = await browser.page({ viewport, touch: true, fragment: '#adjust', init: seeded({ 'vemra-working': JSON.stringify(record) }) });
    await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
    const wide = await tab.evaluate(async () => {
      window.app = await import('/app');
      await document.fonts.ready;
      const pen = document.createElement('canvas').getContext('2d');
      pen.font = getComputedStyle(document.body).font;
      return pen.measureText('换相近色').width;
    });
    // Without a Chinese typeface each character is a narrow box and nothing here is measured.
    assert.ok(wide >= 56, `four Chinese characters measure ${wide} px: is a Chinese typeface installed (tools/deps.sh)?`);
    for (const view of ['adjust', 'retouch', 'prep', 'make', 'export']) {
      await tab.evaluate((view) => app.go(view), view);
      if (view === 'retouch') {
        assert.equal(await tab.locator('#hintOK').textContent(), '合并，变成 200 种颜色');
        await tab.evaluate(() => (document.getElementById('tip').textContent = '第 60 列，第 200 行'));
      }
      await tab.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      for (const fault of await tab.evaluate(crowding, '#list')) faults.push(`${viewport.width} × ${viewport.height}, ${view}: ${fault}`);
    }
    assert.deepEqual(errors, []);
    await tab.context().close();
  }
  assert.deepEqual(faults, []);
});
