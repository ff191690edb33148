// The one owner of conversion workers: it starts, replaces and ends the
// worker converting the work's grid and the ones making the previews. No
// other code creates or terminates an engine worker.
//
// Each worker holds an engine of its own (16 MiB and more), so at rest only
// two stay alive: the conversion worker, which has replied and takes the
// next conversion (starting one costs several times a small conversion),
// and one spare for a conversion that comes while another still runs. A
// preview run's workers end with its last reply; so that the run does not
// wait for them to start, they are started as the conversion it follows is
// asked for. A worker still converting is ended when its request is
// superseded, so that it stops using the processor and its reply never
// comes.

// The worker converting the work's grid, and the preview run's workers.
export let worker = null;
export let scoutWorkers = null;

let spare = null; // started for the next conversion, nobody's yet
const ahead = []; // started for the next preview run, nobody's yet
const busy = new WeakSet(); // workers with a request and no reply yet
const failed = new WeakSet(); // workers that reported an error

// A worker on the served engine, or null when the page cannot start one.
function engineWorker() {
  try {
    const one = new Worker('engine');
    one.addEventListener('message', () => busy.delete(one));
    one.addEventListener('error', (event) => {
      failed.add(one);
      // A worker nobody holds yet has nobody to report its failure to; a
      // held worker's owner hears of it through its own error handler.
      if (one === spare || ahead.includes(one)) event.preventDefault();
    });
    return one;
  } catch {
    return null;
  }
}

// `one`, a worker started ahead, when it has not failed; otherwise a new
// one, or null when none starts.
function sound(one) {
  if (one && !failed.has(one)) return one;
  one?.terminate();
  return engineWorker();
}

// Ends a conversion worker (the running one when none is named).
export function endConversion(one = worker) {
  one?.terminate();
  if (one === worker) worker = null;
}

// The worker for the next conversion: the current one when it has replied,
// otherwise the spare takes its place and another spare starts; null when
// none starts.
export function conversionWorker() {
  if (worker && !busy.has(worker) && !failed.has(worker)) {
    busy.add(worker);
    return worker;
  }
  endConversion();
  worker = sound(spare);
  spare = null;
  if (!worker) return null;
  busy.add(worker);
  spare = engineWorker();
  return worker;
}

// Keeps n workers started for the preview run that will follow the
// conversion to come: more start, or the surplus ends.
export function warmPreviews(n) {
  for (const one of ahead.splice(n)) one.terminate();
  while (ahead.length < n) {
    const one = engineWorker();
    if (!one) return;
    ahead.push(one);
  }
}

// Ends the workers started for a preview run that will not come.
export function coolPreviews() {
  warmPreviews(0);
}

// Ends a preview run (the running one when none is named). Its workers
// end together: one ended while the others still convert slows them down.
export function endPreviews(run = scoutWorkers) {
  for (const one of run ?? []) one.terminate();
  if (run === scoutWorkers) scoutWorkers = null;
}

// Ends the running preview run and starts one of up to n workers, those
// started ahead first; the others started ahead end. Null when none starts.
export function previewWorkers(n) {
  endPreviews();
  const run = [];
  while (run.length < n) {
    const one = sound(ahead.shift());
    if (!one) break;
    run.push(one);
  }
  coolPreviews();
  return (scoutWorkers = run.length ? run : null);
}
