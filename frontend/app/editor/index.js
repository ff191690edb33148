// The retouch view's editor: tools and brushes, the colour tray and picker
// and the mirror; and the pointer input on the stage in every view that
// shows the board.

import { lend, editor, tray } from '../hub.js';
import { wireTools, choose } from './tools.js';
import { wireTray, drawTray, updateInk } from './tray.js';
import { wirePointer } from './pointer.js';

export function wireEditor() {
  lend(editor, { choose });
  lend(tray, { drawTray, updateInk });
  wireTools();
  wireTray();
  wirePointer();
}
