// The works library in the page: the home cards, the works list with open,
// rename and delete, the project dialog (name, copy, design file) and the
// design-file reader with its table of files, hostile ones among them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, storedWork, seeded, storedValue } from './browser.js';

const browser = await launch();
after(() => browser.close());

// A small bead work of 4 × 3 cells on MARD 291.
function work(over = {}) {
  return storedWork({
    id: 'w-a', w: 4, h: 3, name: '小熊', brand: 'MARD 291', cells: [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 5],
    time: 1766300000000, ...over,
  });
}

// Runs fn(app, value) in the page with the application module's exports.
function inApp(tab, fn, value) {
  return tab.evaluate(
    async ([source, value]) => new Function('app', 'value', `return (${source})(app, value);`)(await import('/app'), value),
    [fn.toString(), value],
  );
}

const text = (tab, id) => tab.evaluate((id) => document.getElementById(id).textContent, id);
const stored = storedValue;
const stage = (tab) => tab.evaluate(() => document.body.dataset.stage);
const dialogOpen = (tab) => tab.evaluate(() => document.getElementById('modal').open);
const started = (tab) => tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');

// The home cards as [name, line, action, progress "made/total" or null].
const cards = (tab) =>
  tab.evaluate(() =>
    [...document.querySelectorAll('#works > button')].map((card) => {
      const bar = card.querySelector('progress');
      return [card.querySelector('b').textContent, card.querySelector('small').textContent,
        card.querySelector('.cta').textContent, bar ? `${bar.value}/${bar.max}` : null];
    }),
  );

async function opened(values = {}, options = {}) {
  const page = await browser.page({ init: seeded(values), ...options });
  await started(page.tab);
  return page;
}

test('home: up to three works, then the sample card; progress only while under way; a card opens at its step', async () => {
  // 40 × 30 beads of one colour on boards of 52: 1200 beads, all made.
  const done = work({ id: 'w-done', name: '完成', w: 40, h: 30, cells: Array(1200).fill(0), finished: [0] });
  const half = work({ id: 'w-half', name: '<img src=x onerror="window.ran=1">', zoneDone: { '0,0:3': true } });
  const { tab, errors } = await opened({ 'vemra-library': JSON.stringify([done, half]) });
  // The current work is the untouched sample: not a card of its own.
  assert.deepEqual(await cards(tab), [
    ['完成', '1200 颗全部拼好了', '晒一晒', null],
    ['<img src=x onerror="window.ran=1">', '第 1 块板，拼了 3 颗', '继续拼', '3/10'],
    ['草莓兔兔', '示例作品，1506 颗', '打开看看', null],
  ]);
  assert.equal(await tab.evaluate(() => document.getElementById('restore').hidden), false);
  assert.equal(await tab.evaluate(() => document.querySelector('#works img') === null && window.ran === undefined), true);

  // A third work leaves no room for the sample card; entries that cannot
  // open are not shown (and stay stored).
  const third = work({ id: 'w-new', name: '新的', stage: 'prep' });
  const broken = work({ id: 'w-broken', brand: '自定 不在了' });
  await tab.evaluate((list) => localStorage.setItem('vemra-library', JSON.stringify(list)), [done, half, broken, third]);
  await inApp(tab, (app) => app.go('home'));
  assert.deepEqual((await cards(tab)).map(([name, line, action]) => [name, line, action]), [
    ['完成', '1200 颗全部拼好了', '晒一晒'],
    ['<img src=x onerror="window.ran=1">', '第 1 块板，拼了 3 颗', '继续拼'],
    ['新的', '10 颗，5 种颜色', '去备豆'],
  ]);
  assert.equal((await stored(tab, 'vemra-library')).length, 4);

  await tab.click('#works > button:nth-child(1)');
  assert.equal(await stage(tab), 'export');
  assert.equal(await text(tab, 'title'), '完成');
  // Now the current work leads, the sample card stays away, and the
  // untouched sample was filed nowhere.
  await inApp(tab, (app) => app.go('home'));
  assert.equal((await cards(tab))[0][0], '完成');
  assert.deepEqual((await stored(tab, 'vemra-library')).map((d) => d.id), ['w-done', 'w-half', 'w-broken', 'w-new']);
  assert.deepEqual(errors, []);
});

