// The export module: the raster sheet for the preview and the PNG file, and
// the file maker for PNG and PDF.
export { sheet, sheetSteps } from './sheet.js';
export { sheetPlan } from './plan.js';
export { output } from './pdf.js';
