// The desktop host in a real window: vemra runs under Xvfb with the test
// driver (host/tests/driver, loaded through GTK_MODULES) standing in for the
// user: it runs a script in the page, answers the save dialog and takes a
// screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { mkdtemp, mkdir, readFile, writeFile, rm, stat, chmod, chown, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { convertEach, generatedInputs, nativeAnswers, plainInput } from '../web/engine-inputs.js';

const root = resolve(import.meta.dirname, '../..');
const hostBuild = join(root, 'build/native/host');
const vemra = join(hostBuild, 'vemra');
const probe = join(hostBuild, 'vemra_probe');
const asan = join(hostBuild, 'vemra_asan');
const driver = join(hostBuild, 'libvemra_driver.so');

let xvfb;
let display;
let scratch;

before(async () => {
  for (const file of [vemra, probe, asan, driver]) assert.ok(existsSync(file), `${file} is missing: run make native`);
  scratch = await mkdtemp(join(tmpdir(), 'vemra-host-'));
  await mkdir(join(scratch, 'runtime'), { mode: 0o700 });
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  // Its warnings are read as they come (a full pipe would stop the display);
  // the last of them explain an early end.
  let said = '';
  xvfb.stderr.on('data', (chunk) => (said = (said + chunk).slice(-2000)));
  // A test run that runs out of time ends this file with SIGTERM: the display goes too.
  process.once('SIGTERM', () => {
    xvfb.kill();
    process.exit(1);
  });
  display = await new Promise((done, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(`:${text.trim()}`);
    });
    xvfb.on('exit', (code) => fail(new Error(`Xvfb ended with ${code}: ${said}`)));
  });
});

