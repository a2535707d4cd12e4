// Serial-net traffic to the PC tool: bytes seen on a bus port while it is monitored or
// passed through.
#pragma once

#include <cstdint>

// A copy of a frame the unit sends on a bus port in monitor mode (port code 1 POLL,
// 2 ACTIVE, 3 BUS; the port's current rate).
void Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len);
