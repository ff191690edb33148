// Conversion runs and previews: one conversion per burst of slider moves,
// late results dropped, the same grids without workers, hand edits made
// during a conversion kept in the undo step, and the look and level previews.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

// Runs in the page before its scripts: every worker, its messages and its
// end are recorded; with `window.holding` set, messages to workers wait in
// `window.held` until `window.release()` posts them.
function watchWorkers() {
  const Real = window.Worker;
  window.workers = [];
  window.held = [];
  window.holding = false;
  window.replies = 0;
  window.Worker = class extends Real {
    constructor(...args) {
      super(...args);
      this.posted = 0;
      this.ended = false;
      this.addEventListener('message', () => window.replies++);
      window.workers.push(this);
    }
    postMessage(message, ...rest) {
      this.posted++;
      if (window.holding) window.held.push([this, message, rest]);
      else super.postMessage(message, ...rest);
    }
    terminate() {
      this.ended = true;
      super.terminate();
    }
  };
  window.release = () => {
    window.holding = false;
    for (const [worker, message, rest] of window.held.splice(0)) Real.prototype.postMessage.call(worker, message, ...rest);
  };
}

function noWorkers() {
  window.Worker = function () {
    throw new DOMException('workers are off', 'SecurityError');
  };
}

async function opened(options = {}) {
  const at = await web.page({ fragment: '#adjust', ...options });
  at.tab.setDefaultTimeout(120_000);
  await at.tab.evaluate(async () => {
    window.app = await import('/app');
  });
  // The start-up conversion has been installed.
  await at.tab.waitForFunction(() => window.app.work.applied !== undefined && window.app.work.page === 'adjust');
  return at;
}

// Sets a control as the user would: the events its kind sends.
function setControl(tab, id, value) {
  return tab.evaluate(
    ([id, value]) => {
      const control = document.getElementById(id);
      if (control.type === 'checkbox') control.checked = value;
      else control.value = value;
      control.dispatchEvent(new Event(control.type === 'range' ? 'input' : 'change', { bubbles: true }));
    },
    [id, value],
  );
}

const grid = (tab) =>
  tab.evaluate(() => {
    const { w, h, cells } = window.app.snapshot();
    return { w, h, cells };
  });
const settle = (tab, ms = 400) => tab.waitForTimeout(ms);

// A hand edit as the editor makes one: a step first, then the change.
function paint(tab, at) {
  return tab.evaluate((at) => {
    window.app.checkpoint();
    window.app.work.cells[at] = window.app.work.cells[at] === 1 ? 2 : 1;
    window.app.refresh(true, true);
  }, at);
}

const message = (tab) => tab.evaluate(() => (document.getElementById('toast').hidden ? '' : document.getElementById('toast').textContent));