test('home: with no works only the sample card, which opens the adjust view on the untouched sample', async () => {
  const { tab, errors } = await opened();
  assert.deepEqual(await cards(tab), [['草莓兔兔', '示例作品，1506 颗', '打开看看', null]]);
  assert.equal(await tab.evaluate(() => document.getElementById('restore').hidden), true);
  await tab.evaluate(() => document.getElementById('restore').click());
  assert.equal(await text(tab, 'body'), '都存在这台设备上，点一下就接着做。还没有作品，从一张图片开始吧。');
  await tab.click('#close');
  const id = (await stored(tab, 'vemra-working')).id;
  await tab.click('#works > button');
  assert.equal(await stage(tab), 'adjust');
  assert.equal((await stored(tab, 'vemra-working')).id, id, 'the same work, not a fresh one');
  // The landing picture: both canvases 52 cells of 14 px, beads drawn.
  await tab.waitForFunction(() => document.getElementById('demoBeads').width === 728);
  const drawn = await tab.evaluate(() =>
    ['demoPhoto', 'demoBeads'].map((id) => {
      const c = document.getElementById(id);
      const { data } = c.getContext('2d').getImageData(371, 371, 1, 1);
      return [c.width, c.height, data[3] > 0];
    }),
  );
  assert.deepEqual(drawn, [[728, 728, true], [728, 728, true]]);
  assert.deepEqual(errors, []);
});

