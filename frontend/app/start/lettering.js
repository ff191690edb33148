// Lettering: the words drawn large on a transparent canvas, then taken in
// like any chosen picture.

import { $, dialog, close } from '../ui.js';
import { upload } from './intake.js';

// The width in cells: about 18 a character above U+00FF and 11 for any
// other, counted by code point, within 29 to 500.
export function letterWidth(text) {
  let sum = 6;
  for (const c of text) sum += c.codePointAt(0) > 255 ? 18 : 11;
  return Math.min(500, Math.max(29, Math.round(sum)));
}

const words = () => $('words').value.trim();

function preview() {
  const text = words();
  const canvas = $('letterPreview');
  const font = 'bold 144px ' + $('font').value;
  const g = canvas.getContext('2d');
  g.font = font;
  // Resizing clears the canvas and its settings.
  canvas.width = Math.ceil(g.measureText(text).width) + 48;
  canvas.height = 210;
  g.font = font;
  g.fillStyle = $('textColor').value;
  g.textBaseline = 'middle';
  g.fillText(text, 24, 105);
  $('makeText').disabled = !text;
  $('letterHint').textContent = text ? '会按每个字约 18 格来做，宽 ' + letterWidth(text) + ' 格，之后还能改大小。' : '';
}

function letteringDialog() {
  dialog(
    '文字',
    '<label>文字<input id="words" type="text" maxlength="20" placeholder="想拼什么字"></label>' +
      '<label>字体<select id="font">' +
      '<option value="sans-serif">黑体</option><option value="serif">宋体</option><option value="monospace">等宽体</option>' +
      '</select></label>' +
      '<label>颜色<input id="textColor" type="color" value="#202121"></label>' +
      '<canvas id="letterPreview" class="checked"></canvas>' +
      '<p id="letterHint" class="muted"></p>' +
      '<button id="makeText" class="main" type="button">做成图纸</button>',
  );
  for (const id of ['words', 'font', 'textColor']) $(id).addEventListener('input', preview);
  preview();
  $('makeText').addEventListener('click', () => {
    const text = words();
    if (!text) return;
    const width = letterWidth(text);
    $('letterPreview').toBlob((blob) => {
      if (blob) upload(new File([blob], text + '.png', { type: 'image/png' }), width);
    }, 'image/png');
    close();
  });
}

export function wireLettering() {
  $('lettering').addEventListener('click', letteringDialog);
}
