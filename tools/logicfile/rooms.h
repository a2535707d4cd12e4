// Rooms made by code, for figures and tests that need a file of a given shape.
#pragma once

#include "logicfile/logic_writer.h"

namespace kzlogic {

// The largest room the unit takes: 77 devices (10 on the BUS port, 20 on the POLL port, 32
// key panels of 8 keys on the ACTIVE port, 15 local), and the 960 actions of the table with
// 4 outputs each: every key has actions for press and release, some keys a multi-press
// group, a quarter of the outputs are delayed, some run another scene.
Writer largest_room();

} // namespace kzlogic
