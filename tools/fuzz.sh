#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for the given number of seconds (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
for f in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  echo "fuzz: $(basename "$f") for ${secs}s"
  corpus="build/fuzz/corpus/$(basename "$f")"
  mkdir -p "$corpus"
  "$f" -max_total_time="$secs" -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
done
