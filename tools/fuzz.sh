#!/usr/bin/env bash
# Builds the desktop host's libFuzzer targets (clang, address and undefined-
# behaviour sanitizers) and runs each for a bounded time: FUZZ_SECONDS
# (default 60) per target.
# Usage: tools/fuzz.sh [target...]   (default: every host/fuzz/*_fuzz.cpp)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
out=build/fuzz
mkdir -p "$out/obj"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -I host)

# The updater's sources each target reads.
declare -A sources=(
  [update]="text version json manifest archive"
  [delta]="text json archive statement delta"
)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for file in host/fuzz/*_fuzz.cpp; do targets+=("$(basename "$file" _fuzz.cpp)"); done
fi

# Every source once, in parallel.
needed=()
for target in "${targets[@]}"; do
  needed+=("host/fuzz/${target}_fuzz.cpp")
  for name in ${sources[$target]}; do needed+=("host/shell/update/$name.cpp"); done
done
printf '%s\n' "${needed[@]}" | sort -u |
  xargs -P "$(nproc)" -I{} sh -c 'clang++ "$@" -c {} -o '"$out"'/obj/$(basename {} .cpp).o' _ "${flags[@]}"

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
    delta)
      # A delta with a folder, a new, a kept and a changed file and a link;
      # a patch on its own.
      node --input-type=module - "$corpus" <<'JS'
import { deflateRawSync } from 'node:zlib';
import { createHash } from 'node:crypto';
import { writeFileSync } from 'node:fs';
const [corpus] = process.argv.slice(2);
const leb = (n) => { const out = []; do { const b = n & 0x7f; n = Math.floor(n / 128); out.push(n ? b | 0x80 : b); } while (n); return Buffer.from(out); };
const sha = (b) => createHash('sha256').update(b).digest('hex');
const control = deflateRawSync(Buffer.concat([leb(3), leb(2), leb(1)]));
const diff = deflateRawSync(Buffer.from([1, 2, 3]));
const patch = Buffer.concat([leb(1), leb(control.length), leb(diff.length), control, diff, deflateRawSync(Buffer.from('xy'))]);
const added = deflateRawSync(Buffer.from('new file'));
const entries = [
  { path: 'bin', dir: true },
  { path: 'bin/new', mode: 420, size: 8, sha256: sha('new file'), data: added.length },
  { path: 'bin/kept', mode: 493, size: 3, sha256: sha('old'), from: 'old' },
  { path: 'bin/changed', size: 5, sha256: sha('pmdxy'), from: 'old', data: patch.length },
  { path: 'bin/link', link: 'new' },
];
const contents = deflateRawSync(Buffer.from(JSON.stringify({ from: '1.3.5', version: '1.4.0', entries })));
writeFileSync(`${corpus}/delta`, Buffer.concat([Buffer.from([0]), Buffer.from('vusk delta 1\n'), leb(contents.length), contents, added, patch]));
writeFileSync(`${corpus}/patch`, Buffer.concat([Buffer.from([1, 0, 5, 0, 3]), Buffer.from('old'), patch]));
JS
      ;;
  esac
}

for target in "${targets[@]}"; do
  binary=$out/${target}_fuzz
  objects=("$out/obj/${target}_fuzz.o")
  for name in ${sources[$target]}; do objects+=("$out/obj/$name.o"); done
  clang++ -fsanitize=fuzzer,address,undefined -o "$binary" "${objects[@]}" -lz -lsodium
  corpus=$out/${target}_corpus
  mkdir -p "$corpus"
  [ -n "$(ls -A "$corpus")" ] || seeds "$target" "$corpus"
  echo "fuzzing $target for ${seconds}s"
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/${target}-" "$corpus" 2>"$out/${target}.log" || {
    tail -40 "$out/${target}.log"
    exit 1
  }
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$out/${target}.log" | tr -s ' \n' ' '
  echo
done
