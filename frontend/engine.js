// The pattern engine. A plain script: the page loads it so that `lab` and
// `convert` are page-wide; a worker runs the same file as its program.
// The wasm module travels inside this file and compiles synchronously.
'use strict';

const engineModule = new WebAssembly.Module(
  Uint8Array.from(atob('__ENGINE_WASM__'), (c) => c.charCodeAt(0)),
);

// The engine asks nothing of WASI at run time; libc's few imports get stubs.
const engineImports = {};
for (const { module, name } of WebAssembly.Module.imports(engineModule)) {
  (engineImports[module] ??= {})[name] = () => 0;
}
const engineWasm = new WebAssembly.Instance(engineModule, engineImports).exports;
engineWasm._initialize?.();

function lab(r, g, b) {
  const at = engineWasm.lab(r, g, b) / 8;
  const view = new Float64Array(engineWasm.memory.buffer);
  return [view[at], view[at + 1], view[at + 2]];
}