// One page, each step building on the last, so the machine starts one browser.
test('conversion runs: one per burst, late results dropped, hand edits kept', async () => {
  const { tab, errors } = await opened({ init: watchWorkers });
  // Away from the adjust view no previews start, so every worker here is a
  // conversion's.
  await tab.evaluate(() => window.app.go('retouch'));
  await tab.waitForFunction(() => window.app.scoutWorkers === null);
  await settle(tab);

  // A slider moved five times within 140 ms converts once.
  const before = await tab.evaluate(() => window.app.job);
  await tab.evaluate(() => {
    const slider = document.getElementById('strength');
    for (const value of [35, 40, 45, 50, 55]) {
      slider.value = value;
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
  });
  await tab.waitForFunction(() => window.app.work.applied.options.strength === '55');
  await settle(tab, 600);
  assert.equal(await tab.evaluate(() => window.app.job), before + 1, 'one conversion for the burst');
  assert.equal(await tab.locator('#undo').isDisabled(), true, 'without hand edits no undo step');
  assert.equal(await message(tab), '', 'and no message');

  // Two requests before any reply: the first worker is ended, the second
  // request's grid is the one installed.
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'size', '40');
  await tab.waitForFunction(() => window.held.length === 1);
  await setControl(tab, 'size', '60');
  await tab.waitForFunction(() => window.held.length === 2);
  assert.deepEqual(await tab.evaluate(() => window.held.map(([worker]) => worker.ended)), [true, false]);
  await tab.evaluate(() => window.release());
  await tab.waitForFunction(() => window.app.snapshot().w === 60);
  await settle(tab);
  const expected = await tab.evaluate(() => {
    const { W, H, palette, allow } = window.app.target();
    return [...convert(window.app.convertInput(W, H, palette, allow, document.getElementById('method').value))];
  });
  assert.deepEqual((await grid(tab)).cells, expected);

  // The user paints while a conversion is on its way: the installed result
  // leaves one undo step that holds that edit, and the width that made it.
  const sixty = await grid(tab);
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'size', '40');
  await tab.waitForFunction(() => window.held.length === 1);
  await paint(tab, 5);
  const edited = await grid(tab);
  assert.notDeepEqual(edited.cells, sixty.cells);
  await tab.evaluate(() => window.release());
  await tab.waitForFunction(() => window.app.snapshot().w === 40);
  assert.equal(await message(tab), '按新设置重做了，手改和进度没有带过来找回');
  assert.equal(await tab.evaluate(() => window.app.snapshot().edited), false);
  await tab.evaluate(() => document.querySelector('#toast button').click());
  assert.deepEqual(await grid(tab), edited, '找回 brings back the grid with the edit made during the run');
  assert.equal(await tab.evaluate(() => document.getElementById('size').value), '60', 'and the width that made it');

  // An undo while a conversion is on its way: its result is dropped.
  await paint(tab, 7);
  const repainted = await grid(tab);
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'size', '44');
  await tab.waitForFunction(() => window.held.length === 1);
  await tab.evaluate(() => document.getElementById('undo').click());
  const undone = await grid(tab);
  assert.notDeepEqual(undone, repainted);
  const replies = await tab.evaluate(() => window.replies);
  await tab.evaluate(() => window.release());
  await tab.waitForFunction((n) => window.replies > n, replies);
  await settle(tab);
  assert.deepEqual(await grid(tab), undone, 'the late grid is dropped');
  assert.deepEqual(errors, []);
});

// The sample at 61 cells by the strong method; and, with failing workers,
// how many conversions ran on the interface thread for three requests.
async function strongSample(tab) {
  await settle(tab);
  const sample = await grid(tab);
  await setControl(tab, 'method', 'strong');
  await setControl(tab, 'size', '61');
  await tab.waitForFunction(() => window.app.snapshot().w === 61);
  await settle(tab);
  return [sample, await grid(tab)];
}