test('the works list: rows with state and time, rename in place, delete with the question', async () => {
  const a = work({ id: 'w-a', name: '小熊', imageId: '' });
  const b = work({ id: 'w-b', name: '小猫', imageId: 'pic-b', time: Date.UTC(2025, 11, 19, 6, 35) });
  const c = work({ id: 'w-c', name: '小狗', stage: 'retouch' });
  const { tab, errors } = await opened(
    { 'vemra-working': JSON.stringify(a), 'vemra-library': JSON.stringify([b, c]) },
    { fragment: '#retouch' },
  );
  await tab.evaluate(() => import('/studio').then((s) => s.original('pic-b', new Blob(['png']))));
  await inApp(tab, (app) => app.go('home'));
  await tab.click('#restore');
  const rows = () => tab.evaluate(() => [...document.querySelectorAll('#body .entry .open')].map((r) => r.innerText.replace(/\s+/g, ' ').trim()));
  // The page's own local time, as in 12/19 14:35.
  const local = (t) => tab.evaluate((t) => new Date(t).toLocaleString('zh-CN', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' }), t);
  assert.match(await local(b.time), /^\d{1,2}\/\d{1,2} \d{2}:\d{2}$/);
  assert.deepEqual(await rows(), [
    '小熊 10 颗，5 种颜色 · 正在做',
    `小猫 10 颗，5 种颜色 · ${await local(b.time)}`,
    `小狗 10 颗，5 种颜色 · ${await local(c.time)}`,
  ]);

  // Rename another work: its entry keeps its place; a blank name keeps the old one.
  await tab.click('#body .entry:nth-child(3) >> text=改名');
  assert.equal(await text(tab, 'caption'), '改名');
  assert.equal(await tab.evaluate(() => document.getElementById('rename').getAttribute('aria-label')), '作品名字');
  assert.deepEqual(await tab.evaluate(() => {
    const field = document.activeElement;
    return [field.id, field.value, field.selectionStart, field.selectionEnd];
  }), ['rename', '小狗', 0, 2]);
  await tab.fill('#rename', '  大狗  ');
  await tab.press('#rename', 'Enter');
  assert.equal(await text(tab, 'caption'), '全部作品');
  assert.deepEqual((await stored(tab, 'vemra-library')).map((d) => d.name), ['小猫', '大狗']);
  await tab.click('#body .entry:nth-child(3) >> text=改名');
  await tab.fill('#rename', '   ');
  await tab.click('#renameOK');
  assert.deepEqual((await stored(tab, 'vemra-library')).map((d) => d.name), ['小猫', '大狗']);
  // Renaming the current work renames it in the header and the working copy.
  await tab.click('#body .entry:nth-child(1) >> text=改名');
  await tab.fill('#rename', '熊熊');
  await tab.click('#renameOK');
  assert.equal(await text(tab, 'title'), '熊熊');
  assert.equal((await stored(tab, 'vemra-working')).name, '熊熊');
  assert.equal(await tab.evaluate(() => document.querySelector('#works b').textContent), '熊熊', 'home is redrawn');

  // Delete: Cancel keeps everything; OK removes the entry and its picture.
  const questions = [];
  tab.once('dialog', (q) => (questions.push(q.message()), q.dismiss()));
  await tab.click('#body .entry:nth-child(2) >> text=删除');
  assert.equal((await stored(tab, 'vemra-library')).length, 2);
  tab.once('dialog', (q) => (questions.push(q.message()), q.accept()));
  await tab.click('#body .entry:nth-child(2) >> text=删除');
  assert.deepEqual(questions, Array(2).fill('删除「小猫」？删掉后找不回来。'));
  assert.deepEqual((await stored(tab, 'vemra-library')).map((d) => d.id), ['w-c']);
  await tab.waitForFunction(() => import('/studio').then((s) => s.original('pic-b')).then((v) => v === undefined));
  assert.equal((await rows()).length, 2);

  // Opening a row closes the list and opens the work at its step.
  await tab.click('#body .entry:nth-child(2) .open');
  assert.equal(await dialogOpen(tab), false);
  assert.equal(await stage(tab), 'retouch');
  assert.equal(await text(tab, 'title'), '大狗');
  assert.deepEqual(errors, []);
});

test('odd library data: a name that is no text is no name, a time that is no date counts as 0', async () => {
  const odd = work({ id: 'w-odd', name: { x: 1 }, time: 1e20 });
  const plainTime = work({ id: 'w-time', name: '小猫', time: 'yesterday' });
  const { tab, errors } = await opened({ 'vemra-library': JSON.stringify([odd, plainTime]) });
  const zero = await tab.evaluate(() => new Date(0).toLocaleString('zh-CN', { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' }));
  assert.deepEqual((await cards(tab)).map(([name]) => name), ['', '小猫', '草莓兔兔']);
  await tab.click('#restore');
  const rows = await tab.evaluate(() => [...document.querySelectorAll('#body .entry .open')].map((r) => [r.querySelector('b').textContent, r.querySelector('small').textContent]));
  assert.deepEqual(rows, [['', `10 颗，5 种颜色 · ${zero}`], ['小猫', `10 颗，5 种颜色 · ${zero}`]]);
  // Renamed to nothing, it stays without a name; its question names nothing.
  await tab.click('#body .entry:nth-child(1) >> text=改名');
  assert.equal(await tab.evaluate(() => document.getElementById('rename').value), '');
  await tab.click('#renameOK');
  assert.equal((await stored(tab, 'vemra-library'))[0].name, '');
  const questions = [];
  tab.once('dialog', (q) => (questions.push(q.message()), q.dismiss()));
  await tab.click('#body .entry:nth-child(1) >> text=删除');
  assert.deepEqual(questions, ['删除「」？删掉后找不回来。']);
  await tab.click('#body .entry:nth-child(2) .open');
  assert.equal(await text(tab, 'title'), '小猫');
  assert.deepEqual(errors, []);
});

test('deleting the current work leaves home with a fresh sample; nothing of it is saved under the new id', async () => {
  const a = work({ id: 'w-a', name: '小熊', zoneDone: { '0,0:0': true } });
  const b = work({ id: 'w-b', name: '小猫' });
  const { tab, errors } = await opened(
    { 'vemra-working': JSON.stringify(a), 'vemra-library': JSON.stringify([work({ id: 'w-a', name: '旧的小熊' }), b]) },
    { fragment: '#retouch' },
  );
  // An edit gives the deleted work an undo step.
  await inApp(tab, (app) => {
    app.checkpoint();
    app.work.cells[0] = 2;
    app.refresh(true, true);
  });
  // The edit's own save is written before the writes are watched.
  await stored(tab, 'vemra-working');
  await tab.evaluate(() => {
    window.writes = [];
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'vemra-working') window.writes.push(JSON.parse(value));
      return set.call(this, key, value);
    };
  });
  await inApp(tab, (app) => app.go('home'));
  await tab.click('#restore');
  tab.once('dialog', (q) => q.accept());
  // Straight after the deletion, before the sample's conversion can land:
  // going to a step, undoing and opening the project dialog change nothing.
  await tab.evaluate(async () => {
    const app = await import('/app');
    document.querySelector('#body .entry:nth-child(1) .danger').click();
    app.go('make');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true }));
    document.getElementById('project').click();
  });
  await tab.waitForFunction(() => document.getElementById('title').textContent === '草莓兔兔');
  assert.equal(await stage(tab), 'home');
  assert.equal(await text(tab, 'caption'), '全部作品');
  const working = await stored(tab, 'vemra-working');
  assert.notEqual(working.id, 'w-a');
  assert.equal(working.sample, 2);
  assert.equal(working.edited, false);
  assert.deepEqual(working.zoneDone, {});
  assert.deepEqual([working.w, working.h], [52, 52]);
  const writes = await tab.evaluate(() => window.writes);
  assert.ok(writes.length > 0);
  for (const d of writes) assert.ok(d.id === working.id && d.w === 52 && d.cells.length === 2704, 'no old cells under a new id');
  assert.deepEqual((await stored(tab, 'vemra-library')).map((d) => d.id), ['w-b'], 'the deleted work is filed nowhere');
  // The list now holds only the other work, and the sample card is back.
  assert.deepEqual(await tab.evaluate(() => [...document.querySelectorAll('#body .entry b')].map((b) => b.textContent)), ['小猫']);
  assert.deepEqual((await cards(tab)).map(([name]) => name), ['小猫', '草莓兔兔']);
  assert.equal(await inApp(tab, (app) => app.work.undo.length), 0);
  assert.deepEqual(errors, []);
});

