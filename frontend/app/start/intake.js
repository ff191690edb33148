// Picture intake: the one entry for a new picture (`upload`), the image
// chooser and dropping a file anywhere on the page.

import { $, toast } from '../ui.js';
import { work } from '../work.js';
import { shelve, useOptions } from '../store.js';
import { go, sections } from '../nav.js';
import { panel, runs, design, borrowGrid } from '../hub.js';
import { newId, original, standard221 } from '../../studio.js';

// A picture's label: its file name without the last extension, at most 32
// characters; "我的图纸" when nothing is left.
export function label(name) {
  const bare = String(name).replace(/\.[^.]*$/, '');
  return [...bare].slice(0, 32).join('') || '我的图纸';
}

const isDesign = (file) => file.type.endsWith('json') || /\.json$/i.test(file.name);

// Starts a work from a picture file converted `width` cells wide; a design
// file goes to the design-file reader instead.
export function upload(file, width = 52) {
  if (!file) return;
  if (isDesign(file)) {
    design.read(file);
    return;
  }
  const url = URL.createObjectURL(file);
  const picture = new Image();
  const refused = () => {
    URL.revokeObjectURL(url);
    toast('图片打不开，请换成 PNG 或 JPG');
  };
  picture.onload = () => {
    // A picture without a size (an SVG without one) cannot be sampled.
    if (!picture.naturalWidth || !picture.naturalHeight) refused();
    else take(file, picture, url, width);
  };
  picture.onerror = refused;
  picture.src = url;
}

// The decoded picture becomes the new work's source, once the work before
// has been filed.
function take(file, picture, url, width) {
  if (!shelve()) {
    URL.revokeObjectURL(url);
    return;
  }
  const thumb = $('thumb');
  if (thumb.src.startsWith('blob:')) URL.revokeObjectURL(thumb.src);
  // A stored picture still loading for the work before is dropped, and so
  // is a conversion of it still on its way.
  work.restoring++;
  runs.supersede();
  // Until a conversion succeeds (the picture may be too tall for the width)
  // the board shows the grid of the work before, which this work must not
  // keep as its own.
  borrowGrid();
  work.wid = newId();
  work.imageId = Date.now() + '-' + Math.random();
  // Not awaited: the conversion starts at once.
  original(work.imageId, file).catch(() => toast('原图没能存下，图纸可以继续做'));
  work.source = picture;
  work.src = label(file.name);
  work.area = [0, 0, 1, 1];
  // The note of an older-table work still shows: the new picture takes the
  // current table.
  const chosen = $('paletteNote').hidden ? $('palette').value : standard221;
  useOptions();
  panel.setMode(work.mode);
  $('palette').value = chosen;
  $('size').value = width;
  $('remove').checked = runs.plainBackdrop(picture);
  thumb.src = url;
  work.step = 'adjust';
  sections('size');
  panel.sourceChanged();
  go('adjust');
  runs.generate(true);
}

export function wireIntake() {
  const chooser = $('file');
  const choose = () => chooser.click();
  $('upload').addEventListener('click', choose);
  $('quick').addEventListener('click', choose);
  chooser.addEventListener('change', () => {
    const file = chooser.files[0];
    // Emptied at once, so that choosing the same file again counts.
    chooser.value = '';
    upload(file);
  });

  // Every drag is accepted, so that nothing dropped lands anywhere by the
  // browser's own handling (text on a text field); only files show the
  // overlay, and only files start a work.
  const body = document.body;
  const carriesFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    body.classList.toggle('dropping', carriesFiles(event));
  });
  document.addEventListener('dragleave', (event) => {
    // Nothing entered next: the pointer left the window.
    if (!event.relatedTarget) body.classList.remove('dropping');
  });
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    body.classList.remove('dropping');
    upload(event.dataTransfer?.files[0]);
  });
}
