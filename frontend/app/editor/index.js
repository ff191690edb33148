// The retouch view's editor: tools and brushes, the colour tray and picker,
// the fold hint, the whole-colour swap and the mirror; and the pointer input
// on the stage in every view that shows the board.

import { view } from '../nav.js';
import { lend, editor, tray } from '../hub.js';
import { wireTools, choose } from './tools.js';
import { wireTray, drawTray, updateInk } from './tray.js';
import { wireHint, renderHint } from './hint.js';
import { wireSwap, swap } from './swap.js';
import { wirePointer, stroke } from './pointer.js';

export function wireEditor() {
  lend(editor, { choose, swap, drawing: () => stroke });
  lend(tray, { drawTray, updateInk });
  view('retouch', { show: renderHint, render: renderHint });
  wireTools();
  wireTray();
  wireHint();
  wireSwap();
  wirePointer();
}
