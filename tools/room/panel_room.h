// The key-panel room (tools/examples/panel_room.toml) run as a whole unit on the host
// board: the logic file built from the description, a simulated key panel on the ACTIVE
// line that acknowledges indicator frames (until a chosen time) and presses keys at chosen
// times, and the reading of what the unit sent on the line. The whole-unit room test and
// the bench figures run it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logicfile/logic_writer.h"

namespace room {

constexpr uint8_t PANEL_ADDR = 5;
constexpr uint32_t PANEL_BAUD = 9600;

// The room's logic file; empty with the reason in *err when the description cannot be read.
kzlogic::Bytes panel_room_file(std::string *err);

struct Press {
    uint64_t t_ns; // when the key frame starts on the line
    uint8_t key;   // from 0
};
struct Scenario {
    std::vector<Press> presses;
    uint64_t ack_until_ns = ~0ull; // the panel acknowledges indicator frames ending before this
};
// hb_run_unit set-up (arg: a Scenario that lives until the run ends): the panel on UART2.
void panel_room_setup(void *scenario);

// The key frame the panel sends for a press (3 key bytes: 6 bytes on the line).
std::vector<uint8_t> key_frame(uint8_t key);

// A frame the unit sent, from the line log: its bytes, the start of its first byte and
// the end of its last.
struct Sent {
    uint64_t start_ns, end_ns;
    std::vector<uint8_t> bytes;
};
std::vector<Sent> unit_frames(int uart);

} // namespace room
