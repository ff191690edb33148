// Browser tests' helper: serves the built build/www on 127.0.0.1 (it builds
// nothing; `make test` builds first) and opens it in Debian's Chromium with a
// fresh profile. Requests that leave the page's origin are refused and kept,
// so a test can prove that nothing is fetched from elsewhere; a request for a
// file the build did not make gets a 404 (not the page, as the server's
// fallback would give) and is kept too. Service workers are blocked unless a
// page asks for them. The server sends the served files' Content-Security-
// Policy, and whatever the policy refuses counts among a page's errors.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from '../../tools/serve.mjs';

const built = fileURLToPath(new URL('../../build/www', import.meta.url));

export const wide = { width: 1350, height: 890 };
export const phone = { width: 390, height: 844 };
export const androidAgent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36';

// launch() -> { page(options), close() }: one server and one browser for a
// test file; no page sees another's storage. `root` serves another folder;
// stop() and start() take the server away and bring it back on the same
// port, and `requests` keeps the paths it was asked for.
export async function launch({ root = built } = {}) {
  let server = await serve(root, 0);
  const port = server.address().port;
  const origin = `http://127.0.0.1:${port}`;
  const requests = [];
  const listen = (listening) => listening.on('request', (request) => requests.push(request.url));
  listen(server);
  async function stop() {
    const closed = new Promise((done) => server.close(done));
    server.closeAllConnections();
    await closed;
  }
  async function start() {
    server = listen(await serve(root, port));
  }
  // One browser per test file; every page gets a context of its own, which
  // keeps storage apart as a fresh profile would, at a fraction of the cost.
  // A test file that runs out of time is ended with SIGTERM: that must end the
  // process (Playwright's own handler would only close the browser and leave
  // the server running), and the browser ends with its command pipe.
  let browser;
  try {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      chromiumSandbox: process.getuid?.() !== 0,
      handleSIGTERM: false,
      args: [
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
  } catch (error) {
    // A listening server would keep the failed test file running.
    await stop();
    throw error;
  }

  // The page's errors: uncaught ones and every refusal of the policy.
  function watch(tab, errors) {
    tab.on('pageerror', (error) => errors.push(error));
    tab.on('console', (message) => {
      if (/Content Security Policy/.test(message.text())) errors.push(new Error(message.text()));
    });
  }

  // workers: allow service workers. The page's requests are then not routed
  // (routing does not see what a worker answers), so `elsewhere` and
  // `missing` stay empty.
  async function page({ viewport = wide, fragment = '', init, userAgent, touch = false, workers = false } = {}) {
    const context = await browser.newContext({
      viewport,
      userAgent,
      hasTouch: touch,
      isMobile: touch,
      serviceWorkers: workers ? 'allow' : 'block',
    });
    // A busy machine is slow, not broken.
    context.setDefaultTimeout(120000);
    const tab = await context.newPage();
    const errors = [];
    const elsewhere = [];
    const missing = [];
    watch(tab, errors);
    if (!workers) await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== origin) {
        elsewhere.push(url.href);
        return route.abort();
      }
      const name = decodeURIComponent(url.pathname.slice(1));
      if (name && !existsSync(join(root, name))) {
        missing.push(name);
        return route.fulfill({ status: 404, body: 'not built' });
      }
      return route.continue();
    });
    if (init) await tab.addInitScript(init);
    await tab.goto(`${origin}/${fragment}`);
    await tab.waitForFunction(() => document.readyState === 'complete');
    // The module has run once its icons are in the page.
    await tab.waitForSelector('#back > svg.glyph', { state: 'attached' });
    return { tab, context, errors, elsewhere, missing, origin };
  }

  // A bare page at the origin's root that loads one served module and keeps
  // it as window.served: for the modules' own tests, without the app.
  // route(context) may add the test's own routes first.
  async function bare(module, { viewport = wide, route } = {}) {
    const context = await browser.newContext({ viewport, serviceWorkers: 'block' });
    context.setDefaultTimeout(120000);
    const errors = [];
    await context.route('**/*', (request) => {
      const url = new URL(request.request().url());
      if (url.origin !== origin) return request.abort();
      if (url.pathname !== '/bare') return request.fallback();
      return request.fulfill({
        contentType: 'text/html; charset=utf-8',
        body: `<!doctype html><meta charset="utf-8"><body><script type="module">
          import * as served from './${module}'; window.served = served;</script>`,
      });
    });
    if (route) await route(context);
    const tab = await context.newPage();
    watch(tab, errors);
    await tab.goto(`${origin}/bare`);
    await tab.waitForFunction(() => window.served);
    return { tab, errors, context };
  }

  // The browser takes its contexts with it. Closing them one by one first
  // could wait for ever: Chromium may never answer for a context whose page
  // starts a reload while its service worker is taken down, and Playwright
  // waits for that answer without a time limit, while a browser that does
  // not end on closing is killed after a while. The server stops whatever
  // happens.
  async function close() {
    try {
      await browser.close();
    } finally {
      if (server.listening) await stop();
    }
  }

  return { page, bare, close, origin, stop, start, requests };
}