after(async () => {
  xvfb?.kill();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

let runs = 0;

// Starts the host once and waits for it to end; gives the driver's report,
// the exit status and the folder that served as home.
async function launch({ program = vemra, script, saveAs, replace, shot, home, args = [], close = '1', crash, drop, runtime, env: extra }) {
  const run = join(scratch, `run-${++runs}`);
  await mkdir(run, { recursive: true });
  home ??= join(run, 'home');
  const report = join(run, 'report');
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtime ?? join(scratch, 'runtime'),
    DISPLAY: display,
    GTK_MODULES: driver,
    GSETTINGS_BACKEND: 'memory',
    NO_AT_BRIDGE: '1',
    VEMRA_DRIVER_REPORT: report,
    VEMRA_DRIVER_CLOSE: close,
    ...extra,
  };
  if (script !== undefined) {
    env.VEMRA_DRIVER_SCRIPT = join(run, 'script.js');
    await writeFile(env.VEMRA_DRIVER_SCRIPT, script);
  }
  if (saveAs) env.VEMRA_DRIVER_SAVE_AS = saveAs;
  if (replace) env.VEMRA_DRIVER_REPLACE = replace;
  if (shot) env.VEMRA_DRIVER_SHOT = shot;
  if (crash) env.VEMRA_DRIVER_CRASH = '1';
  if (drop) env.VEMRA_DRIVER_DROP = drop;
  const { status, stderr } = await finished(spawn(program, args, { cwd: run, env, stdio: ['ignore', 'ignore', 'pipe'] }));
  const lines = existsSync(report) ? (await readFile(report, 'utf8')).trim().split('\n') : [];
  const events = lines.filter(Boolean).map((line) => JSON.parse(line));
  const event = (name) => events.find((e) => e.event === name);
  return { status, events, event, stderr, home, run, report };
}

// Waits for the program to end (killed after 3 minutes: a loaded machine
// can be slow, a hung one never ends), then briefly for its error stream.
// The web view's helper processes, or a relaunched copy, may hold that
// stream open longer: it is let go, or it would keep this test file running.
async function finished(child) {
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const drained = new Promise((done) => child.on('close', done));
  const timer = setTimeout(() => child.kill('SIGKILL'), 180_000);
  const status = await new Promise((done) => child.on('exit', (code, signal) => done(code ?? signal)));
  clearTimeout(timer);
  let wait;
  await Promise.race([drained, new Promise((done) => (wait = setTimeout(done, 5000)))]);
  clearTimeout(wait);
  child.stderr.destroy();
  return { status, stderr };
}

const base64 = (text) => Buffer.from(text).toString('base64');

test('Studio.Save writes the design file that the user names in the save dialog', async () => {
  const design = JSON.stringify({ name: '小猫', w: 2, h: 1, cells: [0, -1] }) + '\n';
  const target = join(scratch, 'saved', 'my design.json');
  await mkdir(join(scratch, 'saved'), { recursive: true });
  const shot = join(root, 'build', 'host-window.png');
  const { status, event, stderr } = await launch({
    script: `return await vusk.call("Studio.Save", "json", ${JSON.stringify(base64(design))});`,
    saveAs: target,
    shot,
  });
  assert.equal(status, 0, stderr);
  assert.equal(event('script')?.result, true, JSON.stringify(event('script')));
  assert.deepEqual(await readFile(target), Buffer.from(design));
  assert.equal((await stat(target)).mode & 0o777, 0o600);
  assert.deepEqual(event('save-dialog'), {
    event: 'save-dialog',
    title: '保存Vemra图纸',
    name: 'vemra.json',
    filters: [{ name: 'json', rules: "('json', [(0, '*.json')])" }],
    confirmsReplace: true,
    localOnly: true,
    modal: true,
    ownedByMain: true,
  });
  assert.deepEqual(event('window'), { event: 'window', title: 'Vemra · zezo', width: 1350, height: 890, resizable: true });
  // The executable's icon at all its sizes, with transparency, is the windows' icon.
  const sizes = [16, 24, 32, 48, 64, 128, 256];
  assert.deepEqual(event('icons'), { event: 'icons', sizes: sizes.map((n) => [n, n, true]) });
  assert.equal(event('loaded').uri, 'vemra://app/');
  assert.equal(event('shot')?.path, shot, JSON.stringify(event('shot')));
  const png = await readFile(shot);
  assert.equal(png.readUInt32BE(16), 1350);
  assert.equal(png.readUInt32BE(20), 890);
});

test('replacing a file asks first, and declining keeps it whole', async () => {
  const target = join(scratch, 'kept.png');
  await writeFile(target, 'the sheet printed last week');
  await chmod(target, 0o644);
  const save = `return await vusk.call("Studio.Save", "png", ${JSON.stringify(base64('new sheet'))});`;
  const declined = await launch({ script: save, saveAs: target, replace: 'no' });
  assert.equal(declined.status, 0, declined.stderr);
  assert.equal(declined.event('question')?.overSave, true);
  assert.equal(declined.event('script')?.result, false);
  assert.equal(await readFile(target, 'utf8'), 'the sheet printed last week');

  const replaced = await launch({ script: save, saveAs: target, replace: 'yes' });
  assert.equal(replaced.event('script')?.result, true, JSON.stringify(replaced.events));
  assert.equal(await readFile(target, 'utf8'), 'new sheet');
  assert.equal((await stat(target)).mode & 0o777, 0o644);
});

test('the bridge answers refusals, cancels and the update call as the page expects', async () => {
  const { status, event, stderr } = await launch({
    script: `
      const outcome = async (...call) => {
        try { return { value: await vusk.call(...call) }; }
        catch (e) { return { error: e.message, name: e.name, method: e.method, isError: e instanceof Error }; }
      };
      return {
        type: await outcome("Studio.Save", "PNG", "QQ=="),
        dotted: await outcome("Studio.Save", ".png", "QQ=="),
        base64: await outcome("Studio.Save", "png", "QQ=A"),
        argument: await outcome("Studio.Save", "png", 7),
        unbound: await outcome("Studio.Version"),
        surrogate: await outcome("Studio.Save", "png", "QQ==\\ud800"),
        large: await outcome("Studio.Save", "png", "QUJD".repeat(40 * 1024 * 1024 + 1)),
        update: await outcome("Studio.Update"),
        cancelled: await outcome("Studio.Save", "pdf", "JVBERi0="),
        frozen: Object.isFrozen(vusk),
        notifications: await Notification.requestPermission(),
      };`,
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(event('script')?.result, {
    type: { error: '格式无效', name: 'CallError', method: 'Studio.Save', isError: true },
    dotted: { error: '格式无效', name: 'CallError', method: 'Studio.Save', isError: true },
    base64: { error: 'illegal base64 data at input byte 2', name: 'CallError', method: 'Studio.Save', isError: true },
    argument: {
      error: 'invalid argument 2: json: cannot unmarshal number into a value of type string',
      name: 'CallError',
      method: 'Studio.Save',
      isError: true,
    },
    unbound: { error: 'method Studio.Version is not bound', name: 'CallError', method: 'Studio.Version', isError: true },
    surrogate: {
      error:
        "vusk: the call's message cannot be read: parse error at line 1, column 96: syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF",
      name: 'CallError',
      method: 'Studio.Save',
      isError: true,
    },
    large: { error: "vusk: the call's message is larger than 160 MiB", name: 'CallError', method: 'Studio.Save', isError: true },
    update: { value: '当前版本未启用更新' },
    cancelled: { value: false },
    frozen: true,
    notifications: 'granted',
  });
});

test('the private origin serves the front end, runs modules and workers, and keeps stored data', async () => {
  const script = `
    const worker = await new Promise((done) => {
      const w = new Worker('/probe-worker');
      w.onmessage = (e) => done(e.data);
      w.onerror = (e) => done('worker failed: ' + e.message);
      w.postMessage(2);
    });
    const stored = localStorage.getItem('vemra-probe');
    localStorage.setItem('vemra-probe', 'kept');
    const db = await new Promise((done, fail) => {
      const open = indexedDB.open('vemra-images', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('images');
      open.onsuccess = () => done(open.result);
      open.onerror = () => fail(open.error);
    });
    const picture = await new Promise((done) => {
      const get = db.transaction('images').objectStore('images').get('sample');
      get.onsuccess = () => done(get.result ?? null);
    });
    await new Promise((done) => {
      const put = db.transaction('images', 'readwrite');
      put.objectStore('images').put(new Uint8Array([1, 2, 3]), 'sample');
      put.oncomplete = done;
    });
    const response = async (path, headers) => {
      const r = await fetch(path, { headers });
      return [r.status, r.headers.get('content-type'), (await r.text()).slice(0, 15)];
    };
    return {
      origin: location.origin,
      secure: isSecureContext,
      module: document.getElementById('probe').textContent,
      worker,
      stored,
      picture: picture && Array.from(picture),
      view: await response('/prep'),
      missing: (await fetch('/assets/no-such-picture.png')).status,
      engine: (await fetch('/engine')).headers.get('content-type'),
      range: await response('/probe-module', { Range: 'bytes=7-11' }),
    };`;
  const home = join(scratch, 'stored-home');
  const first = await launch({ program: probe, script, home });
  assert.equal(first.status, 0, first.stderr);
  const result = first.event('script')?.result;
  assert.deepEqual(result, {
    origin: 'vemra://app',
    secure: true,
    module: 'module answered 42',
    worker: 42,
    stored: null,
    picture: null,
    view: [200, 'text/html; charset=utf-8', '<!doctype html>'],
    missing: 404,
    engine: 'text/javascript; charset=utf-8',
    range: [206, 'text/javascript; charset=utf-8', 'const'],
  });
  assert.ok(existsSync(join(home, '.local/share/Vemra/WebView2')));
  assert.ok(existsSync(join(home, '.config/Vemra/logs/crash.log')));

  // A later start (the same origin and folder as every other build) finds both.
  const second = await launch({ program: probe, script, home, args: ['--ignored', 'https://example.org/'] });
  assert.equal(second.event('loaded').uri, 'vemra://app/');
  assert.equal(second.event('script')?.result.stored, 'kept');
  assert.deepEqual(second.event('script')?.result.picture, [1, 2, 3]);
});

test("the engine runs in the window's web view and gives the native grids", async () => {
  const inputs = generatedInputs(40, 23);
  const script = `return (${convertEach})(${JSON.stringify(inputs.map(plainInput))});`;
  const run = await launch({ script });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(run.event('script')?.result, nativeAnswers(inputs));
});

// A home whose default browser only notes the addresses it is asked to open;
// gives the file of those addresses.
async function fakeBrowser(home) {
  const opened = join(home, 'opened.txt');
  await mkdir(join(home, '.local/share/applications'), { recursive: true });
  await mkdir(join(home, '.config'), { recursive: true });
  await writeFile(
    join(home, '.local/share/applications/fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=/bin/sh -c 'echo "$0" >> ${opened}' %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
  );
  await writeFile(
    join(home, '.config/mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\nx-scheme-handler/http=fake-browser.desktop\n',
  );
  return opened;
}

// The addresses the fake browser was asked to open, once there are `count`.
async function browsed(opened, count) {
  for (let i = 0; i < 100; i++) {
    if (existsSync(opened) && (await readFile(opened, 'utf8')).trim().split('\n').length >= count) break;
    await new Promise((done) => setTimeout(done, 100));
  }
  return existsSync(opened) ? (await readFile(opened, 'utf8')).trim().split('\n').sort() : [];
}

test('new windows open nothing in the host; outside web addresses go to the browser', async () => {
  const home = join(scratch, 'browser-home');
  const opened = await fakeBrowser(home);
  const { status, event, stderr } = await launch({
    home,
    script: `
      const link = (href) => {
        const a = document.createElement('a');
        a.href = href;
        a.target = '_blank';
        document.body.append(a);
        a.click();
      };
      link('https://example.org/help');
      link('/notices.txt');
      window.open('mailto:someone@example.org');
      document.title = 'Vemra · zezo · 图纸';
      await new Promise((done) => setTimeout(done, 1500));
      return location.href;`,
  });
  assert.equal(status, 0, stderr);
  assert.equal(event('script')?.result, 'vemra://app/');
  assert.equal(event('end').pageWindows, 1);
  assert.equal(event('end').title, 'Vemra · zezo · 图纸');
  assert.deepEqual(await browsed(opened, 1), ['https://example.org/help']);
});

test('the window never leaves the private origin; outside web addresses go to the browser', async () => {
  const home = join(scratch, 'leaving-home');
  const opened = await fakeBrowser(home);
  const { status, event, events, stderr } = await launch({
    home,
    script: `
      const pause = () => new Promise((done) => setTimeout(done, 400));
      const a = document.createElement('a');
      a.href = 'https://example.org/clicked';
      document.body.append(a);
      a.click();
      await pause();
      location.href = 'http://example.org/assigned';
      await pause();
      location.assign('data:text/html,<p>elsewhere</p>');
      await pause();
      // A frame of the page's own (the policy lets no other in) and its links.
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const inner = frame.contentDocument.createElement('a');
      inner.href = 'https://example.org/framed';
      frame.contentDocument.body.append(inner);
      inner.click();
      await pause();
      frame.contentWindow.location.href = 'https://example.org/framed-assigned';
      await new Promise((done) => setTimeout(done, 1500));
      let framed;
      try { framed = frame.contentWindow.location.href; } catch (error) { framed = error.name; }
      return [location.href, framed];`,
  });
  assert.equal(status, 0, stderr);
  assert.deepEqual(event('script')?.result, ['vemra://app/', 'about:blank'], JSON.stringify(events));
  assert.equal(events.filter((e) => e.event === 'loaded').length, 1);
  assert.deepEqual(await browsed(opened, 2), ['http://example.org/assigned', 'https://example.org/clicked']);
});

test('a relaunch quits and starts the same program again with its arguments and folder', async () => {
  const home = join(scratch, 'relaunch-home');
  const script = `
    const starts = Number(localStorage.getItem('starts') ?? 0) + 1;
    localStorage.setItem('starts', String(starts));
    if (starts === 1) await vusk.call('Probe.Relaunch');
    return starts;`;
  const args = ['--from', 'the first start', 'https://example.org/'];
  const first = await launch({ program: probe, home, script, args });
  assert.equal(first.status, 0, first.stderr);
  let events = [];
  for (let i = 0; i < 300 && !events.some((e) => e.event === 'end' && e !== events[0]); i++) {
    await new Promise((done) => setTimeout(done, 100));
    events = (await readFile(first.report, 'utf8')).trim().split('\n').map((line) => JSON.parse(line));
    events = events.filter((e) => e.event === 'loaded' || e.event === 'end' || e.event === 'script');
    if (events.filter((e) => e.event === 'loaded').length === 2 && events.at(-1).event === 'end') break;
  }
  const loads = events.filter((e) => e.event === 'loaded');
  assert.equal(loads.length, 2, JSON.stringify(events));
  assert.deepEqual(loads[1].arguments, args);
  assert.equal(loads[1].folder, loads[0].folder);
  assert.notEqual(loads[1].pid, loads[0].pid);
  assert.equal(events.filter((e) => e.event === 'script').at(-1).result, 2);
  // Let the second process close its window and end before the display goes.
  for (let i = 0; i < 50; i++) {
    try {
      process.kill(loads[1].pid, 0);
    } catch {
      break;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
});

test('the window going away while a call waits for its dialog still ends the process with status 0', async () => {
  const { status, event, stderr } = await launch({
    script: `return await vusk.call("Studio.Save", "png", "QQ==");`,
    saveAs: join(scratch, 'never.png'),
    close: 'dialog',
  });
  assert.equal(status, 0, stderr);
  assert.ok(event('save-dialog'));
  assert.equal(existsSync(join(scratch, 'never.png')), false);
});

test('an edit made just before the window is closed is in the stored work at the next start', async () => {
  const home = join(scratch, 'closing-home');
  // The page's frames and timers are stopped after the edit, so only the
  // page being closed can write the working copy.
  const edit = `
    for (let i = 0; i < 600 && !localStorage.getItem('vemra-working'); i++) await new Promise((done) => setTimeout(done, 50));
    location.hash = '#retouch';
    await new Promise((done) => setTimeout(done, 300));
    const before = JSON.parse(localStorage.getItem('vemra-working')).cells;
    window.requestAnimationFrame = () => 0;
    window.setTimeout = () => 0;
    document.getElementById('mirror').click();
    return before;`;
  const first = await launch({ home, script: edit });
  assert.equal(first.status, 0, first.stderr);
  const before = first.event('script')?.result;
  assert.ok(Array.isArray(before) && before.length > 0, JSON.stringify(first.events));
  const read = "return JSON.parse(localStorage.getItem('vemra-working'));";
  const second = await launch({ home, script: read });
  const { w, h, cells } = second.event('script')?.result ?? {};
  const mirrored = cells.map((_, i) => before[i - (i % w) + (w - 1 - (i % w))]);
  assert.equal(w * h, before.length);
  assert.notDeepEqual(mirrored, before);
  assert.deepEqual(cells, mirrored);
});

test('a second copy opens its own window on the same stored works', async () => {
  const home = join(scratch, 'shared-home');
  const script = (mark) => `
    localStorage.setItem('${mark}', String(performance.timeOrigin));
    await new Promise((done) => setTimeout(done, 1500));
    return Object.keys(localStorage).filter((key) => key.startsWith('copy-')).sort();`;
  const first = launch({ program: probe, home, script: script('copy-one') });
  const firstReport = join(scratch, `run-${runs}`, 'report');
  for (let i = 0; i < 300; i++) {
    if (existsSync(firstReport) && (await readFile(firstReport, 'utf8')).includes('"loaded"')) break;
    await new Promise((done) => setTimeout(done, 100));
  }
  // The first copy listens on a socket in a folder of the user's runtime
  // folder that no one else may enter.
  const sockets = join(scratch, 'runtime', 'vemra');
  assert.equal((await stat(sockets)).mode & 0o777, 0o700);
  const listening = await readdir(sockets, { withFileTypes: true });
  assert.equal(listening.filter((entry) => entry.isSocket()).length, 1);
  const second = await launch({ program: probe, home, script: script('copy-two') });
  // The second start hands its window to the copy that runs on this data
  // folder already, where the same script runs in a window of its own.
  assert.equal(second.status, 0, second.stderr);
  assert.equal(second.event('window'), undefined);
  const one = await first;
  assert.equal(one.status, 0, one.stderr);
  const windows = one.events.filter((e) => e.event === 'window');
  assert.equal(windows.length, 2);
  assert.deepEqual(windows[1], windows[0]);
  const scripts = one.events.filter((e) => e.event === 'script');
  assert.equal(scripts.length, 2);
  const later = await launch({ program: probe, home, script: script('copy-three') });
  assert.deepEqual(later.event('script')?.result, ['copy-one', 'copy-three']);
  // A copy that ends removes its socket.
  const left = await readdir(sockets, { withFileTypes: true });
  assert.deepEqual(left.filter((entry) => entry.isSocket()), []);
});

test('a flood on the hand-over socket neither brings the running copy down nor keeps a later start from handing over', async () => {
  const home = join(scratch, 'flooded-home');
  const runtime = join(scratch, 'flooded-runtime');
  await mkdir(runtime, { mode: 0o700 });
  // Both copies under AddressSanitizer, which ends a copy at its first bad access.
  const env = { ASAN_OPTIONS: 'detect_leaks=0:allow_user_segv_handler=0' };
  // The first window waits for the second, which the later start asks the running copy for.
  const script = `
    if (localStorage.getItem('opened')) {
      localStorage.setItem('second', '1');
      return 'second';
    }
    localStorage.setItem('opened', '1');
    for (let i = 0; i < 1200 && !localStorage.getItem('second'); i++) await new Promise((done) => setTimeout(done, 100));
    return 'first';`;
  const first = launch({ program: asan, home, runtime, env, script });
  const firstReport = join(scratch, `run-${runs}`, 'report');
  for (let i = 0; i < 600; i++) {
    if (existsSync(firstReport) && (await readFile(firstReport, 'utf8')).includes('"loaded"')) break;
    await new Promise((done) => setTimeout(done, 100));
  }
  const sockets = join(runtime, 'vemra');
  const [socket] = (await readdir(sockets, { withFileTypes: true })).filter((entry) => entry.isSocket());
  const path = join(sockets, socket.name);
  // Connections that come and go, then fifty more that never send anything.
  let flooding = true;
  const churn = () => {
    const connection = connect(path).on('error', () => {});
    connection.once('close', () => flooding && churn());
    setTimeout(() => connection.destroy(), Math.random() * 300);
  };
  for (let i = 0; i < 50; i++) churn();
  await new Promise((done) => setTimeout(done, 3000));
  // (Each tries again while the copy's queue of connections is full.)
  const idle = Array.from({ length: 50 }, () => {
    const connection = { state: 'connecting' };
    const attempt = () => {
      connection.socket = connect(path)
        .on('connect', () => (connection.state = 'open'))
        .on('end', () => (connection.state = 'closed by the copy'))
        .on('error', () => connection.state === 'connecting' && setTimeout(attempt, 50))
        .resume();
    };
    attempt();
    return connection;
  });
  await new Promise((done) => setTimeout(done, 500));
  const second = await launch({ program: asan, home, runtime, env, script });
  flooding = false;
  // The running copy closes the connections that send nothing, by itself.
  for (let i = 0; i < 600 && idle.some((c) => c.state === 'open' || c.state === 'connecting'); i++) {
    await new Promise((done) => setTimeout(done, 100));
  }
  const states = idle.map((c) => c.state);
  for (const connection of idle) {
    connection.state = 'done';
    connection.socket.destroy();
  }
  const one = await first;
  assert.equal(one.status, 0, one.stderr);
  assert.doesNotMatch(one.stderr, /AddressSanitizer/);
  assert.equal(second.status, 0, second.stderr);
  assert.equal(second.event('window'), undefined, 'the later start opened a window of its own');
  assert.equal(one.events.filter((e) => e.event === 'window').length, 2);
  assert.deepEqual(one.events.filter((e) => e.event === 'script').map((e) => e.result).sort(), ['first', 'second']);
  assert.deepEqual(states.filter((state) => state !== 'closed by the copy'), []);
});

// The socket that a copy running on this home's data folder listens on.
function copiesSocket(runtime, home) {
  let hash = 14695981039346656037n;  // FNV-1a, as the host names it
  for (const byte of Buffer.from(join(home, '.local/share/Vemra/WebView2'))) hash = ((hash ^ BigInt(byte)) * 1099511628211n) % 2n ** 64n;
  return join(runtime, 'vemra', hash.toString(16).padStart(16, '0'));
}

test('a start asks the running copy again while it does not answer', async () => {
  const home = join(scratch, 'asking-home');
  const runtime = join(scratch, 'asking-runtime');
  await mkdir(join(runtime, 'vemra'), { recursive: true, mode: 0o700 });
  // A running copy that is busy at first (it closes the first connections at once), then opens the window.
  let asked = 0;
  const copy = createServer((connection) => {
    if (++asked <= 3) return connection.destroy();
    connection.on('data', (bytes) => String(bytes) === 'open\n' && connection.end('ok\n'));
  });
  await new Promise((done) => copy.listen(copiesSocket(runtime, home), done));
  const later = await launch({ home, runtime, script: 'return 1;' });
  copy.close();
  assert.equal(later.status, 0, later.stderr);
  assert.equal(later.event('window'), undefined, 'the later start opened a window of its own');
  assert.equal(asked, 4);
});

test('a socket folder another user made first is not used; the start goes on alone', { skip: process.getuid() !== 0 && 'needs root to make a folder of another user' }, async () => {
  const runtime = join(scratch, 'shared-runtime');
  await mkdir(join(runtime, 'vemra'), { recursive: true });
  await chmod(runtime, 0o1777);
  await chown(join(runtime, 'vemra'), 65534, 65534);
  await chmod(join(runtime, 'vemra'), 0o777);
  const { status, event, stderr } = await launch({ runtime, script: 'return 1;' });
  assert.equal(status, 0, stderr);
  assert.equal(event('script')?.result, 1);
  assert.match(stderr, /no hand-over to a running copy: the folder .*\/vemra belongs to another user/);
  assert.deepEqual(await readdir(join(runtime, 'vemra')), []);
});

test('a fatal error is reported to the crash log as well as to the error stream', async () => {
  const home = join(scratch, 'crash-home');
  const log = join(home, '.config/Vemra/logs/crash.log');
  await mkdir(join(home, '.config/Vemra/logs'), { recursive: true });
  await writeFile(log, 'x'.repeat(1048577));  // past 1 MiB: emptied at start
  const { status, stderr } = await launch({ home, crash: true });
  assert.equal(status, 'SIGSEGV');
  const report = await readFile(log, 'utf8');
  assert.match(report, /^fatal error: Segmentation fault\n/);
  assert.match(report, /vemra/);  // the stack names the program's frames
  assert.match(stderr, /fatal error: Segmentation fault/);
});

test('every answer of the private origin carries the policy, and the app starts under it', async () => {
  const { status, event, stderr } = await launch({
    script: `
      const startUp = [...window.refused];
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true';
      document.body.append(inline);
      let evaluated;
      try { evaluated = eval('1 + 1'); } catch (error) { evaluated = error.name; }
      const picture = new Image();
      picture.src = 'https://example.org/x.png';
      const frame = document.createElement('iframe');
      frame.src = '/notices.txt';
      document.body.append(frame);
      const markup = document.createElement('p');
      markup.innerHTML = '<b style="color: red">x</b>';
      document.body.append(markup);
      await new Promise((done) => setTimeout(done, 500));
      const policy = async (path) => (await fetch(path)).headers.get('content-security-policy');
      return {
        startUp,
        policies: [...new Set([await policy('/'), await policy('/engine'), await policy('/no-such.png')])],
        inline: window.inlineRan ?? false,
        evaluated,
        styled: getComputedStyle(markup.firstChild).color,
        refused: window.refused.map((line) => line.split(' ')[0]).sort(),
        engine: typeof convert,
        icons: document.querySelectorAll('svg.glyph').length > 0,
      };`,
  });
  assert.equal(status, 0, stderr);
  const served = await import('../../tools/served.mjs');
  assert.deepEqual(event('script')?.result, {
    startUp: [],
    policies: [served.contentSecurityPolicy],
    inline: false,
    evaluated: 'EvalError',
    styled: 'rgb(27, 26, 23)',
    refused: ['frame-src', 'img-src', 'script-src', 'script-src-elem', 'style-src-attr'],
    engine: 'function',
    icons: true,
  });
});

test('a link or a file dropped on the window never loads in it', async () => {
  const picture = join(scratch, 'dropped.png');
  await writeFile(picture, Buffer.from('89504e470d0a1a0a', 'hex'));
  for (const drop of ['vemra://app/notices.txt', 'https://example.org/dropped', `file://${picture}`]) {
    const { status, event, stderr } = await launch({ drop, script: 'return location.href;' });
    assert.equal(status, 0, stderr);
    assert.ok(event('drag-data'), `the page was offered ${drop}`);
    assert.equal(event('dropped')?.uri, 'vemra://app/', drop);
    assert.equal(event('script')?.result, 'vemra://app/', drop);
  }
});

test('a window shows one save dialog at a time; a second save meanwhile is refused', async () => {
  const target = join(scratch, 'once.png');
  const { status, events, event, stderr } = await launch({
    script: `
      const saving = () => vusk.call("Studio.Save", "png", "QQ==").then((value) => ({ value }), (e) => ({ error: e.message }));
      return await Promise.all([saving(), saving()]);`,
    saveAs: target,
  });
  assert.equal(status, 0, stderr);
  assert.equal(events.filter((e) => e.event === 'save-dialog').length, 1);
  assert.deepEqual(
    event('script')?.result.sort((a, b) => ('value' in b) - ('value' in a)),
    [{ value: true }, { error: 'vusk: a save dialog is already open' }],
  );
  assert.equal(await readFile(target, 'utf8'), 'A');
});
