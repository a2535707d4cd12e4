#!/usr/bin/env bash
# Figures of the firmware on the host board, one `name value unit` line each. Modelled
# numbers in virtual time: they do not depend on the machine that runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host >/dev/null
build/host/tools/kz_bench

# longest_feed_gap: the longest gap between watchdog feeds in any test of the suite (tests
# that drive the unit into a watchdog reset on purpose left out).
gaps="$PWD/build/host/bench_feed_gaps.log"
: >"$gaps"
KESTRINE_FEED_GAP_LOG="$gaps" ctest --preset host >/dev/null
sort -rn "$gaps" | awk 'NR == 1 { v = $1 } END { printf "longest_feed_gap %s ms\n", (v == "" ? 0 : v) }'
