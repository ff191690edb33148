// The clients-and-updates dialog: the editor's version, the other clients'
// downloads, and one update button that checks in the way of the host the
// page runs in.

import { $, esc, glyph, toast, dialog } from './ui.js';
import { native, vuskAndroid, android, builtIn } from './host.js';
import { updates } from './hub.js';

export const editorVersion = '1.3.5'; // the front end's version, the desktop host's too
const web = 'https://vemra.zezo.app'; // the maker's site: scheme and host

const downloads = [
  ['windows.exe', 'Windows · x64'],
  ['mac.zip', 'macOS · Apple 芯片 / Intel'],
  ['android.apk', 'Android · 10 及以上'],
];

function tip() {
  if (vuskAndroid) return '一次检查即可更新客户端和内置编辑器。请按安卓系统提示确认安装。';
  if (android) return '当前是旧版客户端，请点击上方 Android 下载并覆盖安装 Vusk 版。请勿卸载，以免丢失本地数据。';
  return '';
}

// The host's check, or the offline worker's; the button shows what runs.
async function check(button) {
  const text = button.textContent;
  button.disabled = true;
  button.textContent = '检查中…';
  try {
    if (native) {
      button.textContent = '检查并校验更新…';
      try {
        toast(String(await vusk.call('Studio.Update')));
      } catch {
        toast('更新检查或校验失败；请稍后重试或下载完整包覆盖安装');
      }
    } else {
      await updates.check();
    }
  } finally {
    button.disabled = false;
    button.textContent = text;
  }
}

function openClients() {
  const links = downloads
    .map(([file, text]) => `<a href="${esc(`${web}/downloads/${file}`)}" target="_blank" rel="noopener">${esc(text)}${glyph('Download')}</a>`)
    .join('');
  const note = tip();
  dialog(
    'Vemra客户端',
    `<p id="version"></p><div class="downloads">${links}</div>${note ? `<p>${esc(note)}</p>` : ''}` +
      '<button id="update" class="dark" type="button">检查更新</button>' +
      '<a class="notices" href="notices.txt" target="_blank" rel="noopener">开源许可与色卡来源</a>',
  );
  const version = $('version');
  if (builtIn) {
    version.textContent = `内置编辑器 v${editorVersion}`;
    vusk.call('Studio.Version').then(
      (client) => (version.textContent = `安卓客户端 v${client} · 内置编辑器 v${editorVersion}`),
      () => {},
    );
  } else {
    version.textContent = `编辑器 v${editorVersion} · 网页和手机浏览器可直接使用。桌面版为首发测试包，未做 Windows 商业签名或 Apple 公证。`;
  }
  $('update').addEventListener('click', (event) => check(event.currentTarget));
}

export function wireClients() {
  $('apps').addEventListener('click', openClients);
}
