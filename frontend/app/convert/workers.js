// The one owner of conversion workers: it starts, replaces and ends the
// worker converting the work's grid and the one making the previews. No
// other code creates or terminates an engine worker.

// The worker converting the work's grid, and the one making the previews.
export let worker = null;
export let scoutWorker = null;

// A worker on the served engine, or null when the page cannot start one.
function engineWorker() {
  try {
    return new Worker('engine');
  } catch {
    return null;
  }
}

// Ends `one`; what then runs in the slot that held `running`.
function ended(one, running) {
  one?.terminate();
  return one === running ? null : running;
}

// Ends a conversion worker (the running one when none is named).
export function endConversion(one = worker) {
  worker = ended(one, worker);
}

// Ends the running conversion worker and starts another; null when none starts.
export function conversionWorker() {
  endConversion();
  return (worker = engineWorker());
}

// Ends a preview worker (the running one when none is named).
export function endPreviews(one = scoutWorker) {
  scoutWorker = ended(one, scoutWorker);
}

// Ends the running preview worker and starts another; null when none starts.
export function previewWorker() {
  endPreviews();
  return (scoutWorker = engineWorker());
}
