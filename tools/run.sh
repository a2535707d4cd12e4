#!/usr/bin/env bash
# Builds the host board programs and runs the unit; its memories are kept in ./state.
#
# By default a demo room: the bus I/O room of tools/examples/io_room.toml, built into a
# logic file, the unit with its PC link on a socket (state/pc.sock), a simulated key panel
# on the ACTIVE line whose keys are pressed from this terminal (a digit a key, q ends), and
# the simulated bus I/O module (BUS line) and H3 relay module (POLL line). Every frame on
# the panel's line is printed, both ways, with its time and what it says; the BUS and POLL
# lines go to state/bus.log and state/poll.log the same way. The unit's own output goes to
# state/kestrine.log.
#
# --panel-room runs the key-panel room of tools/examples/panel_room.toml instead, with its
# panel alone. --bare runs the unit alone, as it is (its PC link and debug text on this
# terminal).
# Extra arguments go to the program (see: build/host/kestrine --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake --preset host >/dev/null
if [ "${1:-}" = "--bare" ]; then
  shift
  cmake --build --preset host --target kestrine
  exec build/host/kestrine --state state "$@"
fi
cmake --build --preset host --target kestrine kestrine-sim-bus kzlogic >/dev/null
mkdir -p state
if [ "${1:-}" = "--panel-room" ]; then
  shift
  build/host/tools/kzlogic tools/examples/panel_room.toml -o state/panel_room.logic
  rm -f state/pc.sock state/active.sock
  build/host/kestrine --state state --logic state/panel_room.logic --uart1 unix:state/pc.sock \
    --uart2 unix:state/active.sock --pace real "$@" >state/kestrine.log 2>&1 &
  unit=$!
  trap 'kill "$unit" 2>/dev/null || true; wait "$unit" 2>/dev/null || true' EXIT
  echo "Key panel at address 5 on the ACTIVE line: keys 1-6 (1 reading light, 2 walk lights in turn,"
  echo "3 door light for two seconds, 4 sleep, 5 all on, 6 all off); q ends."
  build/host/tools/kestrine-sim-bus --line state/active.sock --baud 9600 --keys --device keypanel:5
  exit 0
fi
build/host/tools/kzlogic tools/examples/io_room.toml -o state/io_room.logic
rm -f state/pc.sock state/active.sock state/bus.sock state/poll.sock
build/host/kestrine --state state --logic state/io_room.logic --uart1 unix:state/pc.sock \
  --uart2 unix:state/active.sock --uart3 unix:state/bus.sock --uart0 unix:state/poll.sock \
  --pace real "$@" >state/kestrine.log 2>&1 &
unit=$!
build/host/tools/kestrine-sim-bus --line state/bus.sock --baud 115200 --device bus-io:1 >state/bus.log 2>&1 &
bus=$!
build/host/tools/kestrine-sim-bus --line state/poll.sock --baud 9600 --device h3-relay:6:4 >state/poll.log 2>&1 &
poll=$!
trap 'kill "$unit" "$bus" "$poll" 2>/dev/null || true; wait "$unit" "$bus" "$poll" 2>/dev/null || true' EXIT
echo "Key panel at address 5 on the ACTIVE line: keys 1-3 (1 ceiling and corridor lights, 2 do not"
echo "disturb, 3 bath light while do not disturb is on); q ends."
echo "The bus I/O module's line: tail -f state/bus.log; the H3 relay module's: tail -f state/poll.log."
build/host/tools/kestrine-sim-bus --line state/active.sock --baud 9600 --keys --device keypanel:5
