#!/usr/bin/env bash
# Figures of the firmware on the host board, one `name value unit` line each. Builds what it
# needs. Modelled numbers in virtual time do not depend on the machine that runs them;
# sim_speed and the test suite's run do.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host >/dev/null

# md5_ram_per_kb (us of charged CPU time per KB already in RAM) and idle_pass (us of virtual
# time for one main-loop pass with nothing to do), on an in-process board.
build/host/tools/kz_bench_figures

# The bus ports: one main-loop pass of the port tasks with full lists.
build/host/tools/kz_bench
build/host/tools/kz_bench_net
# One 5 ms pass of the local list with the service device and the bus I/O module's views.
build/host/tools/kz_bench_io
# The start of the room logic with the largest logic file (tools/logicfile/rooms.cpp).
build/host/tools/kz_bench_logic
# The key-panel room as a whole unit: key press to the first output frame on the wire
# against its pacing limit, and the longest watchdog-feed gap of that run.
build/host/tools/kz_bench_room
# The bus I/O room as a whole unit: key 1 to the relay frames on the BUS and POLL lines.
build/host/tools/kz_bench_io_room

# sim_speed: virtual seconds per wall second of an idle unit running 60 s, its output going
# nowhere (the fast pace); the best of three runs.
pace=()
if build/host/kestrine --help | grep -q -- '--pace'; then pace=(--pace fast); fi
best=
for _ in 1 2 3; do
  t0=$(date +%s%N)
  build/host/kestrine --run-for 60 "${pace[@]}" >/dev/null </dev/null
  t1=$(date +%s%N)
  ms=$(((t1 - t0) / 1000000))
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
awk -v ms="$best" 'BEGIN { printf "sim_speed %.0f x\n", 60000 / (ms > 0 ? ms : 1) }'

# longest_feed_gap: the longest gap between watchdog feeds in any test of the suite (tests
# that drive the unit into a watchdog reset on purpose left out).
gaps="$PWD/build/host/bench_feed_gaps.log"
: >"$gaps"
KESTRINE_FEED_GAP_LOG="$gaps" ctest --preset host >/dev/null
sort -rn "$gaps" | awk 'NR == 1 { v = $1 } END { printf "longest_feed_gap %s ms\n", (v == "" ? 0 : v) }'
