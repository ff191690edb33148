// The export view on stored works: the hints and page counts of the PDF, the
// downloads a browser gets and their names, volumes of a large grid with
// the progress of a long save, a picture's save in parts, the host bridge's
// answers, templates, logos.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, storedWork, seeded, storedText, heldIdle, runIdle, fillCells, goTo } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

const dir = mkdtempSync(join(tmpdir(), 'vemra-export-'));

// A w × h work on 52-peg boards whose cell (x, y) holds at(x, y).
function work(w, h, at, fields = {}) {
  const cells = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) cells.push(at(x, y));
  return storedWork({ w, h, cells, name: '草莓兔兔', ...fields });
}
const twenty = work(52, 52, (x, y) => (x + 2 * y) % 20);

async function open(record = twenty, { init = '', values = {} } = {}) {
  const opened = await web.page({
    fragment: '#export',
    init: seeded({ 'vemra-working': JSON.stringify(record), ...values }) + init,
  });
  await opened.tab.waitForFunction(() => document.getElementById('proofSize').textContent !== '');
  return opened;
}

const text = (tab, id) => tab.locator(`#${id}`).textContent();
const toastText = (tab) => tab.locator('#toast').textContent();
async function toasted(tab, message) {
  await tab.waitForFunction((m) => !document.getElementById('toast').hidden && document.getElementById('toast').textContent === m, message);
}
async function download(tab) {
  const [file] = await Promise.all([tab.waitForEvent('download'), tab.click('#saveFile')]);
  const path = join(dir, file.suggestedFilename());
  await file.saveAs(path);
  return { name: file.suggestedFilename(), path };
}
const pdfPages = (path) => Number(execFileSync('pdfinfo', [path], { encoding: 'utf8' }).match(/^Pages:\s+(\d+)/m)[1]);

test('a 52 × 52 work: life-size hints, page counts and the downloads a browser gets', async () => {
  const { tab, errors } = await open();
  assert.equal(await text(tab, 'pdfHint'), '每块板一页，豆子 1:1 实寸');
  assert.equal(await text(tab, 'pages'), '共 2 张 A4。打印比例选 100%，先量一下页脚的 50 mm 标尺。');
  assert.equal(await text(tab, 'proofSize'), '第 1 页的样子，共 2 页');
  assert.equal(await text(tab, 'saveFile'), '保存分板 PDF');
  assert.equal(await tab.locator('#volume').isHidden(), true);
  assert.equal(await tab.inputValue('#sheetName'), '草莓兔兔');
  assert.equal(await tab.inputValue('#pack'), '100');

  await tab.fill('#sheetName', '兔子');
  const pdf = await download(tab);
  assert.equal(pdf.name, 'Vemra-兔子-图纸.pdf');
  await toasted(tab, '保存好了');
  assert.equal(pdfPages(pdf.path), 2);
  assert.match(execFileSync('pdfinfo', [pdf.path], { encoding: 'utf8' }), /^Title:\s+兔子$/m);
  assert.equal(await text(tab, 'saveFile'), '保存分板 PDF');

  await tab.click('#extra > summary');
  await tab.uncheck('#actual');
  await tab.waitForFunction(() => document.getElementById('pdfHint').textContent === '每块板一页，放大方便看');
  assert.equal(await text(tab, 'pages'), '共 2 张 A4，不是实寸。');
  await tab.uncheck('#stats');
  await tab.waitForFunction(() => document.getElementById('pages').textContent === '共 1 张 A4，不是实寸。');
  assert.equal(await tab.isDisabled('#pack'), true);

  // An invalid count per pack stops the save only while the bead list is wanted.
  await tab.check('#stats');
  await tab.fill('#pack', '0');
  await tab.click('#saveFile');
  assert.equal(await tab.evaluate(() => document.getElementById('pack').validity.valid), false);
  assert.equal(await tab.evaluate(() => document.getElementById('extra').open), true);

  await tab.click('[data-use="effect"]');
  assert.equal(await text(tab, 'saveFile'), '保存效果图');
  assert.equal(await tab.locator('#gridOptions').isHidden(), true);
  assert.equal(await tab.locator('#pages').isHidden(), true);
  assert.equal(await text(tab, 'proofSize'), '4312 × 4388 像素');
  const effect = await download(tab);
  assert.equal(effect.name, 'Vemra-兔子-效果.png');
  assert.match(execFileSync('pngcheck', ['-v', effect.path], { encoding: 'utf8' }), /4312 x 4388 image[\s\S]*300 dpi/);

  await tab.click('[data-use="png"]');
  assert.equal(await text(tab, 'saveFile'), '保存完整图纸');
  assert.equal(await text(tab, 'proofSize'), '4312 × 4600 像素');
  assert.deepEqual(errors, []);
});

