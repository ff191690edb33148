#!/usr/bin/env bash
# Builds engine.wasm from the engine's sources with clang's wasm32-wasi target
# (Debian's wasi-libc and libc++): no Emscripten, no WASI runtime at run time.
# With `scalar`, the same engine without WebAssembly SIMD, for browsers that
# lack it; both give the same grids (no fast-math, no contraction).
# Usage: tools/build-wasm.sh <out.wasm> [scalar]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/engine.wasm}
simd=(-msimd128)
[ "${2:-}" = scalar ] && simd=()
mkdir -p "$(dirname "$out")"
exec clang++ --target=wasm32-wasi -std=c++20 -O2 "${simd[@]}" \
  -ffp-contract=off -fno-fast-math -fno-exceptions -fno-rtti \
  -mexec-model=reactor -Wl,--no-entry -Wl,--strip-all \
  -Wl,-z,stack-size=1048576 -Wl,--initial-memory=16777216 \
  -Wl,--max-memory=2147483648 \
  -Iengine/include -Iengine/src \
  engine/src/*.cpp engine/wasm/*.cpp -o "$out"
