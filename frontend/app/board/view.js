// The board view's layout: fitting the plane into the stage, zoom, pan and
// life size with its ruler dialog. The view's flags and geometry (beads,
// pixel, real, zoom, panX, panY, unit) are fields of the current work.

import { $, press, level, toast, dialog, close, narrow } from '../ui.js';
import { work } from '../work.js';
import { read, write } from '../store.js';
import { grid, paint } from './paint.js';
import { layout, zoomLabel } from '../../studio.js';

// 30 mm at the nominal 96 CSS px per inch, until the ruler dialog says otherwise.
const nominal30mm = 113.4;

// CSS px that measure 30 mm on this screen, when the ruler dialog has set it.
function calibration() {
  const s = read('vemra-scale', null);
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : null;
}

// Room the floating controls of the view take: top, right, bottom, left.
function insets() {
  const slim = narrow.matches;
  const short = innerHeight <= 510;
  const { page } = work;
  if (page === 'retouch') return slim ? [68, 10, 62, 10] : short ? [60, 16, 10, 88] : [84, 28, 28, 108];
  if (page === 'make') {
    const map = work.cells && Math.max(work.w, work.h) > work.spec.plate ? 116 : 12;
    return slim ? [map, 12, 84, 12] : short ? [10, 10, 10, 10] : [28, 28, 68, 28];
  }
  return slim ? [14, 16, 64, 16] : short ? [10, 10, 56, 10] : [28, 28, 84, 28];
}

// The views that show the board; another keeps it laid out but hidden.
const boardViews = ['adjust', 'retouch', 'make'];

export function place() {
  const stage = $('stage');
  if (!work.cells || !boardViews.includes(work.page) || !stage.clientWidth) return;
  const { gw, gh } = grid();
  const life = work.real ? (work.spec.pitch * (calibration() ?? nominal30mm)) / 30 : 0;
  const lay = layout(stage.clientWidth, stage.clientHeight, insets(), gw, gh, work.zoom, life, work.panX, work.panY);
  work.unit = lay.unit;
  work.panX = lay.panX;
  work.panY = lay.panY;
  const s = $('plane').style;
  s.width = lay.width + 'px';
  s.height = lay.height + 'px';
  s.left = lay.left + 'px';
  s.top = lay.top + 'px';
  $('fit').textContent = zoomLabel(work.real, work.zoom);
  press($('life'), work.real);
}

export function resetView() {
  work.real = false;
  work.zoom = 1;
  work.panX = 0;
  work.panY = 0;
  place();
  if (work.cells) paint();
}

export function scale(f) {
  if (work.real) {
    // Leave life size at the zoom it showed.
    const u = work.unit;
    work.real = false;
    work.zoom = 1;
    place();
    work.zoom = u / work.unit;
    paint();
  }
  const old = work.zoom;
  work.zoom = Math.min(65, Math.max(0.45, old * f));
  work.panX *= work.zoom / old;
  work.panY *= work.zoom / old;
  place();
}

function lifeOn() {
  work.real = true;
  work.panX = 0;
  work.panY = 0;
  place();
  paint();
}

// The ruler dialog: the user drags until the line is 30 mm on a real ruler.
function calibrate() {
  const max = Math.max(200, Math.min(360, innerWidth - 90));
  const value = Math.min(max, calibration() ?? nominal30mm);
  dialog(
    '先和直尺对一下',
    '<p>每块屏幕大小不同。把直尺贴在屏幕上，拖动滑块，让下面这条线正好 30 mm。换屏幕后再对一次就行。</p>' +
      '<div id="calLine"></div>' +
      `<input type="range" id="cal" min="45" max="${max}" step="0.1" value="${value}" aria-label="30 毫米线宽">` +
      '<button id="calOK" class="main">对好了，看实寸</button>',
  );
  const slider = $('cal');
  const follow = () => {
    $('calLine').style.width = slider.value + 'px';
    level(slider);
  };
  slider.addEventListener('input', follow);
  follow();
  $('calOK').addEventListener('click', () => {
    write('vemra-scale', Number(slider.value));
    close();
    lifeOn();
  });
}

export function wireView() {
  const stage = $('stage');
  $('in').addEventListener('click', () => scale(1.3));
  $('out').addEventListener('click', () => scale(1 / 1.3));
  $('fit').addEventListener('click', resetView);
  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      scale(e.deltaY > 0 ? 0.9 : 1.1);
    },
    { passive: false },
  );
  $('view').addEventListener('change', () => {
    const v = $('view').value;
    work.real = false;
    work.pixel = v === 'pixel';
    work.beads = v === 'beads';
    place();
    paint();
  });
  $('life').addEventListener('click', () => {
    if (work.real) resetView();
    else if (calibration()) {
      lifeOn();
      toast('现在和实物一样大', '重新校准', calibrate);
    } else calibrate();
  });
  new ResizeObserver(place).observe(stage);
}
