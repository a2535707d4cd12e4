#!/usr/bin/env bash
# Figures of the firmware on the host board, one `name value unit` line each. Modelled
# numbers in virtual time: they do not depend on the machine that runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset host >/dev/null
cmake --build --preset host --target kz_bench >/dev/null
build/host/tools/kz_bench
