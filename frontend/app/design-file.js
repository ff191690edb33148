// The design file: the current work written as JSON to carry to another
// device, and read back from "打开图纸" or from a JSON file chosen or dropped
// as a picture. A file comes from outside: whatever it holds, the reader
// either opens a work it has checked or changes nothing and says so.

import { $, toast, close } from './ui.js';
import { work } from './work.js';
import { snapshot, addKit, flush } from './store.js';
import { saveBlob } from './save.js';
import { lend, design, works } from './hub.js';
import { sheetOf, sheetKit, fromSheet, stateOf } from '../studio.js';

const refused = '这不是Vemra的图纸文件。照片请用「选择图片」';

// Saves the current work as a design file under the typed name; the work's
// own name does not change. Cancel and every failure alike leave the dialog
// open for another try.
export async function saveSheet(name) {
  // The save dialog may stay open a long while: the last edit is stored first.
  flush();
  const text = JSON.stringify(sheetOf(snapshot(), name, work.pal));
  let saved = false;
  try {
    saved = Boolean(await saveBlob(new Blob([text], { type: 'application/json' }), 'json', name));
  } catch {
    saved = false;
  }
  if (saved) {
    close();
    toast('图纸文件已保存');
  } else {
    toast('没有保存，请重试');
  }
  return saved;
}

// Opens the text of a design file as a new work at the view its state asks
// for. Never throws: every failure is the one message, with the current work
// as it was.
export function openSheet(text) {
  try {
    const d = JSON.parse(text);
    // The kit goes in before the check, which needs its palette; a kit that
    // cannot be stored stops here (the storage messages have been shown).
    const kit = sheetKit(d);
    if (kit && !addKit(...kit)) return;
    const record = fromSheet(d);
    if (!record) {
      toast(refused);
      return;
    }
    works.openWork(record, stateOf(record).to);
  } catch {
    toast(refused);
  }
}

// A chosen or dropped file: its text, as UTF-8, to `openSheet`.
export async function readSheet(file) {
  if (!file) return;
  let text;
  try {
    text = await file.text();
  } catch {
    toast(refused);
    return;
  }
  openSheet(text);
}

export function wireDesignFile() {
  lend(design, { read: readSheet, save: saveSheet });
  $('openFile').addEventListener('click', () => $('sheetFile').click());
  $('sheetFile').addEventListener('change', () => {
    const chooser = $('sheetFile');
    const file = chooser.files[0];
    // Emptied at once, so choosing the same file again counts.
    chooser.value = '';
    readSheet(file);
  });
}