test('the view reached with no bead, by Back and Forward or a reload, offers no save', async () => {
  const { tab, errors } = await web.page({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(work(2, 1, () => 3)) }) });
  await tab.waitForFunction(() => document.getElementById('board').width > 0);
  const cell = async (x) => {
    const r = await tab.locator('#board').boundingBox();
    return [r.x + ((x + 0.5) * r.width) / 2, r.y + r.height / 2];
  };
  const state = () =>
    tab.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return [$('proofSize').textContent, $('proofCanvas').hidden, $('pages').hidden, $('saveFile').textContent, $('saveFile').disabled];
    });
  const nothing = ['先画几格再导出', true, true, '保存分板 PDF', true];
  await tab.click('#export');
  assert.deepEqual(await state(), ['第 1 页的样子，共 2 页', false, false, '保存分板 PDF', false]);

  await tab.goBack();
  await tab.click('#rail [data-tool="Eraser"]');
  await tab.click('#brush button:nth-child(2)');
  await tab.mouse.click(...(await cell(0)));
  await tab.goForward();
  await tab.waitForFunction(() => document.body.dataset.stage === 'export');
  assert.deepEqual(await state(), nothing, 'the earlier preview is gone');
  await tab.reload();
  await tab.waitForFunction(() => document.getElementById('proofSize').textContent !== '');
  assert.deepEqual(await state(), nothing, 'after a reload');

  await tab.goBack();
  await tab.waitForFunction(() => document.getElementById('board').width > 0);
  await tab.click('#rail [data-tool="Pencil"]');
  await tab.mouse.click(...(await cell(1)));
  await tab.goForward();
  await tab.waitForFunction(() => document.body.dataset.stage === 'export');
  assert.deepEqual(await state(), ['第 1 页的样子，共 2 页', false, false, '保存分板 PDF', false]);
  assert.deepEqual(errors, []);
});

test('a PDF previews its first page that holds a bead', async () => {
  const { tab } = await open(work(104, 52, (x, y) => (x < 52 ? -1 : (x + y) % 20)));
  assert.equal(await text(tab, 'proofSize'), '第 2 页的样子，共 3 页');
  assert.equal(await text(tab, 'pdfHint'), '每块板一页，豆子 1:1 实寸');
});

