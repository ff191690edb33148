// The layout of one raster sheet, in sheet units (a cell is `s` units wide),
// chosen under the pixel budget of the device class. Pure: node tests it.

// Pixel budget and longest side of the saved file's canvas per device class.
const budgets = {
  ordinary: { pixels: 21000000, side: 6144 },
  mobile: { pixels: 10000000, side: 4096 },
  low: { pixels: 6000000, side: 3072 },
};

// Largest and smallest cell size tried, in units.
const largest = 78;
const smallest = 6;

// The bead list goes under grid sheets only, and only when counts are wanted.
export const listed = (job) => !job.effect && job.stats !== false;

// The layout at cell size s (before scaling).
function layoutAt(job, s) {
  const width = Math.max(1380, (job.w + 2) * s + 100);
  const cols = Math.max(4, Math.floor((width - 80) / 280));
  const top = (job.note ? 180 : 140) + s;
  const bottom = top + job.h * s + s + 36;
  const height = bottom + (listed(job) ? 96 + Math.ceil(job.counts.length / cols) * 58 : 0);
  return { width, height, cols, top, bottom, s };
}

// SheetPlan: the largest cell size whose whole sheet fits the budget
// unscaled; when none down to 6 does, the one whose scaled-down cells come
// out largest in pixels (a tie keeps the larger s). fullScale: pixels per unit
// in the saved file; px: a cell's side in the file's pixels.
export function sheetPlan(job, mobile, lowMemory = false) {
  const { pixels, side } = lowMemory ? budgets.low : mobile ? budgets.mobile : budgets.ordinary;
  let kept;
  for (let s = largest; s >= smallest; s--) {
    const plan = layoutAt(job, s);
    const fullScale = Math.min(1, Math.sqrt(pixels / (plan.width * plan.height)), side / Math.max(plan.width, plan.height));
    const px = s * fullScale;
    if (fullScale === 1 || !kept || px > kept.px) kept = { ...plan, fullScale, px };
    if (fullScale === 1) break;
  }
  return kept;
}

// Device class from what the browser reports (`navigator`).
export function deviceClass({ userAgent = '', maxTouchPoints = 0, deviceMemory } = {}) {
  return {
    mobile: /android|mobile|ipad|iphone/i.test(userAgent) || maxTouchPoints > 1,
    lowMemory: typeof deviceMemory === 'number' && deviceMemory <= 2,
  };
}

// Units to canvas pixels for the preview: never more than 1250000 pixels or
// 1500 a side, never more than the file.
export function previewScale({ width, height, fullScale }) {
  return Math.min(fullScale, Math.sqrt(1250000 / (width * height)), 1500 / Math.max(width, height));
}