// The design file the project dialog hands the host: the bridge's arguments.
const bridge = `
  window.calls = [];
  window.answer = () => true;
  window.vusk = { call: (...args) => { window.calls.push(args); return Promise.resolve().then(() => window.answer()); } };`;

const kitKey = '自定 朋友的';
const kit = [['A1', '#FAF5CD'], ['B2', '#101010'], ['C3', '#E84854']];

test('the project dialog: the name, a copy, and the design file through the host bridge', async () => {
  const forty = '一二三四五六七八九十'.repeat(4);
  const own = work({ id: 'w-kit', name: forty, brand: kitKey, cells: [0, 1, 2, -1, 2, 2, 2, -1, 0, 0, 1, 1], imageId: 'pic-1' });
  const page = await browser.page({
    fragment: '#prep',
    init: seeded({ 'vemra-working': JSON.stringify(own), 'vemra-kits': JSON.stringify({ [kitKey]: kit }) }) + bridge,
  });
  const { tab, errors } = page;
  await started(tab);
  await tab.click('#project');
  assert.equal(await text(tab, 'caption'), '这幅作品');
  assert.equal(await tab.evaluate(() => document.getElementById('draftName').value), forty);
  assert.equal(await tab.evaluate(() => document.activeElement.id), 'draftName');
  assert.match(await text(tab, 'body'), /副本留在这台设备上，可以放心试改。图纸文件可以在另一台设备上用「打开图纸」接着做，不包含原图。/);

  // A copy with the field as it was: 36 characters and " 副本".
  await tab.click('#duplicate');
  assert.equal(await dialogOpen(tab), false);
  assert.equal(await text(tab, 'toast'), '副本在首页「全部作品」里');
  let library = await stored(tab, 'vemra-library');
  assert.equal(library[0].name, forty.slice(0, 36) + ' 副本');
  assert.notEqual(library[0].id, 'w-kit');
  assert.equal(library[0].imageId, 'pic-1', 'the copy shares the picture');
  assert.equal(await text(tab, 'title'), forty);
  // With another name typed the copy takes it; the work keeps its own.
  await tab.click('#project');
  await tab.fill('#draftName', '试改');
  await tab.click('#duplicate');
  library = await stored(tab, 'vemra-library');
  assert.deepEqual(library.map((d) => d.name), ['试改', forty.slice(0, 36) + ' 副本']);
  assert.equal((await stored(tab, 'vemra-working')).name, forty);
  // A copy that does not fit leaves the dialog open.
  await tab.click('#project');
  await tab.evaluate(() => {
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) {
      if (key === 'vemra-library') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return set.call(this, key, value);
    };
  });
  await tab.click('#duplicate');
  assert.equal(await dialogOpen(tab), true);
  assert.equal(await text(tab, 'toast'), '本机空间不足，请先删掉几幅旧作品');

  // The design file: the host's answers become the messages.
  await tab.fill('#draftName', ' 送给妈妈 ');
  const cases = [
    ['() => false', '没有保存，请重试', true],
    ['() => Promise.reject(new Error("vusk: 写不进去"))', '没有保存，请重试', true],
    ['() => true', '图纸文件已保存', false],
  ];
  for (const [answer, message, open] of cases) {
    // The toast hidden first: the same message of the try before must not count.
    await tab.evaluate((answer) => ((window.answer = eval(answer)), (document.getElementById('toast').hidden = true)), answer);
    await tab.click('#saveSheet');
    await tab.waitForFunction((message) => document.getElementById('toast').textContent === message && !document.getElementById('toast').hidden, message);
    assert.equal(await dialogOpen(tab), open, answer);
  }
  const calls = await tab.evaluate(() => window.calls);
  assert.equal(calls.length, 3);
  assert.deepEqual(calls[2].slice(0, 2), ['Studio.Save', 'json']);
  const file = Buffer.from(calls[2][2], 'base64').toString('utf8');
  assert.doesNotMatch(file, /\n/);
  const sheet = JSON.parse(file);
  assert.deepEqual(Object.keys(sheet), ['id', 'stage', 'at', 'edited', 'zoneDone', 'w', 'h', 'name', 'brand', 'craft', 'cells',
    'spec', 'finished', 'imageId', 'area', 'options', 'sample', 'time', 'format', 'kit']);
  assert.equal(sheet.name, '送给妈妈');
  assert.equal(sheet.imageId, '');
  assert.equal(sheet.sample, false);
  assert.equal(sheet.format, 'vemra-sheet');
  assert.deepEqual(sheet.kit, kit);
  assert.equal(await text(tab, 'title'), forty, 'the work keeps its name');

  // "保存名字" (Enter in the field) renames the work and saves it.
  await tab.click('#project');
  await tab.fill('#draftName', '  新名字 ');
  await tab.press('#draftName', 'Enter');
  assert.equal(await dialogOpen(tab), false);
  assert.equal(await text(tab, 'title'), '新名字');
  assert.equal((await stored(tab, 'vemra-working')).name, '新名字');
  assert.deepEqual(errors, []);

  // The design file opens on a device that never saw the kit...
  const other = await browser.page({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(work()) }) });
  await started(other.tab);
  assert.equal(await stored(other.tab, 'vemra-kits'), null);
  assert.equal(await other.tab.evaluate((key) => palettes[key], kitKey), undefined);
  await inApp(other.tab, (app, text) => app.readSheet(new File([text], 'a.json', { type: 'application/json' })), file);
  assert.equal(await text(other.tab, 'title'), '送给妈妈');
  assert.deepEqual(await other.tab.evaluate((key) => palettes[key], kitKey), kit);
  assert.deepEqual((await stored(other.tab, 'vemra-kits'))[kitKey], kit);
  assert.equal(await other.tab.evaluate(() => document.getElementById('palette').value), kitKey);
  assert.equal((await stored(other.tab, 'vemra-working')).brand, kitKey);
  // ...and where a kit of that name exists, that kit is used.
  const mine = [['A1', '#000000'], ['B2', '#111111'], ['C3', '#222222'], ['D4', '#333333']];
  const third = await browser.page({ init: seeded({ 'vemra-kits': JSON.stringify({ [kitKey]: mine }) }) });
  await started(third.tab);
  await inApp(third.tab, (app, text) => app.readSheet(new File([text], 'a.json')), file);
  assert.equal(await text(third.tab, 'title'), '送给妈妈');
  assert.deepEqual(await third.tab.evaluate((key) => palettes[key], kitKey), mine);
  assert.deepEqual((await stored(third.tab, 'vemra-kits'))[kitKey], mine);
  assert.deepEqual([...other.errors, ...third.errors], []);
});

