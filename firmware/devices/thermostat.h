// Thermostats (type 7 on the POLL and ACTIVE ports).
#pragma once

#include <cstdint>

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_KZR485_TEMP_Online_Status(uint32_t rec);
