#!/usr/bin/env bash
# Builds engine.wasm from the engine's sources with clang's wasm32-wasi target
# (Debian's wasi-libc and libc++): no Emscripten, no WASI runtime at run time.
# Usage: tools/build-wasm.sh <out.wasm>
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/engine.wasm}
mkdir -p "$(dirname "$out")"
exec clang++ --target=wasm32-wasi -std=c++20 -O2 -msimd128 \
  -ffp-contract=off -fno-fast-math -fno-exceptions -fno-rtti \
  -mexec-model=reactor -Wl,--no-entry -Wl,--strip-all \
  -Wl,-z,stack-size=1048576 -Wl,--initial-memory=16777216 \
  -Wl,--max-memory=2147483648 \
  -Iengine/include -Iengine/src \
  engine/src/*.cpp engine/wasm/*.cpp -o "$out"
