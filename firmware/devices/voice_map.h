// The voice map: entries that turn the voice device's commands into device controls.
#pragma once

#include <cstdint>

// Builds one entry from a VoiceMap payload (six bytes, the loop already from 0) and stores
// it: its SPI SRAM address, or 0.
uint32_t Voice_Map_Dev_Add(const uint8_t *payload);