test('on the Android clients the project dialog offers no design file; in a browser it is a download', async () => {
  const android = await browser.page({ fragment: '#retouch', init: seeded({ 'vemra-working': JSON.stringify(work()) }) + 'window.VemraAndroid = { save: () => true };' });
  await started(android.tab);
  await android.tab.click('#project');
  assert.equal(await android.tab.evaluate(() => document.getElementById('saveSheet')), null);
  assert.equal(await android.tab.evaluate(() => document.querySelector('#body .muted').textContent), '副本留在这台设备上，可以放心试改。');

  const { tab, errors } = await opened({ 'vemra-working': JSON.stringify(work()) }, { fragment: '#retouch' });
  await tab.click('#project');
  const download = tab.waitForEvent('download');
  await tab.click('#saveSheet');
  const file = await download;
  assert.equal(file.suggestedFilename(), 'Vemra-小熊.json');
  assert.equal(await text(tab, 'toast'), '图纸文件已保存');
  assert.deepEqual([...android.errors, ...errors], []);
});

// A design file as this page writes it, on MARD 291.
function sheet(over = {}) {
  return { ...work({ id: 'w-file', name: '文件里的', stage: 'prep' }), format: 'vemra-sheet', ...over };
}

test('design files: what opens, as what, and what is refused without changing anything', async () => {
  const { tab, errors } = await opened({ 'vemra-working': JSON.stringify(work({ id: 'w-home' })) }, { fragment: '#retouch' });
  const refused = '这不是Vemra的图纸文件。照片请用「选择图片」';
  const flawed = [
    ['not JSON', '{"w": 4,'],
    ['a picture', '\x89PNG\r\n\x1a\n'],
    ['JSON null', 'null'],
    ['a list', '[1,2]'],
    ['craft 4', sheet({ craft: 4 })],
    ['craft 1.5', sheet({ craft: 1.5 })],
    ['craft null', sheet({ craft: null })],
    ['craft missing', sheet({ craft: undefined })],
    ['brand constructor', sheet({ brand: 'constructor' })],
    ['a cell past the palette', sheet({ cells: [0, 1, 2, -1, 3, 3, 3, -1, 0, 0, 5, 291] })],
    ['an unknown kit without entries', sheet({ brand: '自定 没有' })],
    ['cross-stitch on a bead palette', '{"stage":"retouch","w":2,"h":2,"name":"十字绣图","brand":"MARD 221 · 通用","craft":1,"cells":[0,1,2,3],"format":"vemra-sheet"}'],
  ];
  for (const [name, body] of flawed) {
    const before = await inApp(tab, (app) => [app.work.wid, app.work.name, [...app.work.cells].join()]);
    await inApp(tab, (app, body) => app.readSheet(new File([body], 'x.json')), typeof body === 'string' ? body : JSON.stringify(body));
    assert.equal(await text(tab, 'toast'), refused, name);
    assert.deepEqual(await inApp(tab, (app) => [app.work.wid, app.work.name, [...app.work.cells].join()]), before, name);
  }
  assert.equal(await stored(tab, 'vemra-library'), null, 'nothing was filed');

  const read = async (fields) => {
    await inApp(tab, (app, body) => app.readSheet(new File([body], 'x.json')), JSON.stringify(sheet(fields)));
    return inApp(tab, (app) => ({
      id: app.work.wid, name: app.work.name, craft: app.work.craft, spec: app.work.spec, stage: document.body.dataset.stage,
      zoneDone: app.work.zoneDone, dirty: app.work.dirty, imageId: app.work.imageId, source: app.work.source,
      title: document.getElementById('title').textContent, markup: document.querySelector('#title *') !== null,
    }));
  };
  const cases = [
    ['valid, at its stage', {}, { name: '文件里的', craft: 0, stage: 'prep', dirty: true, imageId: '', source: null }],
    ['craft "2": crochet', { craft: '2', brand: 'DMC 常用色' }, { craft: 2 }],
    ['plate 12.5: the default spec', { spec: { diameter: 2.6, pitch: 2.8, plate: 12.5 } }, { spec: { diameter: 2.6, pitch: 2.8, plate: 52 } }],
    ['pitch 2 and diameter 5 kept', { spec: { diameter: 5, pitch: 2, plate: 29 } }, { spec: { diameter: 5, pitch: 2, plate: 29 } }],
    ['zoneDone filtered; progress opens in make', { zoneDone: { '0,0:0': true, '0,0': true, '0,0:1': 1 } }, { zoneDone: { '0,0:0': true }, stage: 'make' }],
    ['all done opens in export', { finished: [0, 1, 2, 3, 5] }, { stage: 'export' }],
    ['empty grid opens in retouch', { cells: Array(12).fill(-1), stage: 'make' }, { stage: 'retouch' }],
    ['a name with markup stays text', { name: '<b onclick=x>粗</b>' }, { title: '<b onclick=x>粗</b>', markup: false }],
    ['no name', { name: '' }, { name: '我的图纸' }],
  ];
  const ids = new Set(['w-home', 'w-file']);
  for (const [name, fields, want] of cases) {
    const got = await read(fields);
    for (const [key, value] of Object.entries(want)) assert.deepEqual(got[key], value, `${name}: ${key}`);
    assert.ok(!ids.has(got.id), `${name}: a new id`);
    ids.add(got.id);
  }

  // A kit taken in stays registered and stored even when the grid fails.
  const key = '自定 只有两色';
  await inApp(tab, (app, body) => app.readSheet(new File([body], 'x.json')),
    JSON.stringify(sheet({ brand: key, kit: [['A1', '#000000'], ['A2', '#FFFFFF']] })));
  assert.equal(await text(tab, 'toast'), refused);
  assert.deepEqual((await stored(tab, 'vemra-kits'))[key], [['A1', '#000000'], ['A2', '#FFFFFF']]);
  assert.equal(await tab.evaluate((key) => palettes[key].length, key), 2);

  // When filing the current work does not fit and the user cancels, nothing
  // happens and nothing is said.
  const before = await inApp(tab, (app) => app.work.wid);
  await tab.evaluate(() => {
    document.getElementById('toast').hidden = true;
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'vemra-library') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return set.call(this, k, v);
    };
  });
  tab.once('dialog', (q) => q.dismiss());
  await inApp(tab, (app, body) => app.readSheet(new File([body], 'x.json')), JSON.stringify(sheet()));
  assert.equal(await inApp(tab, (app) => app.work.wid), before);
  assert.notEqual(await text(tab, 'toast'), refused);
  assert.deepEqual(errors, []);
});

