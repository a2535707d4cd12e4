// The rotary knob panel driver (type 37 on the ACTIVE port).
#pragma once

#include <cstdint>

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_Rotary_Switch_Online_Status(uint32_t rec);
