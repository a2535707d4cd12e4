// Zone control binding (type 59, Dev_NOR_ZoneControl; second build line).
#pragma once

#include <cstdint>

// Binds a zone-control frame (type 12: payload and its length) to the zone-control record.
void KZR_Nor_Dev_ZoneControl_Device_Binding(uint32_t rec, const uint8_t *payload, uint16_t len);
