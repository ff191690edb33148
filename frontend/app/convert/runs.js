// Conversion runs: one conversion of the current picture with the present
// controls, on a worker when one can start and on the interface thread
// otherwise, installed as the work's grid when it is still the latest.

import { $, toast, fits } from '../ui.js';
import { work } from '../work.js';
import { touched, settings } from '../store.js';
import { opened, opening } from '../nav.js';
import { board, panel, editor, tray, refresh } from '../hub.js';
import { frame } from '../history.js';
import { target, convertInput } from './sampling.js';
import { conversionWorker, endConversion, warmPreviews, coolPreviews } from './workers.js';
import { scout, answerPreviews, forgetPreviews, previewed, wanted } from './previews.js';
import { keep } from '../../studio.js';

let pending; // timer of the scheduled re-conversion
export let job = 0; // conversion sequence number: only the latest request's grid is installed

// Converts `wait` ms from now, in place of a conversion already scheduled.
// The previews after it start their workers now: a slider's wait is time
// enough for them to start.
export function schedule(wait) {
  clearTimeout(pending);
  pending = setTimeout(generate, wait);
  const goal = work.source ? target() : { reason: 'none' };
  warmPreviews(goal.reason ? 0 : wanted(goal.W, goal.H));
}

// The scheduled conversion is dropped, and so is any result on its way,
// and with it the preview run that would have followed.
export function supersede() {
  clearTimeout(pending);
  pending = undefined;
  job++;
  coolPreviews();
}

// As `supersede`, and the running conversion worker ends: another work comes.
export function stop() {
  supersede();
  endConversion();
}

// Reports an error of the interface-thread conversion the way an uncaught
// one would be, without stopping the caller.
function unshown(error) {
  if (typeof reportError === 'function') reportError(error);
  else setTimeout(() => { throw error; });
}

// True when a conversion was started, false when it was refused.
export function generate(fresh = false) {
  clearTimeout(pending);
  pending = undefined;
  // Refused: no previews follow it either.
  const refused = () => {
    coolPreviews();
    return false;
  };
  if (!work.source) return refused();
  if (!fits('maxColors', 'size')) return refused();
  const goal = target();
  if (goal.reason === 'allow') toast('没有匹配的色号，请检查「只用这些色号」');
  if (goal.reason === 'tall') toast('图片太高了，请减小宽度或裁剪');
  // An empty width never passes the field's own check.
  if (goal.reason) return refused();
  const { W, H, palette: chosen, allow } = goal;
  // The first grid of a new picture or of the sample comes fresh, whichever
  // control asked for it.
  const request = { W, H, pal: chosen, allow, key: $('palette').value, fresh: fresh || work.borrowed };
  const input = convertInput(W, H, chosen, allow, $('method').value);
  request.input = input;
  request.number = ++job;
  request.mode = work.mode;
  request.settings = settings();

  const onThread = () => {
    let grid;
    try {
      grid = convert(input);
    } catch (error) {
      // Nothing is installed, but the page must not stay without its view.
      if (request.number === job) {
        coolPreviews();
        if (work.page === 'home' && !opened) opening();
      }
      unshown(error);
      return;
    }
    install(request, grid);
  };
  const started = conversionWorker();
  if (!started) {
    coolPreviews();
    onThread();
    return true;
  }
  started.onmessage = (event) => install(request, event.data);
  started.onerror = started.onmessageerror = (event) => {
    event.preventDefault();
    endConversion(started);
    // Converted even when no longer the latest: installing drops it then.
    onThread();
  };
  started.postMessage(input);
  // The previews that follow it find their workers started.
  warmPreviews(wanted(W, H));
  return true;
}

// Makes a conversion's grid the current work's, unless a newer request, an
// undo or redo, or another work came first.
function install(request, grid) {
  if (request.number !== job) return;
  if (request.fresh) {
    work.undo = [];
    work.redo = [];
  } else if (work.dirty || touched()) {
    // Taken now, not at the request: hand edits made while the conversion
    // ran belong to the state this step brings back.
    const kept = frame();
    const { applied } = work;
    if (applied) Object.assign(kept, { options: applied.options, area: applied.area, size: applied.size });
    keep(work.undo, work.redo, kept);
    toast('按新设置重做了，手改和进度没有带过来', '找回', () => $('undo').click());
  }
  const borrowed = work.borrowed;
  work.borrowed = false;
  work.zoneDone = {};
  work.finished = new Set();
  work.at = 0;
  work.hue = -1;
  const resized = request.W !== work.w || request.H !== work.h;
  work.w = request.W;
  work.h = request.H;
  work.brand = request.key;
  work.pal = request.pal;
  work.cells = grid;
  work.craft = request.mode;
  work.applied = request.settings;
  work.dirty = false;
  if (request.fresh) {
    work.name = work.src || '草莓兔兔';
    editor.choose('Pencil');
  }
  if (resized || request.fresh) board.resetView();
  work.ink = 0;
  refresh();
  work.ink = work.counts.length ? work.counts[0][0] : request.allow[0];
  tray.drawTray();
  tray.updateInk();
  panel.labels();
  // The compare picture now lies over its own grid.
  if (borrowed) panel.drawRaw();
  if (work.page === 'home' && !opened) opening();
  if (work.page !== 'adjust') return coolPreviews();
  forgetPreviews();
  if (work.w * work.h > previewed) return coolPreviews();
  const shown = answerPreviews(request.input, grid);
  afterFrame(() => {
    // A newer request's previews take the workers started ahead.
    if (request.number !== job) return;
    if (work.page === 'adjust') scout(shown);
    else coolPreviews();
  });
}

// The previews start once the frame that shows the new board is out: built
// and posted before it, they delay it, and their replies would only wait
// behind it. A hidden page draws no frames.
function afterFrame(then) {
  if (document.visibilityState === 'hidden') then();
  else requestAnimationFrame(() => setTimeout(then, 0));
}
