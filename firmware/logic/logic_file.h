// The logic file in the SPI flash: the room's configuration.
#pragma once

#include <cstdint>

// Copies one project field (select 0..8) into dest: 0 when copied, 1 otherwise.
uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *dest);
