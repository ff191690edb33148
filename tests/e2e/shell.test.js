// The page shell: its structure, the small interface routines every view
// uses (slider fill, message, dialog, number fields), the host flags and the
// layouts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launch, holdTime, wide, phone } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

test('the page has every element the views use and loads nothing from elsewhere', async () => {
  const { tab, errors, elsewhere } = await web.page();
  const missing = await tab.evaluate(() =>
    [
      'bar', 'back', 'logoHome', 'project', 'title', 'saved', 'steps', 'export',
      'home', 'stock', 'upload', 'demoBeads', 'demoPhoto', 'blank', 'lettering', 'qr', 'openFile', 'restore', 'works', 'apps',
      'work', 'stage', 'plane', 'board', 'raw', 'cut', 'split', 'rail', 'strip', 'brush', 'mirror', 'undo', 'redo',
      'hint', 'hintClose', 'hintTitle', 'hintText', 'hintOK', 'viewer', 'tip', 'out', 'fit', 'in', 'view', 'life',
      'adjust', 'secs', 'more', 'making', 'tray', 'trayTitle', 'list', 'replace', 'ink',
      'prep', 'begin', 'exporting', 'proofCanvas', 'proofSize', 'options', 'volume', 'pages', 'saveFile',
      'file', 'sheetFile', 'modal', 'caption', 'close', 'body', 'toast',
    ].filter((id) => !document.getElementById(id)),
  );
  assert.deepEqual(missing, []);
  const page = await tab.evaluate(async () => ({
    stage: document.body.dataset.stage,
    title: document.title,
    // The header as the page starts, before the start-up puts the first work in place.
    heading: await fetch('/')
      .then((response) => response.text())
      .then((text) => new DOMParser().parseFromString(text, 'text/html'))
      .then((start) => [start.getElementById('title').textContent, start.getElementById('saved').textContent]),
    scripts: [...document.scripts].map((s) => [s.getAttribute('src'), s.type || 'classic']),
    tabs: [...document.querySelectorAll('#steps [data-go]')].map((b) => [b.dataset.go, b.textContent]),
    bareIcons: [...document.querySelectorAll('[data-i]')].filter((e) => !e.querySelector(':scope > svg.glyph')).map((e) => e.dataset.i),
    font: document.fonts.check('15px Geist'),
  }));
  assert.equal(page.stage, 'home');
  assert.equal(page.title, 'Vemra · zezo');
  assert.deepEqual(page.heading, ['草莓兔兔', '图片仅在本机处理']);
  assert.deepEqual(page.scripts, [
    ['qr.min', 'classic'],
    ['icons', 'classic'],
    ['palettes', 'classic'],
    ['engine', 'classic'],
    ['app', 'module'],
  ]);
  assert.deepEqual(page.tabs, [
    ['adjust', '调图'],
    ['retouch', '修图'],
    ['prep', '备豆'],
    ['make', '开拼'],
  ]);
  assert.deepEqual(page.bareIcons, [], 'every data-i element carries its icon');
  assert.equal(await tab.evaluate(() => typeof qrcode), 'function', 'the QR encoder is page-wide');
  await tab.evaluate(() => document.fonts.load('15px Geist'));
  assert.ok(await tab.evaluate(() => document.fonts.check('15px Geist')), 'Geist comes from the page itself');
  assert.deepEqual(elsewhere, []);
  assert.deepEqual(errors, []);
});

test('icons are drawn from the icon table with the house stroke', async () => {
  const { tab } = await web.page();
  const drawn = await tab.evaluate(async () => {
    const { glyph } = await import('/app');
    const box = document.createElement('div');
    box.innerHTML = glyph('Qr') + glyph('Grid3X3') + glyph('Type');
    const [qr, grid, type] = box.children;
    return {
      qr: [...qr.children].map((c) => [c.tagName, c.getAttribute('d')]),
      type: [...type.children].map((c) => [c.tagName, c.getAttribute('d')]),
      grid: [...grid.children].map((c) => c.tagName),
      stroke: [qr.getAttribute('viewBox'), qr.getAttribute('stroke-width'), qr.getAttribute('fill'), qr.getAttribute('aria-hidden')],
      names: Object.keys(icons).length,
    };
  });
  assert.deepEqual(drawn.qr, [['path', 'M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2M20 14v6h-6v-2']]);
  assert.deepEqual(drawn.type, [['path', 'M5 6h14M12 6v13']]);
  assert.deepEqual(drawn.grid, ['rect', 'path', 'path', 'path', 'path']);
  assert.deepEqual(drawn.stroke, ['0 0 24 24', '1.85', 'none', 'true']);
  assert.ok(drawn.names >= 25);
});