// Workers whose script cannot load, so each reports an error event; the
// workers are kept and the engine's conversions on the interface thread
// counted.
function brokenAndCounted() {
  const Real = window.Worker;
  window.made = [];
  window.Worker = function () {
    const one = new Real('no-such-engine');
    one.addEventListener('error', () => (one.failed = true));
    window.made.push(one);
    return one;
  };
  window.threadConversions = 0;
  new MutationObserver((_, observer) => {
    if (typeof window.convert !== 'function') return;
    const engine = window.convert;
    window.convert = (input) => (window.threadConversions++, engine(input));
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

test('without workers, or when they fail, conversions give the same grids on the interface thread', async () => {
  const normal = await opened();
  const reference = await strongSample(normal.tab);

  const off = await opened({ init: noWorkers });
  assert.deepEqual(await strongSample(off.tab), reference, 'no workers');

  const broken = await opened({ init: brokenAndCounted });
  assert.deepEqual(await strongSample(broken.tab), reference, 'failing workers');
  // After a worker error only the latest request is converted.
  const { tab } = broken;
  const start = await tab.evaluate(() => window.threadConversions);
  await tab.evaluate(() => {
    for (const size of ['40', '41', '42']) {
      document.getElementById('size').value = size;
      window.app.generate();
    }
  });
  await tab.waitForFunction(() => window.app.snapshot().w === 42);
  await settle(tab, 800);
  assert.equal(await tab.evaluate(() => window.threadConversions), start + 1);

  // A request an undo superseded before its worker failed is still converted
  // there, and then dropped.
  await paint(tab, 3);
  const painted = await grid(tab);
  const [first, converted] = await tab.evaluate(() => {
    const first = window.made.length;
    window.app.generate();
    document.getElementById('undo').click();
    return [first, window.threadConversions];
  });
  const undone = await grid(tab);
  assert.notDeepEqual(undone, painted);
  // The conversion's worker is the first that request started.
  await tab.waitForFunction((first) => window.made[first].failed, first);
  await settle(tab);
  assert.equal(await tab.evaluate(() => window.threadConversions), converted + 1, 'converted on the interface thread');
  assert.deepEqual(await grid(tab), undone, 'and dropped');
  for (const { errors } of [normal, off, broken]) assert.deepEqual(errors, []);
});

test('a failing conversion on the interface thread still opens the first view', async () => {
  const { tab } = await web.page({
    init: () => {
      window.Worker = function () {
        throw new DOMException('workers are off', 'SecurityError');
      };
      new MutationObserver((_, observer) => {
        if (typeof window.convert !== 'function') return;
        window.convert = () => {
          throw new RangeError('out of memory');
        };
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    },
  });
  tab.setDefaultTimeout(120_000);
  await tab.evaluate(async () => {
    window.app = await import('/app');
  });
  await tab.waitForFunction(() => window.app.opened === true);
  assert.equal(await tab.evaluate(() => window.app.work.applied), undefined, 'nothing was installed');
  assert.equal(await tab.evaluate(() => document.body.dataset.stage), 'home');
});

const captions = (tab) => tab.evaluate(() => [...document.querySelectorAll('#levels small')].map((s) => s.textContent));
// Every level counted and the preview run over: the look thumbnails may
// come after the counts.
const counted = (tab) =>
  tab.waitForFunction(
    () => [...document.querySelectorAll('#levels small')].every((s) => / 色$/.test(s.textContent)) && window.app.scoutWorkers === null,
  );

test('previews: look thumbnails and level counts for a picture, none for a 250 × 250 grid', async () => {
  const { tab, errors } = await opened();
  await counted(tab);
  const levels = (await captions(tab)).map((t) => Number(t.split(' ')[0]));
  assert.ok(levels.every((n) => n > 0), levels.join());
  assert.ok(levels[0] <= levels[2], 'fewer colours for 少 than for 多');
  const looks = await tab.evaluate(() =>
    [...document.querySelectorAll('#looks canvas')].map((c) => {
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let coloured = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] === 255) coloured++;
      return [c.width, c.height, coloured > 0];
    }),
  );
  assert.deepEqual(looks, [[44, 44, true], [44, 44, true], [44, 44, true]]);

  // The pure mapping makes only the thumbnails.
  await setControl(tab, 'method', 'raw');
  await tab.waitForFunction(() => window.app.work.applied.options.method === 'raw');
  await settle(tab, 800);
  assert.deepEqual(await captions(tab), ['', '', '']);

  await setControl(tab, 'method', 'cartoon');
  await counted(tab);
  await setControl(tab, 'size', '250');
  await tab.waitForFunction(() => window.app.snapshot().w === 250 && window.app.snapshot().h === 250);
  await settle(tab, 800);
  assert.deepEqual(await captions(tab), ['', '', '']);
  assert.equal(await tab.evaluate(() => window.app.scoutWorkers), null);
  assert.deepEqual(errors, []);
});

// A work restored with a stored source picture: a light 240 × 160 photo with
// two shapes and a thin dark line, so the vote, the average and the stroke
// detection all take part.
async function withPicture(options = {}) {
  const at = await web.page(options);
  const { tab } = at;
  tab.setDefaultTimeout(120_000);
  // The start-up's own conversion saves first, or it would save over the
  // stored copy below.
  await tab.waitForFunction(() => document.getElementById('saved').textContent === '已自动保存在本机');
  await tab.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 240;
    canvas.height = 160;
    const g = canvas.getContext('2d');
    g.fillStyle = '#ebebeb';
    g.fillRect(0, 0, 240, 160);
    g.fillStyle = '#d23c3c';
    g.beginPath();
    g.arc(80, 70, 40, 0, 2 * Math.PI);
    g.fill();
    g.fillStyle = '#3264c8';
    g.fillRect(140, 30, 70, 90);
    g.fillStyle = '#141414';
    g.fillRect(20, 136, 200, 2);
    const blob = await new Promise((done) => canvas.toBlob(done, 'image/png'));
    const { original } = await import('/studio');
    await original('pic-1', blob);
    localStorage.setItem('vemra-working', JSON.stringify({
      id: 'w-photo', stage: 'adjust', at: 0, edited: false, zoneDone: {}, w: 52, h: 35, name: '照片',
      brand: 'MARD 221 · 通用', craft: 0, cells: new Array(52 * 35).fill(0), spec: { diameter: 2.6, pitch: 2.8, plate: 52 },
      finished: [], imageId: 'pic-1', area: [0, 0, 1, 1], options: {}, sample: false, time: Date.now(),
    }));
  });
  // A new document, so the start-up restores the stored work.
  await tab.goto(`${at.origin}/#adjust`);
  await tab.reload({ waitUntil: 'domcontentloaded' });
  await tab.waitForSelector('#back > svg.glyph', { state: 'attached' });
  await tab.evaluate(async () => {
    window.app = await import('/app');
  });
  await tab.waitForFunction(() => !document.getElementById('source').hidden && window.app.work.page === 'adjust');
  return at;
}

test('a stored picture converts the same on a worker and on the interface thread', async () => {
  const results = [];
  for (const init of [undefined, noWorkers]) {
    const { tab, errors } = await withPicture({ init });
    const looks = [];
    for (const [method, level] of [['cartoon', 'easy'], ['anime', ''], ['photo', ''], ['strong', 'detail']]) {
      const job = await tab.evaluate(() => window.app.job);
      // Both in one task, so the conversion sees both.
      await tab.evaluate(([method, level]) => {
        const menu = document.getElementById('method');
        menu.value = method;
        menu.dispatchEvent(new Event('change', { bubbles: true }));
        document.querySelector(`#levels [data-level="${level}"]`).click();
      }, [method, level]);
      await tab.waitForFunction(
        ([job, method, level]) =>
          window.app.job > job && window.app.work.applied.options.method === method && window.app.work.applied.options.difficulty === level,
        [job, method, level],
      );
      await settle(tab, 300);
      looks.push(await grid(tab));
    }
    results.push(looks);
    assert.deepEqual(errors, [], String(init?.name));
  }
  assert.equal(results[0][0].w, 52);
  assert.equal(results[0][0].h, 35);
  assert.deepEqual(results[1], results[0]);
});

test('a stored picture: previews, and the area average cached per picture, size and fine flag', async () => {
  const { tab, errors } = await withPicture();
  await counted(tab);
  const sizes = await tab.evaluate(() => [...document.querySelectorAll('#looks canvas')].map((c) => [c.width, c.height]));
  assert.deepEqual(sizes, [[35, 35], [35, 35], [35, 35]]);
  await setControl(tab, 'method', 'photo');
  await tab.waitForFunction(() => window.app.work.applied?.options.method === 'photo');
  const first = await tab.evaluate(() => {
    window.firstAverage = window.app.means;
    return window.app.means.key;
  });
  assert.match(first, /^\d+,52,35,0,0,1,1,false$/);
  await setControl(tab, 'strength', '60');
  await setControl(tab, 'bright', '10');
  await tab.waitForFunction(() => window.app.work.applied.options.bright === '10');
  assert.equal(await tab.evaluate(() => window.app.means === window.firstAverage), true, 'strength and brightness reuse it');
  await setControl(tab, 'size', '40');
  await tab.waitForFunction(() => window.app.snapshot().w === 40);
  const resized = await tab.evaluate(() => window.app.means.key);
  assert.match(resized, /^\d+,40,27,0,0,1,1,false$/);
  // The fine flag (cartoon, protection on, the easy level) gets its own
  // entry with a coverage map; the request gets the stroke mask.
  const input = await tab.evaluate(() => {
    document.getElementById('difficulty').value = 'easy';
    const { W, H, palette, allow } = window.app.target();
    const made = window.app.convertInput(W, H, palette, allow, 'cartoon');
    return {
      key: window.app.means.key.replace(/^\d+,/, ''),
      strokes: made.strokes?.length,
      coverage: made.coverage === window.app.means.grid,
      marked: made.strokes?.some((v) => v === 1),
      mapKept: window.app.means.map.some((v) => v > 1),
    };
  });
  assert.deepEqual(input, { key: '40,27,0,0,1,1,true', strokes: 40 * 27, coverage: true, marked: true, mapKept: true });
  assert.deepEqual(errors, []);
});

// The wrong pixels of each look card and whether each level card's count is
// right, against `convert` of the card's own request on the page.
function cards(tab) {
  return tab.evaluate(async () => {
    const { recount, lookSquare } = await import('/studio');
    const { W, H, palette, allow } = window.app.target();
    const method = document.getElementById('method').value;
    const colours = palettes[document.getElementById('palette').value];
    const looks = [...document.querySelectorAll('#looks [data-look]')].map((card) => {
      const grid = convert(window.app.convertInput(W, H, palette, allow, card.dataset.look));
      const { n, x0, y0 } = lookSquare(W, H);
      const shown = card.querySelector('canvas').getContext('2d').getImageData(0, 0, n, n).data;
      let wrong = 0;
      for (let y = 0; y < n; y++) {
        for (let x = 0; x < n; x++) {
          const hex = colours[grid[(y0 + y) * W + x0 + x]]?.[1];
          const want = hex ? [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16)).concat(255) : [0, 0, 0, 0];
          if (want.some((v, k) => shown[4 * (y * n + x) + k] !== v)) wrong++;
        }
      }
      return wrong;
    });
    const levels = [...document.querySelectorAll('#levels [data-level]')].map(
      (card) =>
        card.querySelector('small').textContent ===
        recount(convert(window.app.convertInput(W, H, palette, allow, method, card.dataset.level))).counts.length + ' 色',
    );
    return { looks, levels };
  });
}

