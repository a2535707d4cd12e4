// Relay outputs (type 1, Dev_Host_HVout): relay channels of a bus relay module or of the bus
// I/O module. Private data NOR_HVOUT_INFO, 150 bytes.
#pragma once

#include <cstdint>

#define NOR_HVOUT_INFO_LEN 150u
// DevN7IOAddr (u32): the bus I/O module's record for a relay view of protocol 1 at address 0.
#define NOR_HVOUT_DevN7IOAddr_OFFSET 146u
