// The retouch view's editor: so far the pen on the stage, with panning and
// two-finger zoom in every view that shows the board.

import { wirePointer } from './pointer.js';

export function wireEditor() {
  wirePointer();
}