test('previews on several workers: each card gets its own request, and a conversion takes the worker that replied', async () => {
  const { tab, errors } = await withPicture({ init: watchWorkers });
  await counted(tab);
  // Every card against `convert` of its own request on the page.
  assert.deepEqual(await cards(tab), { looks: [0, 0, 0], levels: [true, true, true] });

  // The sampling caches hand out copies: the steps that change a request's
  // cells in place leave the next request's alone, in whatever order.
  const orders = await tab.evaluate(() => {
    const { W, H, palette, allow } = window.app.target();
    const asks = [['cartoon', 'easy'], ['anime', 'easy'], ['strong', 'detail'], ['cartoon', ''], ['anime', ''], ['photo', '']];
    const data = (list) => list.map(([method, level]) => Array.from(window.app.convertInput(W, H, palette, allow, method, level).data).join());
    const forward = data(asks);
    const backward = data([...asks].reverse()).reverse();
    return forward.map((d, k) => d === backward[k]);
  });
  assert.deepEqual(orders, [true, true, true, true, true, true]);

  // A conversion shows its own look and level as it is installed, with the
  // board; only the other four go to workers, after.
  const posted = () => tab.evaluate(() => window.workers.reduce((sum, one) => sum + one.posted, 0));
  const before = await posted();
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'strength', '30');
  await tab.waitForFunction(() => window.held.length === 1);
  const atInstall = await tab.evaluate(
    () =>
      new Promise((done) => {
        const [worker, message, rest] = window.held.pop();
        // Heard after the page's own handler, which installs the grid.
        worker.addEventListener('message', () => done([...document.querySelectorAll('#levels small')].map((s) => s.textContent !== '')), {
          once: true,
        });
        Object.getPrototypeOf(window.Worker.prototype).postMessage.call(worker, message, ...rest);
      }),
  );
  assert.deepEqual(atInstall, [false, true, false], 'the middle level counted at once, the others emptied');
  await tab.waitForFunction(() => window.held.length > 0);
  await tab.evaluate(() => window.release());
  await counted(tab);
  assert.equal((await posted()) - before, 1 + 4, 'one conversion and four previews posted');
  assert.deepEqual(await cards(tab), { looks: [0, 0, 0], levels: [true, true, true] });

  // A conversion takes the worker that has replied to the one before: after
  // a first round, three more post to that same worker.
  let converter = -1;
  for (const value of ['35', '40', '50', '60']) {
    await tab.evaluate(() => (window.holding = true));
    await setControl(tab, 'strength', value);
    await tab.waitForFunction(() => window.held.length === 1);
    const used = await tab.evaluate(() => window.workers.indexOf(window.held[0][0]));
    if (value === '35') converter = used;
    assert.equal(used, converter, `strength ${value}`);
    await tab.evaluate(() => window.release());
    await tab.waitForFunction((value) => window.app.work.applied.options.strength === value, value);
    await counted(tab);
  }
  // The cards a conversion answered itself (its own look and level) too.
  assert.deepEqual(await cards(tab), { looks: [0, 0, 0], levels: [true, true, true] });
  assert.deepEqual(errors, []);
});

