// The PC test device: a pseudo device on the ACTIVE list that takes the PC link's frames.
#pragma once

#include <cstdint>

// Processing function of the PC test device: record address, SPI SRAM address of the
// frame, its length. 0 = taken, 1 = refused.
uint8_t KZR_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t frame_addr, uint16_t len);