test('slider fill runs from zero when the range crosses it, else from the left end', async () => {
  const { tab } = await web.page();
  const cases = [
    // [min, max, value, --a, --b]
    [-90, 90, 0, 0.5, 0.5],
    [-90, 90, 45, 0.5, 0.75],
    [-90, 90, -90, 0, 0.5],
    [-70, 100, 100, 70 / 170, 1],
    [5, 120, 5, -1, 0],
    [5, 120, 120, -1, 1],
    [0, 100, 30, -1, 0.3],
  ];
  const filled = await tab.evaluate(async (cases) => {
    const { level } = await import('/app');
    return cases.map(([min, max, value]) => {
      const slider = Object.assign(document.createElement('input'), { type: 'range', min, max, step: 1 });
      slider.value = value;
      level(slider);
      return [Number(slider.style.getPropertyValue('--a')), Number(slider.style.getPropertyValue('--b'))];
    });
  }, cases);
  filled.forEach(([a, b], i) => {
    const [, , , wantA, wantB] = cases[i];
    assert.ok(Math.abs(a - wantA) < 1e-9 && Math.abs(b - wantB) < 1e-9, `case ${cases[i]}: got ${a}, ${b}`);
  });
  // Any range slider that moves refills itself.
  const moved = await tab.evaluate(() => {
    const slider = document.getElementById('bright');
    slider.value = '45';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    return [slider.style.getPropertyValue('--a'), slider.style.getPropertyValue('--b')];
  });
  assert.deepEqual(moved.map(Number), [0.5, 0.75]);
});

test('a message stays 3.3 s, or 8 s with an action, and a new one restarts the time', async () => {
  const { tab } = await web.page();
  await holdTime(tab);
  const shown = () => tab.evaluate(() => !document.getElementById('toast').hidden);
  await tab.evaluate(async () => (await import('/app')).toast('保存好了'));
  assert.equal(await tab.locator('#toast').textContent(), '保存好了');
  await tab.clock.runFor(3299);
  assert.ok(await shown());
  await tab.clock.runFor(1);
  assert.ok(!(await shown()));

  await tab.evaluate(async () => {
    const { toast } = await import('/app');
    toast('按新设置重做了，手改和进度没有带过来', '找回', () => (window.ran = (window.ran ?? 0) + 1));
  });
  assert.equal(await tab.locator('#toast button').textContent(), '找回');
  await tab.clock.runFor(7999);
  assert.ok(await shown());
  await tab.clock.runFor(1);
  assert.ok(!(await shown()), 'a message with an action is gone after 8 s');

  await tab.evaluate(async () => {
    const { toast } = await import('/app');
    toast('第一条', '撤销', () => {});
  });
  await tab.clock.runFor(5000);
  await tab.evaluate(async () => (await import('/app')).toast('第二条'));
  assert.equal(await tab.locator('#toast').textContent(), '第二条', 'the second replaces the text and the action');
  await tab.clock.runFor(3299);
  assert.ok(await shown(), 'and restarts the time');
  await tab.clock.runFor(1);
  assert.ok(!(await shown()));

  await tab.evaluate(async () => (await import('/app')).toast('清单已复制', '撤销', () => (window.ran = 1)));
  await tab.locator('#toast button').click();
  assert.ok(!(await shown()), 'pressing the action hides the message');
  assert.equal(await tab.evaluate(() => window.ran), 1);
});

test('a message raised in an open dialog shows inside it and goes with it', async () => {
  const { tab } = await web.page();
  await holdTime(tab);
  await tab.evaluate(async () => {
    const { toast, dialog } = await import('/app');
    toast('外面的');
    dialog('全部作品', '<p>一行</p>');
  });
  assert.ok(await tab.locator('#toast').isHidden(), 'opening a dialog hides the message');
  await tab.evaluate(async () => (await import('/app')).toast('名字不能为空'));
  assert.equal(await tab.evaluate(() => document.getElementById('toast').parentElement.id), 'modal');
  assert.ok(await tab.locator('#toast').isVisible());
  await tab.locator('#close').click();
  assert.ok(!(await tab.evaluate(() => document.getElementById('modal').open)));
  assert.ok(await tab.locator('#toast').isHidden());
  await tab.evaluate(async () => (await import('/app')).toast('回到页面'));
  assert.equal(await tab.evaluate(() => document.getElementById('toast').parentElement.tagName), 'BODY');
});