// At rest: how many workers are alive, and how many of those have been
// given a request; the live spare has not.
async function atRest(tab, what) {
  await tab.waitForFunction(() => window.app.scoutWorkers === null);
  await settle(tab);
  const [alive, used] = await tab.evaluate(() => {
    const alive = window.workers.filter((one) => !one.ended);
    return [alive.length, alive.filter((one) => one.posted).length];
  });
  assert.ok(alive <= 2 && used <= 1, `${what}: ${alive} workers alive, ${used} of them used`);
}

test('at rest only the conversion worker and a spare are alive, after any run of requests', async () => {
  const { tab, errors } = await withPicture({ init: watchWorkers });
  await counted(tab);
  await atRest(tab, 'the first previews');

  // Requests of every kind and pace: some superseded before they reply,
  // some waited for, some in the previews' wake.
  const requests = [
    ['size', (k) => String(36 + (k % 7))],
    ['method', (k) => ['cartoon', 'anime', 'photo', 'strong'][k % 4]],
    ['strength', (k) => String(20 + k)],
    ['bright', (k) => String((k % 9) - 4)],
  ];
  for (let k = 0; k < 48; k++) {
    const [id, value] = requests[k % requests.length];
    await setControl(tab, id, value(k));
    await settle(tab, [0, 30, 250][k % 3]);
  }
  await setControl(tab, 'method', 'cartoon');
  await counted(tab);
  await atRest(tab, 'after 49 requests');

  // The adjust view left while a conversion is on its way: no previews follow.
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'size', '30');
  await tab.waitForFunction(() => window.held.length === 1);
  await tab.evaluate(() => window.app.go('retouch'));
  await tab.evaluate(() => window.release());
  await tab.waitForFunction(() => window.app.snapshot().w === 30);
  await atRest(tab, 'the view left during a conversion');
  await tab.evaluate(() => window.app.go('adjust'));
  await counted(tab);
  await atRest(tab, 'back in the adjust view');

  // An undo while a conversion is on its way.
  await paint(tab, 4);
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'size', '34');
  await tab.waitForFunction(() => window.held.length === 1);
  await tab.evaluate(() => {
    document.getElementById('undo').click();
    window.release();
  });
  await counted(tab);
  await atRest(tab, 'an undo during a conversion');
  assert.deepEqual(errors, []);
});

