// The board canvas's geometry: pixels per cell, where the plane lies in the
// stage, and the zoom button's text. Computed without touching the page, so
// node can check it.

// Canvas pixels per cell: the bitmap stays within about 3800 px on its longer
// side for the whole grid and 2600 px for one board (canvas size limits of the
// web engines), and never above 54 (48 for a board) per cell.
export function density(gw, gh, board = false) {
  const longer = Math.max(gw, gh);
  return board ? Math.min(48, Math.floor(2600 / longer)) : Math.min(54, Math.floor(3800 / longer));
}

// Where the plane lies in the stage. inset is [top, right, bottom, left];
// life is the CSS px per cell at life size, or 0 when life size is off. The pan
// is clamped so that the centre of the free area always lies on the grid.
export function layout(stageW, stageH, inset, gw, gh, zoom, life, panX, panY) {
  const [top, right, bottom, left] = inset;
  const cw = stageW - left - right;
  const ch = stageH - top - bottom;
  const fit = Math.max(0.1, Math.min(cw / gw, ch / gh));
  const unit = life ? life : fit * zoom;
  const width = gw * unit;
  const height = gh * unit;
  const x = Math.min(width / 2, Math.max(-width / 2, panX));
  const y = Math.min(height / 2, Math.max(-height / 2, panY));
  return {
    unit,
    panX: x,
    panY: y,
    width,
    height,
    left: left + (cw - width) / 2 + x,
    top: top + (ch - height) / 2 + y,
  };
}

// Text of the zoom button.
export function zoomLabel(life, zoom) {
  if (life) return '实寸';
  if (zoom === 1) return '适合窗口';
  return Math.round(zoom * 100) + '%';
}
