// The SPI SRAM driver. RAM data first, then the length, then the SRAM address; single
// values: the value, then the address. Words are little-endian.
//
// The SRAM and the SPI flash share SPI0 and its one select line PA12: high selects the
// SRAM, low the flash. Both drivers exchange bytes through SPI_Bus_Exchange.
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

// Pins of the SPI memories.
#define SPI_MEM_SCK_PIN GPIO_Pin_13
#define SPI_MEM_MOSI_PIN GPIO_Pin_14
#define SPI_MEM_MISO_PIN GPIO_Pin_15
#define SPI_MEM_CS_PIN GPIO_Pin_12

// A byte that has not come back after this many SysTick_100us ticks (10 ms) ends the transfer.
#define SPI_BYTE_TIMEOUT_TICKS 100u

// One byte out and one in on SPI0. Returns 1 when the exchange finished (the received byte
// is in *rx when rx is not NULL), 0 when it did not within SPI_BYTE_TIMEOUT_TICKS.
uint8_t SPI_Bus_Exchange(uint8_t tx, uint8_t *rx);