test('a preview run shows replies that come close together at once, and what came before an error', async () => {
  const { tab, errors } = await withPicture({
    // Four workers, one for each request a run posts.
    init: `Object.defineProperty(navigator, 'hardwareConcurrency', { value: 8 }); (${watchWorkers})();`,
  });
  await counted(tab);
  await tab.evaluate(() => (window.holding = true));
  await setControl(tab, 'strength', '30');
  await tab.waitForFunction(() => window.held.length === 1);
  await tab.evaluate(() => {
    window.release();
    window.holding = true;
  });
  // The conversion's own look and level are shown at its install; the run
  // posts the looks "anime" and "photo", then the levels "easy" and "detail".
  await tab.waitForFunction(() => window.held.length === 4);
  await tab.evaluate(() => (window.run = window.held.map(([worker]) => worker)));
  const levels = () => tab.evaluate(() => [...document.querySelectorAll('#levels small')].map((s) => s.textContent !== ''));
  const replies = await tab.evaluate(() => {
    for (const [worker, message, rest] of window.held.slice(0, 3)) {
      Object.getPrototypeOf(window.Worker.prototype).postMessage.call(worker, message, ...rest);
    }
    return window.replies;
  });
  await tab.waitForFunction((replies) => window.replies === replies + 3, replies);
  assert.deepEqual(await levels(), [false, true, false], 'the "easy" count waits for the request still in flight');
  await tab.evaluate(() => window.held.splice(0, 3));

  // That request's worker fails: the replies before it are shown, its own
  // card stays empty.
  await tab.evaluate(() => window.held[0][0].dispatchEvent(new Event('error', { cancelable: true })));
  assert.deepEqual(await levels(), [true, true, false]);
  assert.equal(await tab.evaluate(() => window.app.scoutWorkers), null, 'the run is over');
  assert.deepEqual(await tab.evaluate(() => window.run.map((worker) => worker.ended)), [true, true, true, true], 'and its workers ended');
  const { looks, levels: right } = await cards(tab);
  assert.deepEqual([looks, right.slice(0, 2)], [[0, 0, 0], [true, true]]);
  assert.deepEqual(errors, []);
});
