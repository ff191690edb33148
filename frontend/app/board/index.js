// The board view: the one canvas that adjust, retouch and make share.

import { everyView } from '../nav.js';
import { lend, board } from '../hub.js';
import { grid, paint, paintBoardAhead, drawCell } from './paint.js';
import { place, resetView, scale, wireView } from './view.js';

export { resetView };

export function wireBoard() {
  lend(board, { resetView, place, scale, paint, paintAhead: paintBoardAhead, drawCell, grid });
  // Every view shown starts fitted.
  everyView(resetView);
  wireView();
}
