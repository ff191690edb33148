// The served engine in Chromium: the page-wide convert and the engine run
// as a real worker give the native build's grids.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch } from './browser.js';
import { convertEach, generatedInputs, nativeAnswers, nativeGrid, plainInput } from '../web/engine-inputs.js';

let web;
before(async () => {
  web = await launch();
});
after(() => web?.close());

test('convert in the page gives the native grids', async () => {
  const inputs = generatedInputs(60, 21);
  const { tab, errors } = await web.page();
  const got = await tab.evaluate(convertEach, inputs.map(plainInput));
  assert.deepEqual(got, nativeAnswers(inputs));
  assert.deepEqual(errors, []);
});

test('the engine as a worker answers every input in order, and its exceptions reach the page', async () => {
  const inputs = generatedInputs(30, 22).filter((input) => !nativeGrid(input).error);
  const { tab } = await web.page();
  const got = await tab.evaluate((list) => new Promise((resolve, reject) => {
    const worker = new Worker('engine');
    const grids = [];
    worker.onmessage = (event) => {
      grids.push(event.data instanceof Int16Array ? Array.from(event.data) : 'not an Int16Array');
      if (grids.length < list.length) return;
      worker.onerror = (error) => {
        error.preventDefault();
        resolve({ grids, error: error.message });
      };
      worker.postMessage({ w: 2, h: 2, data: [], palette: [], allow: [], contrast: 0, bright: 0 });
    };
    worker.onerror = (error) => reject(new Error(error.message));
    for (const input of list) worker.postMessage(input);
  }), inputs.map(plainInput));
  assert.deepEqual(got.grids, nativeAnswers(inputs).map((answer) => answer.grid));
  assert.match(got.error, /data must hold 16 values, not 0/);
});

test('a browser without WebAssembly SIMD runs the scalar build and gives the native grids', async () => {
  const inputs = generatedInputs(24, 25);
  const { tab, errors } = await web.page({ init: () => { WebAssembly.validate = () => false; } });
  const got = await tab.evaluate(convertEach, inputs.map(plainInput));
  assert.deepEqual(got, nativeAnswers(inputs));
  assert.deepEqual(errors, []);
});