test('the dialog: content replaced while open, closed by its button, Escape and the backdrop', async () => {
  const { tab } = await web.page();
  const open = () => tab.evaluate(() => document.getElementById('modal').open);
  await tab.evaluate(async () => {
    const { dialog } = await import('/app');
    dialog('全部作品', '<p id="one">一</p><span data-i="Check"></span><input type="range" min="-90" max="90" value="45">');
  });
  assert.ok(await open());
  assert.equal(await tab.locator('#caption').textContent(), '全部作品');
  assert.equal(await tab.locator('#body [data-i] > svg.glyph').count(), 1, 'icons of the new body are drawn');
  assert.equal(await tab.evaluate(() => document.querySelector('#body input').style.getPropertyValue('--b')), '0.75');
  await tab.evaluate(async () => (await import('/app')).dialog('改名', '<p id="two">二</p>'));
  assert.ok(await open());
  assert.deepEqual(await tab.evaluate(() => [!!document.getElementById('one'), !!document.getElementById('two')]), [false, true]);
  await tab.keyboard.press('Escape');
  assert.ok(!(await open()));
  await tab.evaluate(async () => (await import('/app')).dialog('改名', '<p>二</p>'));
  const box = await tab.locator('#modal').boundingBox();
  await tab.mouse.click(box.x + box.width / 2, box.y + box.height + 20);
  assert.ok(!(await open()), 'a click on the backdrop closes it');
  await tab.evaluate(async () => (await import('/app')).dialog('改名', '<p>二</p>'));
  await tab.locator('#body p').click();
  assert.ok(await open(), 'a click inside does not');
});

test('Enter in a flagged field presses its button, but not while composing', async () => {
  const { tab } = await web.page();
  await tab.evaluate(async () => {
    const { dialog } = await import('/app');
    window.pressed = 0;
    dialog('改名', '<input id="draftName" data-enter="renameOK" type="text"><input id="other" type="text"><button id="renameOK" type="button">好</button>');
    document.getElementById('renameOK').addEventListener('click', () => window.pressed++);
  });
  await tab.locator('#draftName').press('Enter');
  assert.equal(await tab.evaluate(() => window.pressed), 1);
  await tab.locator('#other').press('Enter');
  assert.equal(await tab.evaluate(() => window.pressed), 1, 'an unflagged field does nothing');
  const composing = await tab.evaluate(() => {
    const event = new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true, cancelable: true });
    document.getElementById('draftName').dispatchEvent(event);
    const late = new KeyboardEvent('keydown', { key: 'Enter', keyCode: 229, bubbles: true, cancelable: true });
    document.getElementById('draftName').dispatchEvent(late);
    return [window.pressed, event.defaultPrevented, late.defaultPrevented];
  });
  assert.deepEqual(composing, [1, false, false]);
});

test('number fields: field builds them, fits reports only the first invalid one', async () => {
  const { tab } = await web.page();
  const result = await tab.evaluate(async () => {
    const { dialog, field, fits } = await import('/app');
    dialog('空白画板', field('across', '宽 <b>', 300, 1, 500) + field('down', '高', 0, 1, 500) + field('pitch', '间距', 2.8, 1, 12, 0.1));
    const across = document.getElementById('across');
    const reported = [];
    for (const id of ['across', 'down', 'pitch']) {
      document.getElementById(id).addEventListener('invalid', () => reported.push(id));
    }
    across.value = '600';
    const bad = fits('across', 'down', 'pitch');
    across.value = '40';
    document.getElementById('down').value = '20';
    const good = fits('across', 'down', 'pitch');
    return {
      bad,
      good,
      reported,
      label: across.parentElement.textContent,
      attributes: ['type', 'min', 'max', 'step', 'required'].map((a) => across.getAttribute(a)),
      step: document.getElementById('pitch').step,
    };
  });
  assert.equal(result.bad, false);
  assert.deepEqual(result.reported, ['across'], 'only the first invalid field reports');
  assert.equal(result.good, true);
  assert.equal(result.label, '宽 <b>', 'the title is text');
  assert.deepEqual(result.attributes, ['number', '1', '500', '1', '']);
  assert.equal(result.step, '0.1');
});

