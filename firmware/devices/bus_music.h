// The bus music module and the RS-485 music devices (type 21).
#pragma once

#include <cstdint>

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_BUS_N7MUSIC_Online_Status(uint32_t rec);
