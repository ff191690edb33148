#!/usr/bin/env bash
# The engine's differential fuzz run: builds the native grid tool with clang
# under AddressSanitizer and UndefinedBehaviorSanitizer, then feeds it and
# the served wasm engine random and hostile inputs for ENGINE_FUZZ_SECONDS
# (default 600) and compares their grids (engine/fuzz/convert.mjs).
# ENGINE_FUZZ_SEED repeats a run. Needs build/www (make www).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ENGINE_FUZZ_SECONDS:-600}
out=build/fuzz/engine
tool=$out/vemra_grid
[ -f build/www/engine ] || { echo "tools/fuzz-engine.sh: build/www/engine missing (make www)" >&2; exit 1; }
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
  -ffp-contract=off -fno-fast-math -Iengine/include -Iengine/src)

# Rebuilt when any of its sources is newer, each source in parallel.
sources=(engine/src/*.cpp engine/tools/grid.cpp)
if [ ! -x "$tool" ] || [ -n "$(find engine/src engine/include engine/tools -newer "$tool" -print -quit)" ]; then
  printf '%s\n' "${sources[@]}" |
    xargs -P "$(nproc)" -I{} sh -c 'clang++ "$@" -c {} -o '"$out"'/$(basename {} .cpp).o' _ "${flags[@]}"
  clang++ -fsanitize=address,undefined -o "$tool" "$out"/*.o
fi
exec node engine/fuzz/convert.mjs "$tool" "$seconds" ${ENGINE_FUZZ_SEED:+"$ENGINE_FUZZ_SEED"}
