// Colour temperature (type 52, DEV_Virtual_ColorTemp, local list).
#pragma once

#include <cstdint>

// Binds the logic file's colour-temperature map (frame type 10: payload and its length) to
// the colour-temperature device's record.
void Dev_ColorTemp_LoopBound(uint32_t rec, const uint8_t *payload, uint16_t len);
