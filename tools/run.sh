#!/usr/bin/env bash
# Builds the host board program and runs the unit; its memories are kept in ./state.
# Extra arguments go to the program (see: build/host/kestrine --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target kestrine
exec build/host/kestrine --state state "$@"