test('500 × 500 on 52-peg boards: six volumes; saving the second shows its progress', async () => {
  const big = work(500, 500, (x, y) => (x * 7 + y * 3) % 120);
  const { tab } = await open(big);
  const entries = await tab.locator('#volume option').allTextContents();
  assert.equal(entries.length, 6);
  assert.equal(entries[0], '第 1 份 · 图纸 1–19，共 100');
  assert.equal(entries[5], '第 6 份 · 图纸 96–100，共 100');
  assert.equal(await text(tab, 'pages'), '这一份共 21 张 A4。打印比例选 100%，先量一下页脚的 50 mm 标尺。');
  await tab.selectOption('#volume', '19');
  await tab.waitForFunction(() => document.getElementById('proofSize').textContent === '第 20 页的样子，共 102 页');
  await tab.selectOption('#volume', '95');
  await tab.waitForFunction(() => document.getElementById('pages').textContent.startsWith('这一份共 7 张 A4'));
  await tab.selectOption('#volume', '19');

  await tab.fill('#sheetName', '兔子');
  const file = tab.waitForEvent('download');
  await tab.click('#saveFile');
  // The page answers while the volume is made, and the button says how far it got.
  await tab.waitForFunction(() => /^正在生成… \d+ \/ 21$/.test(document.getElementById('saveFile').textContent));
  assert.equal(await tab.isDisabled('#saveFile'), true);
  const saved = await file;
  assert.equal(saved.suggestedFilename(), 'Vemra-兔子 · 卷 2-图纸.pdf');
  const path = join(dir, 'volume-2.pdf');
  await saved.saveAs(path);
  assert.equal(pdfPages(path), 21);
  await toasted(tab, '保存好了');
  assert.equal(await tab.isDisabled('#saveFile'), false);
});

test('saving a picture shows how far it got, and the page runs while it is drawn', async () => {
  const { tab } = await open(work(200, 200, (x, y) => (x * 7 + y * 3) % 120));
  // Each text the button shows, with the turns a timer of the page had got by then.
  await tab.evaluate(() => {
    window.turns = 0;
    setInterval(() => window.turns++, 1);
    const button = document.getElementById('saveFile');
    window.shown = [];
    new MutationObserver(() => window.shown.push([button.textContent, window.turns])).observe(button, { childList: true, subtree: true, characterData: true });
  });
  for (const use of ['png', 'effect']) {
    await tab.click(`[data-use="${use}"]`);
    await tab.evaluate(() => (window.shown = []));
    const file = tab.waitForEvent('download');
    await tab.click('#saveFile');
    await file;
    await toasted(tab, '保存好了');
    const progress = (await tab.evaluate(() => window.shown)).filter(([text]) => /^正在生成… \d+%$/.test(text));
    assert.ok(new Set(progress.map(([text]) => text)).size >= 3, `${use}: ${JSON.stringify(progress)}`);
    assert.ok(progress.at(-1)[1] > progress[0][1], `${use}: the page had no turn while the picture was drawn`);
  }
});

// A host bridge whose answer the test sets: window.answer() for each call.
const bridge = `
  window.calls = [];
  window.answer = () => true;
  window.vusk = { call: (...args) => { window.calls.push(args); return Promise.resolve().then(() => window.answer()); } };`;

test('on the desktop the file goes to the host; its answers become the messages', async () => {
  const { tab } = await open(twenty, { init: bridge });
  const cases = [
    ['() => true', '保存好了'],
    ['() => false', '没有保存，请重试'],
    ["() => { throw new Error('写入失败：磁盘已满'); }", '写入失败：磁盘已满'],
    ["() => { throw new Error(''); }", '导出失败，请检查网络'],
  ];
  for (const [answer, message] of cases) {
    await tab.evaluate(`window.answer = ${answer}`);
    await tab.click('#saveFile');
    await toasted(tab, message);
    assert.equal(await tab.isDisabled('#saveFile'), false, message);
  }
  const [name, type, base64] = await tab.evaluate(() => window.calls[0]);
  assert.deepEqual([name, type], ['Studio.Save', 'pdf']);
  assert.equal(Buffer.from(base64, 'base64').subarray(0, 5).toString(), '%PDF-');
  await tab.click('[data-use="png"]');
  await tab.evaluate('window.answer = () => true');
  await tab.click('#saveFile');
  await toasted(tab, '保存好了');
  const png = await tab.evaluate(() => window.calls.at(-1));
  assert.equal(png[1], 'png');
  assert.equal(Buffer.from(png[2], 'base64').subarray(1, 4).toString(), 'PNG');
});

