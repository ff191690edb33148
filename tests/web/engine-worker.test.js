import { test } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { Worker } from 'node:worker_threads';
import { engineSource, generatedInputs } from './engine-inputs.js';

const source = engineSource();
vm.runInThisContext(source);

// A worker global as a browser gives it: postMessage and onmessage, and no
// document. The engine file is the worker's whole program.
function engineWorker() {
  const shim = `
    const { parentPort, workerData } = require('node:worker_threads');
    globalThis.postMessage = (message, transfer) => parentPort.postMessage(message, transfer);
    parentPort.on('message', (data) => globalThis.onmessage({ data }));
    require('node:vm').runInThisContext(workerData);
  `;
  return new Worker(shim, { eval: true, workerData: source });
}

function replies(worker, count) {
  return new Promise((resolve, reject) => {
    const got = [];
    worker.on('message', (grid) => {
      got.push(grid);
      if (got.length === count) resolve(got);
    });
    worker.on('error', reject);
  });
}

const directInputs = () => generatedInputs(40, 3).filter((input) => {
  try {
    convert(input);
    return true;
  } catch {
    return false;
  }
});

test('the worker answers one grid per input, in order', async () => {
  const inputs = directInputs();
  const worker = engineWorker();
  try {
    const answered = replies(worker, inputs.length);
    for (const input of inputs) worker.postMessage(input);
    const grids = await answered;
    assert.equal(grids.length, inputs.length);
    grids.forEach((grid, k) => {
      assert.ok(grid instanceof Int16Array);
      assert.deepEqual(grid, convert(inputs[k]), `reply ${k}`);
    });
  } finally {
    await worker.terminate();
  }
});

test('an exception in the worker reaches the page as its error event', async () => {
  const worker = engineWorker();
  try {
    const failed = new Promise((resolve) => worker.on('error', resolve));
    worker.postMessage({ w: 3, h: 3, data: new Uint8Array(5), palette: [], allow: [], contrast: 0, bright: 0 });
    const error = await failed;
    assert.match(error.message, /data must hold 36 values, not 5/);
  } finally {
    await worker.terminate();
  }
});

test('in a page, the engine does not act as a worker', () => {
  assert.equal(globalThis.onmessage, undefined);
});
