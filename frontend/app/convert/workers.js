// The one owner of conversion workers: it starts, replaces and ends the
// worker converting the work's grid and the ones making the previews. No
// other code creates or terminates an engine worker.
//
// A worker takes some 40 ms to start and compile the engine, several times
// a small conversion, so workers that have replied are kept and given the
// next request, and one spare is started ahead. A worker still converting
// is ended when its request is superseded, so that it stops using the
// processor and its reply never comes.

// The worker converting the work's grid, and the preview run's workers.
export let worker = null;
export let scoutWorkers = null;

const busy = new WeakSet(); // workers with a request and no reply yet
const failed = new WeakSet(); // workers that reported an error
const spares = []; // started workers that nobody holds
const kept = 7; // spares kept at most: a preview run's six and one ahead

// A worker on the served engine, or null when the page cannot start one.
function engineWorker() {
  try {
    const one = new Worker('engine');
    one.addEventListener('message', () => busy.delete(one));
    one.addEventListener('error', (event) => {
      failed.add(one);
      // A spare's failure is nobody's to report; a held worker's owner
      // hears of it through its own error handler.
      if (spares.includes(one)) event.preventDefault();
    });
    return one;
  } catch {
    return null;
  }
}

// A worker for a new request: a spare when there is one. A conversion
// (`ahead`) leaves a spare started for the next one, should it come while
// this one still converts.
function take(ahead) {
  let one = spares.pop();
  while (one && failed.has(one)) {
    one.terminate();
    one = spares.pop();
  }
  one ??= engineWorker();
  if (one) busy.add(one);
  if (one && ahead && !spares.length) {
    const spare = engineWorker();
    if (spare) spares.push(spare);
  }
  return one;
}

// Ends `one` when it is converting or failed; a worker that has replied
// goes back to the spares instead.
function release(one) {
  if (busy.has(one) || failed.has(one) || spares.length >= kept) one.terminate();
  else spares.push(one);
}

// Ends a conversion worker (the running one when none is named).
export function endConversion(one = worker) {
  one?.terminate();
  if (one === worker) worker = null;
}

// The worker for the next conversion: the current one when it has replied,
// otherwise it ends and another takes its place; null when none starts.
export function conversionWorker() {
  if (worker && !busy.has(worker) && !failed.has(worker)) {
    busy.add(worker);
    return worker;
  }
  endConversion();
  return (worker = take(true));
}

// Posts a request to a worker of a preview run.
export function ask(one, input) {
  busy.add(one);
  one.postMessage(input);
}

// Ends a preview run (the running one when none is named): workers that
// have replied go back to the spares.
export function endPreviews(run = scoutWorkers) {
  for (const one of run ?? []) release(one);
  if (run === scoutWorkers) scoutWorkers = null;
}

// Ends the running preview run and starts one of up to n workers; null when
// none starts.
export function previewWorkers(n) {
  endPreviews();
  const run = [];
  for (let k = 0; k < n; k++) {
    const one = take(false);
    if (!one) break;
    run.push(one);
  }
  return (scoutWorkers = run.length ? run : null);
}
