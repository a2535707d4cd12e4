#!/usr/bin/env bash
# Installs what is missing, builds the host board and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset host >/dev/null
cmake --build --preset host
ctest --preset host