test('"打开图纸" opens the same file twice, each time as a new work; a dropped one opens too', async () => {
  const { tab, errors } = await opened();
  const file = { name: 'work.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(sheet())) };
  const chooser = tab.waitForEvent('filechooser');
  await tab.click('#openFile');
  await (await chooser).setFiles(file);
  await tab.waitForFunction(() => document.body.dataset.stage === 'prep');
  const first = await inApp(tab, (app) => app.work.wid);
  await inApp(tab, (app) => app.go('home'));
  await tab.setInputFiles('#sheetFile', file);
  await tab.waitForFunction((first) => import('/app').then((app) => app.work.wid !== first), first);
  assert.equal(await stage(tab), 'prep');
  const second = await inApp(tab, (app) => app.work.wid);
  const library = await stored(tab, 'vemra-library');
  assert.deepEqual(library.map((d) => d.id), [first], 'the first opening is filed, the sample was not');
  assert.equal(await tab.evaluate(() => document.getElementById('sheetFile').value), '');
  // Dropped on the page, a file named .JSON is read the same way.
  await tab.evaluate((text) => {
    const data = new DataTransfer();
    data.items.add(new File([text], 'work.JSON'));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  }, file.buffer.toString());
  await tab.waitForFunction((second) => import('/app').then((app) => app.work.wid !== second), second);
  assert.equal(await text(tab, 'title'), '文件里的');
  assert.deepEqual(errors, []);
});

test('10,000 mutations of a design file never throw out of the reader and change the work only when valid', async () => {
  const { tab, errors } = await opened();
  // A 12 × 8 grid of six colours and holes, with progress on its one board.
  const cells = Array.from({ length: 96 }, (_, i) => ((i * 7) % 13 < 2 ? -1 : (i * 5) % 6));
  const valid = sheet({ w: 12, h: 8, cells, zoneDone: { '0,0:2': true }, finished: [4] });
  const outcome = await tab.evaluate(async (text) => {
    const app = await import('/app');
    const { valid } = await import('/studio');
    // A seeded generator, so that a failure can be run again.
    let seed = 20251226;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const pick = (list) => list[Math.floor(random() * list.length)];
    const values = [null, true, false, 0, -1, 1, 1.5, 2, 3, 4, 12, 96, 500, 501, 1e308, -0, '', '0', '2', 'x', 'prep',
      '<img src=x onerror=window.ran=1>', 'constructor', '__proto__', 'MARD 291', '自定 新', [], [0], [-2], {}, { plate: 12.5 },
      { diameter: 5, pitch: 2, plate: 29 }, { '1,0:3': true, '0,0:1': 1 }, [['A1', '#000000']], [['a1', '#000000']]];
    // The fields whose rules the reader applies, most of the draws; then any.
    const fields = ['w', 'h', 'brand', 'craft', 'cells', 'kit', 'spec', 'zoneDone', 'stage', 'name', 'finished'];
    const others = ['id', 'at', 'edited', 'imageId', 'area', 'options', 'sample', 'time', 'format', 'constructor', '__proto__'];
    function structural() {
      const d = JSON.parse(text);
      for (let k = 2 + Math.floor(random() * 4); k > 0; k--) {
        const field = random() < 0.85 ? pick(fields) : pick(others);
        const what = random();
        if (what < 0.2) delete d[field];
        else if (what < 0.45 && Array.isArray(d.cells)) d.cells[Math.floor(random() * d.cells.length)] = pick(values);
        else if (what < 0.5 && Array.isArray(d.cells)) d.cells.length = Math.floor(random() * 120);
        else d[field] = pick(values);
      }
      return JSON.stringify(d);
    }
    function textual() {
      const chars = [...text];
      for (let k = 2 + Math.floor(random() * 4); k > 0; k--) {
        const at = Math.floor(random() * chars.length);
        const how = random();
        if (how < 0.4) chars.splice(at, 1);
        else if (how < 0.7) chars.splice(at, 0, pick(['"', ',', '{', '}', '[', ']', '-', '1', 'e', ':', '\\', 'ß', '\u0000']));
        else chars[at] = String.fromCharCode(32 + Math.floor(random() * 95));
      }
      return chars.join('');
    }
    // What the reader must open: JSON whose grid fits its palette and whose
    // craft is one of the four and offers that palette (a kit it brings is in
    // the registry by then).
    const crafts = (brand) => (brand.startsWith('DMC') ? [1, 2] : brand.startsWith('Brick') ? [3] : [0]);
    const openable = (body) => {
      try {
        const d = JSON.parse(body);
        return valid(d) && crafts(d.brand).some((craft) => d.craft === craft || d.craft === String(craft));
      } catch {
        return false;
      }
    };
    window.confirm = () => true;
    let opened = 0;
    const faults = [];
    for (let n = 0; n < 10000 && faults.length < 5; n++) {
      const body = random() < 0.4 ? structural() : textual();
      // Each opening files the work before; the library need not grow.
      localStorage.removeItem('vemra-library');
      const before = [app.work.wid, app.work.cells.join()];
      try {
        app.openSheet(body);
      } catch (error) {
        faults.push(`threw ${error} on ${body}`);
        continue;
      }
      const changed = app.work.wid !== before[0];
      if (changed !== openable(body)) {
        faults.push(`${changed ? 'opened' : 'refused'} ${body}`);
      } else if (changed) {
        opened++;
        const d = JSON.parse(body);
        if (app.work.cells.join() !== d.cells.join() || app.work.brand !== d.brand) faults.push(`opened as something else: ${body}`);
      } else if (app.work.cells.join() !== before[1]) {
        faults.push(`refused, yet the grid changed: ${body}`);
      }
    }
    return { faults, opened, ran: window.ran };
  }, JSON.stringify(valid));
  assert.deepEqual(outcome.faults, []);
  assert.ok(outcome.opened > 100, `${outcome.opened} of the mutations opened`);
  assert.equal(outcome.ran, undefined, 'no markup of a file ran');
  assert.deepEqual(errors, []);
});
