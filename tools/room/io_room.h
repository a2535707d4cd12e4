// The bus I/O room (tools/examples/io_room.toml) run as a whole unit on the host board: the
// logic file built from the description, and in each boot the simulated key panel on the
// ACTIVE line, the bus I/O module on the BUS line and the H3 relay module on the POLL line,
// with key presses, door-contact changes and a channel switched by hand at chosen times. The
// whole-room test and the bench figures run it; the unit's frames are read from the line
// logs (room::unit_frames).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "logicfile/logic_writer.h"
#include "room/panel_room.h"
#include "sim_io_devices.h"

namespace room {

constexpr uint8_t IO_PANEL_ADDR = 5;
constexpr uint8_t IO_H3_ADDR = 6;
constexpr uint8_t IO_H3_CHANNELS = 4;
constexpr uint32_t IO_H3_BAUD = 9600;
constexpr uint8_t IO_MODULE_RELAY = 2;   // key 1's relay of the bus I/O module (from 0)
constexpr uint8_t IO_H3_KEY1_CHANNEL = 0;
constexpr uint8_t IO_H3_KEY3_CHANNEL = 1;

// The room's logic file; empty with the reason in *err when the description cannot be read.
kzlogic::Bytes io_room_file(std::string *err);

struct IoScenario {
    sim::BusIoSim::Generation gen = sim::BusIoSim::NXIO;
    std::vector<Press> presses;                      // key presses on the panel
    std::vector<std::pair<uint64_t, uint8_t>> door;  // (time, level code) of the module's input 0
    // After the first set frame that switches key 3's channel on, this H3 channel is switched
    // on by hand at the module (-1: never).
    int hand_channel = -1;
};
// hb_run_unit set-up (arg: an IoScenario that lives until the run ends).
void io_room_setup(void *scenario);

// The unit's frames on a line as bus frames: the well-formed short-layout frames only.
std::vector<Sent> bus_frames(int uart);

} // namespace room