test('the older Android client saves through VemraAndroid', async () => {
  const init = `window.saved = []; window.VemraAndroid = { save: (ext, data) => { window.saved.push(ext); return window.saved.length === 1; } };`;
  const { tab } = await open(twenty, { init });
  await tab.click('#saveFile');
  await toasted(tab, '保存好了');
  await tab.click('#saveFile');
  await toasted(tab, '没有保存，请重试');
  assert.deepEqual(await tab.evaluate(() => window.saved), ['pdf', 'pdf']);
});

// A 2 × 1 PNG: one red and one blue pixel.
const tinyPng = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAAD0lEQVR4nGP4z8DAwPAfAAcAAf9+CLHQAAAAAElFTkSuQmCC',
  'base64',
);

test('layouts, templates and logos', async () => {
  const outside = 'https://example.com/logo.png';
  const values = {
    'vemra-templates': JSON.stringify([{ title: '外链', layout: 'shop', values: { author: '某人' }, logo: outside }]),
  };
  const { tab, elsewhere } = await open(twenty, { values });
  await tab.click('#extra > summary');
  assert.deepEqual(await tab.locator('#template option').allTextContents(), ['标准图纸', '商家交付', '省墨打印', '外链']);

  await tab.uncheck('#codes');
  await tab.selectOption('#template', 'ink');
  assert.equal(await tab.inputValue('#accent'), '#333333');
  assert.equal(await tab.isChecked('#codes'), true);
  await tab.uncheck('#codes');
  await tab.selectOption('#template', 'studio');
  assert.equal(await tab.inputValue('#accent'), '#ff623e');
  assert.equal(await tab.isChecked('#codes'), false);

  // A logo file that is no picture, then one that is.
  await tab.setInputFiles('#logo', { name: 'logo.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await toasted(tab, '标志图片打不开');
  await tab.setInputFiles('#logo', { name: 'logo.png', mimeType: 'image/png', buffer: tinyPng });

  // Two saves under one title leave one entry, the later one.
  for (const [author, pack] of [['小满', '40'], ['阿青', '50']]) {
    await tab.fill('#author', author);
    await tab.fill('#pack', pack);
    await tab.click('#remember');
    await tab.fill('#templateName', '  我的模板 ');
    await tab.press('#templateName', 'Enter');
    await toasted(tab, '模板存好了');
  }
  const stored = await tab.evaluate(() => JSON.parse(localStorage.getItem('vemra-templates')));
  assert.deepEqual(stored.map((t) => t.title), ['外链', '我的模板']);
  assert.equal(stored[1].values.author, '阿青');
  assert.equal(stored[1].values.pack, '50');
  assert.equal(stored[1].values.codes, false);
  assert.match(stored[1].logo, /^data:image\/png;base64,/);
  assert.deepEqual(Object.keys(stored[1].values), ['accent', 'author', 'stamp', 'note', 'codes', 'stats', 'interval', 'lineColor', 'actual', 'pack']);
  assert.equal(await tab.inputValue('#template'), 'saved1');
  // Saving the template entered the view again: beads per pack from the stock.
  assert.equal(await tab.inputValue('#pack'), '100');

  await tab.fill('#author', '');
  await tab.selectOption('#template', 'saved1');
  assert.equal(await tab.inputValue('#author'), '阿青');
  assert.equal(await tab.inputValue('#pack'), '50');

  // A template's logo must be a picture it carries, never an address.
  await tab.selectOption('#template', 'saved0');
  await toasted(tab, '模板里的标志打不开');
  assert.equal(await tab.inputValue('#author'), '某人');
  assert.deepEqual(elsewhere, []);
});

test('drawn ahead while another view is shown, the preview entered is the one entering alone draws', async () => {
  const record = work(150, 150, (x, y) => (x * 7 + y * 3) % 30);
  // Idle time comes when the test gives it (`made`), or never (`alone`).
  const page = async (given) => {
    const opened = await web.page({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(record) }) + heldIdle(given) });
    await opened.tab.waitForFunction(() => document.body.dataset.stage === 'retouch');
    return opened;
  };
  const made = await page(true);
  const alone = await page(false);
  // An edit in retouch as a press makes it: cells from..to set to a swatch,
  // or cells i and j trading places, which leaves every count as it was; or
  // the undo button.
  const edit = (tab, change) => {
    if (change.fill) return fillCells(tab, ...change.fill);
    return tab.evaluate(async (change) => {
      if (change.undo) return document.getElementById('undo').click();
      const { work, checkpoint, refresh } = await import('/app');
      const [i, j] = change.trade;
      checkpoint();
      [work.cells[i], work.cells[j]] = [work.cells[j], work.cells[i]];
      refresh(true, true);
    }, change);
  };
  const shot = (tab) =>
    tab.evaluate(() => {
      const canvas = document.getElementById('proofCanvas');
      const texts = ['proofSize', 'pages', 'saveFile'].map((id) => document.getElementById(id).textContent);
      return [canvas.width, canvas.height, canvas.toDataURL(), ...texts];
    });
  // The next context asked of the preview canvas does not come, as on a
  // device without the memory for it.
  const refused = (tab) =>
    tab.evaluate(() => {
      const real = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (...args) {
        if (this.id !== 'proofCanvas') return real.apply(this, args);
        HTMLCanvasElement.prototype.getContext = real;
        return null;
      };
    });
  // [what, the purpose chosen in the view before, the edit in retouch, how
  // the idle tasks run (none: no idle time), an edit after them, then idle
  // time enough; something done to the page before its idle time]
  const cases = [
    ['at once after the start', '', null, {}],
    ['after a row of page 1 is drawn over', '', { fill: [150, 190, 3] }, {}],
    ['left half drawn', '', { fill: [0, 40, 6] }, { most: 5, short: true }],
    ['edited while it is drawn', '', { fill: [0, 40, 7] }, { most: 5, short: true }, { trade: [1540, 1541] }],
    ['entered again with nothing changed', '', null, null],
    ['a picture, after an edit', 'png', { fill: [0, 40, 8] }, {}],
    ['a picture entered again with nothing changed', '', null, null],
    ['a picture after two beads trade places', '', { trade: [1540, 1541] }, null],
    ['the PDF again, after an undo', 'pdf', { undo: true }, {}],
    ['no canvas for the drawing ahead, then one more edit', '', { fill: [0, 40, 9] }, {}, { trade: [1540, 1541] }, refused],
  ];
  // A page opened on the export view with the work as stored draws it from
  // scratch.
  const fresh = async (stored, use) => {
    const opened = await web.page({ fragment: '#export', init: seeded({ 'vemra-working': stored }) });
    await opened.tab.waitForFunction(() => document.getElementById('proofSize').textContent !== '');
    if (use !== 'pdf') await opened.tab.click(`#purpose [data-use="${use}"]`);
    const seen = await shot(opened.tab);
    await opened.tab.context().close();
    return seen;
  };
  let purpose = 'pdf';
  for (const [what, use, change, run, more, trouble] of cases) {
    purpose = use || purpose;
    for (const { tab } of [made, alone]) {
      if (use) {
        await goTo(tab, 'export');
        await tab.click(`#purpose [data-use="${use}"]`);
      }
      await goTo(tab, 'retouch');
      if (change) await edit(tab, change);
    }
    await trouble?.(made.tab);
    if (run) await runIdle(made.tab, run);
    if (more) {
      for (const { tab } of [made, alone]) await edit(tab, more);
      await runIdle(made.tab);
    }
    for (const { tab } of [made, alone]) await goTo(tab, 'export');
    const seen = await shot(made.tab);
    assert.deepEqual(seen, await shot(alone.tab), what);
    assert.deepEqual(seen, await fresh(await storedText(made.tab, 'vemra-working'), purpose), `${what}: as a fresh page draws it`);
  }
  assert.deepEqual(made.errors, []);
  assert.deepEqual(alone.errors, []);
});
