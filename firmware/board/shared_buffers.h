// Scratch buffers shared between modules. Each is used by one caller at a time and never
// held across a call into another user: every use is a BUFF_TAKE / BUFF_GIVE pair
// (chip.h), so the host board catches a second user. Temp_Flash_Buff lives with the flash
// driver; Flash_Write takes it itself, so no caller may hold it across a Flash_Write.
#pragma once

#include <cstdint>

#define GLOBAL_LARGE_BUFF_SIZE 1100u

// Network frames, and the register block during a save or a read.
extern uint8_t Global_Large_Buff[GLOBAL_LARGE_BUFF_SIZE];
