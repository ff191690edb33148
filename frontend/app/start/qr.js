// The QR start: a text becomes a QR code in the palette's darkest and
// lightest swatches, straight as a grid; a picture of an existing code can
// be read in to fill the text.

import { $, toast, dialog, close } from '../ui.js';
import { work } from '../work.js';
import { shelve } from '../store.js';
import { go } from '../nav.js';
import { works } from '../hub.js';
import { nearest } from '../../studio.js';

const quiet = 4; // light cells around the code on every side
const cell = 6; // preview pixels per cell

// The N × N grid of a text: byte mode over its UTF-8 bytes, level M, the
// smallest version that holds it; null when even version 40 is too small.
export function qrGrid(text, dark, light) {
  let code;
  try {
    code = qrcode(0, 'M');
    code.addData(text, 'Byte');
    code.make();
  } catch {
    return null;
  }
  const count = code.getModuleCount();
  const n = count + 2 * quiet;
  const cells = new Array(n * n).fill(light);
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (code.isDark(row, col)) cells[(row + quiet) * n + col + quiet] = dark;
    }
  }
  return { n, cells };
}

const lightness = (hex) => {
  const v = parseInt(hex.slice(1, 7), 16);
  return lab((v >> 16) & 255, (v >> 8) & 255, v & 255)[0];
};

// The QR reader, loaded from this origin the first time a picture is read.
let reader;
function loadReader() {
  reader ??= new Promise((done, fail) => {
    const script = document.createElement('script');
    script.src = 'scan.min';
    script.onload = () => {
      // The reader's bundle leaves its function as the global's `default`.
      const read = typeof jsQR === 'function' ? jsQR : globalThis.jsQR?.default;
      if (typeof read === 'function') done(read);
      else fail(new Error('scan.min: no jsQR'));
    };
    script.onerror = () => {
      script.remove();
      fail(new Error('scan.min did not load'));
    };
    document.head.append(script);
  });
  // A failed load is tried again with the next picture.
  reader.catch(() => {
    reader = undefined;
  });
  return reader;
}

// The text of the QR code in a picture file, or null.
async function scanned(file) {
  const read = await loadReader();
  const bitmap = await createImageBitmap(file);
  const k = Math.min(1, 1800 / Math.max(bitmap.width, bitmap.height));
  const canvas = document.createElement('canvas');
  canvas.width = Math.trunc(bitmap.width * k);
  canvas.height = Math.trunc(bitmap.height * k);
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
  bitmap.close();
  const image = g.getImageData(0, 0, canvas.width, canvas.height);
  return read(image.data, image.width, image.height)?.data || null;
}

function qrDialog() {
  const key = $('palette').value;
  const pal = palettes[key];
  const [dark] = nearest([['', '#000000']], pal);
  const [light] = nearest([['', '#ffffff']], pal);
  const contrast = lightness(pal[light][1]) - lightness(pal[dark][1]) >= 0.55;
  dialog(
    '二维码',
    '<textarea id="payload" rows="3" maxlength="900" placeholder="输入网址或文字" aria-label="二维码内容"></textarea>' +
      '<label class="pick">识别已有二维码<input id="scan" type="file" accept="image/*"></label>' +
      '<p class="muted">使用当前色卡的深浅两色，四周保留 4 格静区。请在拼制前扫码检查。</p>' +
      '<canvas id="qrView" width="0" height="0"></canvas>' +
      '<p id="qrInfo"></p>' +
      '<button id="qrMake" class="main" type="button" disabled>做成图纸</button>',
  );
  const area = $('payload');
  let grid = null;

  const preview = () => {
    const canvas = $('qrView');
    $('qrMake').disabled = true;
    canvas.width = 0;
    canvas.height = 0;
    grid = null;
    const text = area.value.trim();
    const info = $('qrInfo');
    if (!text) {
      info.textContent = '';
      return;
    }
    if (!contrast) {
      info.textContent = '套装对比度不足，请换用含黑白的色卡';
      return;
    }
    const made = qrGrid(text, dark, light);
    if (!made) {
      info.textContent = '内容过长，请缩短文字';
      return;
    }
    const { n, cells } = made;
    canvas.width = n * cell;
    canvas.height = n * cell;
    const g = canvas.getContext('2d');
    for (let i = 0; i < cells.length; i++) {
      g.fillStyle = pal[cells[i]][1];
      g.fillRect((i % n) * cell, Math.floor(i / n) * cell, cell, cell);
    }
    info.textContent = n + ' × ' + n + ' 格 · ' + pal[dark][0] + ' / ' + pal[light][0];
    grid = made;
    $('qrMake').disabled = false;
  };

  area.addEventListener('input', preview);
  $('scan').addEventListener('change', async () => {
    const file = $('scan').files[0];
    $('scan').value = '';
    if (!file) return;
    let text = null;
    try {
      text = await scanned(file);
    } catch {
      text = null;
    }
    if (!text) {
      toast('未能识别，请上传清晰、完整的二维码');
      return;
    }
    // Only while this dialog is still the one open.
    if ($('payload') !== area || !$('modal').open) return;
    area.value = text;
    preview();
  });
  $('qrMake').addEventListener('click', () => {
    if (!grid || !shelve()) return;
    const opened = works.restore({
      stage: 'prep',
      w: grid.n,
      h: grid.n,
      name: '二维码',
      brand: key,
      craft: work.mode,
      cells: grid.cells,
      spec: { ...work.spec },
      options: {},
    });
    if (!opened) return;
    close();
    go('prep');
  });
  preview();
}

export function wireQr() {
  $('qr').addEventListener('click', qrDialog);
}
