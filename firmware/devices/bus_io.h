// The bus I/O module (record type 0xF1 on the BUS port).
#pragma once

#include <cstdint>

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_BUS_N7IO_Online_Status(uint32_t rec);