// A work as an earlier visit leaves it in storage: a retouched bead work on
// the general MARD 221 table with the fields a test names. The fields keep
// the order in which the page saves them.
export function storedWork(fields) {
  return {
    id: 'fixture', stage: 'retouch', at: 0, edited: true, zoneDone: {}, w: 0, h: 0, name: '', brand: 'MARD 221 · 通用',
    craft: 0, cells: [], spec: { diameter: 2.6, pitch: 2.8, plate: 52 }, finished: [], imageId: '', area: [0, 0, 1, 1],
    options: {}, sample: false, time: 1, ...fields,
  };
}

// The text stored under `key` once the page has shown its next frame: the
// page writes a save in the first task after the frame that shows what
// changed. Null when nothing is stored.
export function storedText(tab, key) {
  return tab.evaluate(
    (key) => new Promise((done) => requestAnimationFrame(() => setTimeout(() => done(localStorage.getItem(key))))),
    key,
  );
}

// The same, parsed.
export const storedValue = async (tab, key) => JSON.parse(await storedText(tab, key));

// An init script that puts values (key -> stored text) into local storage
// once per tab, before the page's scripts run; a reload then sees what the
// page itself saved.
export function seeded(values) {
  return `
    if (!sessionStorage.getItem('seeded')) {
      sessionStorage.setItem('seeded', '1');
      for (const [key, value] of Object.entries(${JSON.stringify(values)})) localStorage.setItem(key, value);
    }`;
}

// An init script after which the page's idle callbacks wait in
// window.idleQueue until runIdle runs them, or, `given` false, never come:
// work done ahead in idle time is done when a test says so.
export const heldIdle = (given = true) => `
  window.idleQueue = [];
  window.requestIdleCallback = (run) => (${given} ? idleQueue.push(run) : 0);
  window.cancelIdleCallback = (id) => (idleQueue[id - 1] = null);`;

// Once the page has asked for idle time, and then asked for no more for
// longer than a view's rest before its work ahead (some views ask at once,
// others after half a second), runs its idle callbacks one at a time, the
// earliest asked first and those they ask for after them: `most` of them, or
// until none is left. When `short`, each has time for one step; with `left`,
// every idle time has only that many milliseconds (then give `most`: work
// waiting for a longer idle time asks again each time).
export function runIdle(tab, { most = Infinity, short = false, left = 50 } = {}) {
  return tab.evaluate(
    async ([most, short, left]) => {
      const pause = () => new Promise((done) => setTimeout(done, 50));
      for (let waited = 0; !idleQueue.some(Boolean); waited += 50) {
        if (waited > 5000) throw new Error('nothing is done ahead');
        await pause();
      }
      for (let asked = idleQueue.length, quiet = 0; quiet < 600; quiet = asked === idleQueue.length ? quiet + 50 : 0) {
        asked = idleQueue.length;
        await pause();
      }
      for (let run = 0; run < most && idleQueue.some(Boolean); run++) {
        const i = idleQueue.findIndex(Boolean);
        const task = idleQueue[i];
        idleQueue[i] = null;
        let asked = 0;
        task({ didTimeout: false, timeRemaining: () => (short && asked++ ? 0 : left) });
      }
    },
    [most, short, left],
  );
}

// An edit through the app, as the editor makes one: one undo step, cells
// from..to set to swatch id, the change hub.
export function fillCells(tab, from, to, id) {
  return tab.evaluate(
    async ([from, to, id]) => {
      const { work, checkpoint, refresh } = await import('/app');
      checkpoint();
      work.cells.fill(id, from, to);
      refresh(true, true);
    },
    [from, to, id],
  );
}

// Shows a view as the app's navigation does.
export const goTo = (tab, view) => tab.evaluate(async (view) => (await import('/app')).go(view), view);

// From here on the page's time moves only when the test says so
// (tab.clock.runFor), so that no timer runs out on a slow machine. The jump
// ahead first lets whatever the start-up had scheduled run.
export async function holdTime(tab) {
  await tab.clock.install();
  await tab.clock.pauseAt((await tab.evaluate(() => Date.now())) + 60000);
}
