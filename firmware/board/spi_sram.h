// The SPI SRAM driver. RAM data first, then the length, then the SRAM address; single
// values: the value, then the address. Words are little-endian.
#pragma once

#include <cstdint>

void SPI_SRAM_Init(void);
uint8_t SRAM_Read_Byte(uint32_t addr);
void SRAM_Write_Byte(uint8_t value, uint32_t addr);
uint16_t SRAM_Read_Word(uint32_t addr);
void SRAM_Write_Word(uint16_t value, uint32_t addr);
uint32_t SRAM_Read_DW(uint32_t addr);
void SRAM_Write_DW(uint32_t value, uint32_t addr);
void SRAM_Read_Buff(uint8_t *buf, uint16_t len, uint32_t addr);
void SRAM_Write_Buff(const uint8_t *buf, uint16_t len, uint32_t addr);
void SRAM_DMA_Read_Buff(uint8_t *buf, uint16_t len, uint32_t addr);
void SRAM_DMA_Write_Buff(const uint8_t *buf, uint16_t len, uint32_t addr);
