// The card reader of the second build line (type 10).
#pragma once

#include <cstdint>

// Online state for the PC tool's device-state list: 1 online, 2 offline (0 until the
// driver is built).
uint8_t Get_KZR485_CARD_Online_Status(uint32_t rec);
