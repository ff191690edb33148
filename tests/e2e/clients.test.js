// The clients-and-updates dialog in each host the page can run in, with a
// stub host bridge whose answers the test gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, holdTime, androidAgent } from './browser.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());


// A host bridge whose calls wait until the test answers them.
const bridge = `
  globalThis.calls = [];
  globalThis.vusk = {
    call(name, ...args) {
      calls.push([name, ...args]);
      return new Promise((resolve, reject) => (globalThis.answer = { resolve, reject }));
    },
  };`;

const hosts = {
  desktop: { init: bridge },
  'newer Android client': { init: bridge, userAgent: androidAgent },
  'older Android client': { init: 'globalThis.VemraAndroid = {};', userAgent: androidAgent },
  browser: {},
};

async function opened(options) {
  const shown = await web.page(options);
  await holdTime(shown.tab);
  await shown.tab.click('#apps');
  await shown.tab.waitForSelector('#update');
  return shown;
}

const message = (tab) => tab.evaluate(() => (document.getElementById('toast').hidden ? null : document.getElementById('toast').textContent));

test('the dialog: version, downloads, the tip of each Android client, the update button and the notices', async () => {
  const version = '编辑器 v1.3.5 · 网页和手机浏览器可直接使用。桌面版为首发测试包，未做 Windows 商业签名或 Apple 公证。';
  const tips = {
    desktop: [],
    'newer Android client': ['一次检查即可更新客户端和内置编辑器。请按安卓系统提示确认安装。'],
    'older Android client': ['当前是旧版客户端，请点击上方 Android 下载并覆盖安装 Vusk 版。请勿卸载，以免丢失本地数据。'],
    browser: [],
  };
  for (const [host, options] of Object.entries(hosts)) {
    const { tab, errors } = await opened(options);
    const shown = await tab.evaluate(() => {
      const body = document.getElementById('body');
      return {
        open: document.getElementById('modal').open,
        caption: document.getElementById('caption').textContent,
        paragraphs: [...body.querySelectorAll('p')].map((p) => p.textContent),
        links: [...body.querySelectorAll('a')].map((a) => [a.pathname, a.textContent, a.target, a.rel, Boolean(a.querySelector('svg.glyph'))]),
        button: [...body.querySelectorAll('button')].map((b) => [b.id, b.className, b.textContent]),
        order: [...body.children].map((e) => e.tagName),
      };
    });
    assert.deepEqual(
      shown,
      {
        open: true,
        caption: 'Vemra客户端',
        paragraphs: [version, ...tips[host]],
        links: [
          ['/downloads/windows.exe', 'Windows · x64', '_blank', 'noopener', true],
          ['/downloads/mac.zip', 'macOS · Apple 芯片 / Intel', '_blank', 'noopener', true],
          ['/downloads/android.apk', 'Android · 10 及以上', '_blank', 'noopener', true],
          ['/notices.txt', '开源许可与色卡来源', '_blank', 'noopener', false],
        ],
        button: [['update', 'dark', '检查更新']],
        order: ['P', 'DIV', ...tips[host].map(() => 'P'), 'BUTTON', 'A'],
      },
      host,
    );
    // The downloads are on the maker's site, not the page's origin.
    assert.ok(await tab.evaluate(() => [...document.querySelectorAll('.downloads a')].every((a) => a.protocol === 'https:' && a.origin !== location.origin)));
    assert.deepEqual(errors, [], host);
  }
});

test('with the host bridge the button asks the host and shows its text as text', async () => {
  for (const host of ['desktop', 'newer Android client']) {
    const { tab } = await opened(hosts[host]);
    const cases = [
      ['resolve', '<b>已是最新版本</b>', '<b>已是最新版本</b>'],
      ['resolve', '当前版本未启用更新', '当前版本未启用更新'],
      ['reject', 'vusk: the feed cannot be read', '更新检查或校验失败；请稍后重试或下载完整包覆盖安装'],
    ];
    for (const [how, answer, shown] of cases) {
      await tab.click('#update');
      const waiting = await tab.evaluate(() => [document.getElementById('update').disabled, document.getElementById('update').textContent]);
      assert.deepEqual(waiting, [true, '检查并校验更新…'], host);
      await tab.evaluate(([how, answer]) => globalThis.answer[how](how === 'reject' ? new Error(answer) : answer), [how, answer]);
      await tab.waitForFunction(() => !document.getElementById('update').disabled);
      assert.equal(await message(tab), shown, `${host}: ${answer}`);
      assert.equal(await tab.evaluate(() => document.querySelector('#toast b')), null);
      assert.equal(await tab.evaluate(() => document.getElementById('update').textContent), '检查更新');
      // The message shows inside the open dialog.
      assert.equal(await tab.evaluate(() => document.getElementById('toast').parentElement.id), 'modal');
    }
    assert.deepEqual(await tab.evaluate(() => calls), [['Studio.Update'], ['Studio.Update'], ['Studio.Update']], host);
  }
});

test('without the host bridge and without a worker the button says to reload online', async () => {
  for (const host of ['older Android client', 'browser']) {
    const { tab } = await opened(hosts[host]);
    await tab.click('#update');
    await tab.waitForFunction(() => !document.getElementById('toast').hidden);
    assert.equal(await message(tab), '请联网刷新页面获取更新', host);
    assert.equal(await tab.evaluate(() => document.getElementById('update').textContent), '检查更新');
  }
});
