#!/usr/bin/env bash
# Installs what is missing, builds the host board and runs every test; then prints the
# longest gap between watchdog feeds over the suite and the test it fell in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
gaps="$PWD/build/host/feed_gaps.log"
: >"$gaps"
KESTRINE_FEED_GAP_LOG="$gaps" ctest --preset host "$@"
sort -rn "$gaps" | awk 'NR == 1 { printf "longest watchdog feed gap over the suite: %s ms in %s\n", $1, $2 }'
