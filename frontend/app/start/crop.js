// The crop dialog: four margins cut off the source picture, each way at
// most 95% together, shown over the whole picture.

import { $, esc, dialog, close } from '../ui.js';
import { work } from '../work.js';
import { panel } from '../hub.js';

const sides = ['左边裁掉', '上边裁掉', '右边裁掉', '下边裁掉']; // left, top, right, bottom
const opposite = [2, 3, 0, 1];

// A slider's value kept so that it and the opposite margin cut at most 95%.
const capped = (value, other) => Math.min(value, 95 - Math.round(other * 100));

function draw(margins) {
  const canvas = $('preview');
  const picture = work.source;
  const g = canvas.getContext('2d');
  const iw = picture.naturalWidth || picture.width;
  const ih = picture.naturalHeight || picture.height;
  const s = Math.min(canvas.width / iw, canvas.height / ih);
  const w = iw * s;
  const h = ih * s;
  const x = (canvas.width - w) / 2;
  const y = (canvas.height - h) / 2;
  const [left, top, right, bottom] = margins;
  g.clearRect(0, 0, canvas.width, canvas.height);
  g.drawImage(picture, x, y, w, h);
  // The picture less the kept rectangle.
  g.beginPath();
  g.rect(x, y, w, h);
  g.rect(x + left * w, y + top * h, (1 - left - right) * w, (1 - top - bottom) * h);
  g.fillStyle = '#201b1888';
  g.fill('evenodd');
}

function cropDialog() {
  if (!work.source || !work.src) return;
  const [l, t, w, h] = work.area;
  const margins = [l, t, 1 - l - w, 1 - t - h];
  dialog(
    '裁剪',
    '<canvas id="preview" width="340" height="230"></canvas>' +
      sides
        .map(
          (title, i) =>
            `<label class="slider"><span>${esc(title)}</span>` +
            `<input type="range" min="0" max="90" step="1" value="${Math.round(margins[i] * 100)}" data-side="${i}"></label>`,
        )
        .join('') +
      '<button id="use" class="main" type="button">裁好了</button>',
  );
  for (const slider of $('body').querySelectorAll('[data-side]')) {
    const i = Number(slider.dataset.side);
    slider.addEventListener('input', () => {
      const value = capped(Number(slider.value), margins[opposite[i]]);
      slider.value = value;
      margins[i] = value / 100;
      draw(margins);
    });
  }
  draw(margins);
  $('use').addEventListener('click', () => {
    const [left, top, right, bottom] = margins;
    work.area = [left, top, 1 - left - right, 1 - top - bottom];
    close();
    panel.sourceChanged();
    panel.live();
  });
}

export function wireCrop() {
  $('crop').addEventListener('click', cropDialog);
}
