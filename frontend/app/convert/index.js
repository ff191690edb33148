// Conversion: source sampling, the conversion runs and the adjust view's
// previews, with the one owner of their workers.

import { lend, runs } from '../hub.js';
import { schedule, generate, supersede, stop, job } from './runs.js';
import { scout } from './previews.js';
import { dropAverage, target, convertInput, plainBackdrop, means } from './sampling.js';
import { scoutWorkers } from './workers.js';

export { generate, stop, scout, target, convertInput, plainBackdrop, means, job, scoutWorkers };

export function wireConvert() {
  lend(runs, { schedule, generate, scout, supersede, dropAverage, plainBackdrop });
}
