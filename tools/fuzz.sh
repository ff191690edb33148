#!/usr/bin/env bash
# Builds the desktop host's libFuzzer targets (clang, address sanitizer) and
# runs each for a bounded time: FUZZ_SECONDS (default 60) per target.
# Usage: tools/fuzz.sh [target...]   (default: every host/fuzz/*_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
out=build/fuzz
mkdir -p "$out"

update=(host/shell/update/text.cpp host/shell/update/version.cpp host/shell/update/json.cpp host/shell/update/manifest.cpp
        host/shell/update/archive.cpp)
# Every target needs these; each target's own sources follow its name.
declare -A sources=(
  [update]="${update[*]}"
)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in host/fuzz/*_fuzz.cpp; do targets+=("$(basename "$file" _fuzz.cpp)"); done
fi

seeds() {  # a few valid inputs to start from
  local target=$1 corpus=$2
  case $target in
    update)
      printf '\0{"version":"1.4.0","url":"https://u/a","size":3,"deltas":[{"from":"1.3.5"}]}' >"$corpus/manifest"
      local tree
      tree=$(mktemp -d)
      mkdir -p "$tree/bin" && echo program >"$tree/bin/vemra" && ln -s vemra "$tree/bin/link"
      { printf '\1'; tar -C "$tree" -cf - bin; } >"$corpus/tar"
      { printf '\2'; tar -C "$tree" -czf - bin; } >"$corpus/tar.gz"
      rm -rf "$tree"
      ;;
  esac
}

for target in "${targets[@]}"; do
  binary=$out/${target}_fuzz
  # shellcheck disable=SC2086
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I host -o "$binary" "host/fuzz/${target}_fuzz.cpp" ${sources[$target]} -lz -lsodium
  corpus=$out/${target}_corpus
  mkdir -p "$corpus"
  [ -n "$(ls -A "$corpus")" ] || seeds "$target" "$corpus"
  echo "fuzzing $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/${target}-" "$corpus" 2>"$out/${target}.log" || {
    tail -40 "$out/${target}.log"
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$out/${target}.log" | tr '\n' ' '
  echo
done
