// The user's own kits: the stored kits join the palette registry at start,
// and the kit dialog makes new ones.

import { $, toast, dialog, close } from '../ui.js';
import { read, addKit } from '../store.js';
import { setMode, recolor } from './palette.js';
import { registerKits, kitRows, kitEntries, newKitKey } from '../../studio.js';

// The start-up's first step: the stored kits join the registry before any
// record is checked against it, and the kit dialog is wired.
export function initWorkshop() {
  registerKits(read('vemra-kits', {}));
  $('sets').addEventListener('click', kitDialog);
}

function kitDialog() {
  const base = palettes[$('palette').value];
  dialog(
    '自己的品牌或套装',
    `<p class="muted">每行填写色号和 HEX 颜色，或从当前色卡提取已有色号。另存为新套装，旧草稿仍使用原色卡。</p>
    <input id="kitName" type="text" maxlength="24" placeholder="品牌 / 套装名（不超过 24 字）" aria-label="套装名">
    <div class="pair">
      <input id="kitCodes" type="text" placeholder="例如 A1 A2 H7" aria-label="要提取的色号">
      <button id="pickKit" class="soft" type="button">从当前色卡提取</button>
    </div>
    <textarea id="kitData" rows="7" aria-label="套装颜色" placeholder="A1 #FAF5CD"></textarea>
    <button id="kitSave" class="main" type="button">保存并选用</button>`,
  );
  $('pickKit').addEventListener('click', () => {
    const rows = kitRows(base, $('kitCodes').value);
    if (rows === null) toast('请检查色号是否属于当前色卡');
    else $('kitData').value = rows;
  });
  $('kitSave').addEventListener('click', () => {
    const key = newKitKey($('kitName').value);
    if (!key) {
      toast('请使用新的中文、字母或数字名称');
      return;
    }
    const kit = kitEntries($('kitData').value);
    if (!kit) {
      toast('请使用唯一色号与六位 HEX，最多 291 色');
      return;
    }
    if (!addKit(key, kit)) return;
    setMode(0);
    $('palette').value = key;
    close();
    recolor();
    toast('套装已经用上了');
  });
}
