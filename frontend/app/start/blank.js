// The blank board: an empty grid of the size asked for, opened in retouch
// with a near-black pen.

import { $, dialog, close, field, fits } from '../ui.js';
import { work } from '../work.js';
import { shelve } from '../store.js';
import { go } from '../nav.js';
import { works, tray } from '../hub.js';
import { nearest, standard221 } from '../../studio.js';

function blankDialog() {
  dialog(
    '空白画板',
    field('across', '宽度 · 格', 29, 12, 500) +
      field('down', '高度 · 格', 29, 1, 500) +
      '<div id="boardSizes" class="tabs" role="group" aria-label="常用尺寸">' +
      ['29', '52', '104'].map((n) => `<button type="button" data-size="${n}">${n}</button>`).join('') +
      '</div>' +
      '<button id="newBoard" class="main" type="button">开始画</button>',
  );
  $('boardSizes').addEventListener('click', (event) => {
    const tab = event.target.closest('[data-size]');
    if (!tab) return;
    $('across').value = tab.dataset.size;
    $('down').value = tab.dataset.size;
  });
  $('newBoard').addEventListener('click', () => {
    if (!fits('across', 'down') || !shelve()) return;
    const w = Number($('across').value);
    const h = Number($('down').value);
    const opened = works.restore({
      edited: true,
      stage: 'retouch',
      w,
      h,
      name: '空白画板',
      brand: work.craft === 0 ? work.brand : standard221,
      craft: 0,
      cells: new Array(w * h).fill(-1),
      spec: { ...work.spec },
      options: {},
    });
    if (!opened) return;
    work.ink = nearest([['', '#151515']], work.pal)[0];
    tray.drawTray();
    tray.updateInk();
    close();
    go('retouch');
  });
}

export function wireBlank() {
  $('blank').addEventListener('click', blankDialog);
}
