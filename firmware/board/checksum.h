// Checksums of device records and bus frames, CRC-16 of network frames and stored files,
// and the sequence-number step of the bus dialects.
//
// Inverted sum: the one's complement of the 8-bit sum. A block whose check byte was made
// this way over its other bytes sums to 0xFF, so the inverted sum over the whole block is
// 0 exactly when the block is valid.
// CRC-16/MODBUS: initial value 0xFFFF, reflected polynomial 0xA001, no final XOR; stored
// low byte first.
#pragma once

#include <cstdint>

// Largest device record: one SRAM slot.
#define DEV_RECORD_LEN_MAX 512u
// Offset of the u16 data_len field in a device record header.
#define DEV_RECORD_DATA_LEN_OFFSET 8u

// Inverted sum of the bytes.
uint8_t CheckSum(const uint8_t *data, uint16_t len);
// Inverted sum of every byte but the one at index (computes a check byte in place).
uint8_t CheckSum_Overlook_Check(const uint8_t *data, uint16_t len, uint16_t index);
// Inverted sum over both buffers together (a record header and its private data).
uint8_t DoubleData_CheckSum(const uint8_t *data1, uint16_t len1, const uint8_t *data2, uint16_t len2);
// Inverted sum of an SPI SRAM block.
uint8_t Dev_CheckSum(uint32_t addr, uint16_t len);
// Checks the device record at an SRAM address over its data_len bytes: 0 = valid; 1 also
// when data_len exceeds one slot (the record is not read then).
uint8_t Device_Data_Check(uint32_t addr);
// Device_Data_Check of the record at addr whose first head_len bytes the caller has already
// read into head (its header, read for the fields it needs): only the bytes behind them are
// read again, by the DMA. The result is Device_Data_Check's.
uint8_t Device_Data_Check_Head(uint32_t addr, const uint8_t *head, uint16_t head_len);
// Plain 8-bit sum, not inverted.
uint8_t SOR_CRC(const uint8_t *data, uint8_t len);

// Computes the CRC over the first len - 2 bytes and stores it in the last two, low byte
// first. A buffer shorter than 2 bytes is left alone.
void NetCRC16(uint8_t *buf, uint16_t len);
// CRC of the bytes.
uint16_t NetCRC16_2(const uint8_t *data, uint16_t len);
// CRC of the bytes with those at index and index + 1 taken as 0: checks a frame whose CRC
// is stored inside the range it covers.
uint16_t NetCRC16_Data(const uint8_t *data, uint16_t len, uint16_t index);
// CRC of SPI flash bytes, read in blocks; the watchdog is fed before every block, so any
// range may be checked in one call.
uint16_t FlashData_NetCRC16(uint32_t addr, uint32_t len);

// Steps a sequence byte: at or above max, or below min, it becomes min; otherwise it grows
// by 1. Returns the new value.
uint8_t KZR_SN_Get(uint8_t *sn, uint8_t min, uint8_t max);