test('host flags', async () => {
  const android = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126 Mobile Safari/537.36';
  const cases = [
    ['plain browser', undefined, undefined, [false, false, false, false]],
    ['vusk without call', () => (window.vusk = {}), undefined, [false, false, false, false]],
    ['desktop host', () => (window.vusk = { call: () => Promise.resolve(true) }), undefined, [true, false, true, false]],
    ['newer Android client', () => (window.vusk = { call: () => Promise.resolve(true) }), android, [true, true, false, true]],
    ['older Android client', () => (window.VemraAndroid = { save() {} }), android, [false, false, false, true]],
    ['phone browser', undefined, android, [false, false, false, false]],
  ];
  for (const [what, init, userAgent, want] of cases) {
    const { tab } = await web.page({ init, userAgent });
    const flags = await tab.evaluate(async () => {
      const app = await import('/app');
      return [app.native, app.vuskAndroid, app.desktop, app.android];
    });
    assert.deepEqual(flags, want, what);
  }
});

test('layouts: the narrow step bar along the bottom, the wide tabs in the header', async () => {
  const measure = (tab) =>
    tab.evaluate(() => {
      document.body.dataset.stage = 'adjust';
      const steps = document.getElementById('steps').getBoundingClientRect();
      const tabs = [...document.querySelectorAll('#steps [data-go]')].map((b) => {
        const box = b.getBoundingClientRect();
        const icon = b.querySelector('svg').getBoundingClientRect();
        const word = b.querySelector('span').getBoundingClientRect();
        return { height: box.height, iconAbove: icon.bottom <= word.top + 1, iconShown: icon.width > 0 };
      });
      const bar = document.getElementById('bar').getBoundingClientRect();
      return { steps: [steps.top, steps.bottom, steps.width], tabs, bar: bar.height, viewport: [innerWidth, innerHeight] };
    });
  const narrow = await measure((await web.page({ viewport: phone })).tab);
  assert.equal(narrow.steps[1], phone.height, 'the bar sits on the bottom edge');
  assert.equal(narrow.steps[2], phone.width);
  for (const tab of narrow.tabs) {
    assert.ok(tab.height >= 52, `a tab is ${tab.height} px high`);
    assert.ok(tab.iconAbove && tab.iconShown, 'icon above its word');
  }
  assert.equal(narrow.bar, 56);

  const portrait = await measure((await web.page({ viewport: { width: 900, height: 1200 } })).tab);
  assert.equal(portrait.steps[1], 1200, 'portrait up to 1000 px is narrow too');

  const short = await measure((await web.page({ viewport: { width: 844, height: 390 } })).tab);
  assert.equal(short.bar, 52, 'a phone held sideways: a 52 px header');
  assert.ok(short.steps[1] < 52, 'with the tabs in it');

  const desk = await measure((await web.page({ viewport: wide })).tab);
  assert.ok(desk.steps[1] < 100, 'wide: the tabs stand in the header');
  assert.ok(desk.bar >= 68);
  for (const tab of desk.tabs) assert.ok(tab.height >= 42 && !tab.iconAbove);
});

test('the home view at desktop and phone size', async () => {
  for (const [viewport, file] of [
    [wide, 'home-1350x890.png'],
    [phone, 'home-390x844.png'],
  ]) {
    const { tab, errors } = await web.page({ viewport });
    await tab.evaluate(() => document.fonts.ready);
    const fits = await tab.evaluate(() => ({
      page: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
      view: [innerWidth, innerHeight],
      targets: [...document.querySelectorAll('#home button, #home a')]
        .filter((e) => e.getClientRects().length)
        .filter((e) => e.getBoundingClientRect().height < 44)
        .map((e) => e.id || e.textContent),
    }));
    assert.deepEqual(fits.page, fits.view, 'the page itself never scrolls');
    assert.deepEqual(fits.targets, [], 'touch targets are at least 44 px high');
    await tab.screenshot({ path: fileURLToPath(new URL(`../../build/${file}`, import.meta.url)) });
    assert.deepEqual(errors, []);
  }
});
