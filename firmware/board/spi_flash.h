// The SPI NOR flash driver. Writers erase only what they must and keep the rest of each
// page or sector. Every program or erase waits for the part to be idle, sets the write
// latch, sends the command and waits for its end within that command's own time-out; the
// first time-out stops the operation.
// Results: FLASH_OK = done, FLASH_BUSY_TIMEOUT = the part stayed busy past a time-out
// (or could not be read), and the operation stopped there.
#pragma once

#include <cstdint>

#define FLASH_OK 0
#define FLASH_BUSY_TIMEOUT 1

// Longest busy times of the part (typical datasheet maxima), in milliseconds.
#define FLASH_PAGE_PROGRAM_TIMEOUT_MS 3u
#define FLASH_PAGE_ERASE_TIMEOUT_MS 20u
#define FLASH_SECTOR_ERASE_TIMEOUT_MS 400u
#define FLASH_BLOCK_ERASE_TIMEOUT_MS 2000u

#define TEMP_FLASH_BUFF_SIZE 4200u
extern uint8_t Temp_Flash_Buff[TEMP_FLASH_BUFF_SIZE]; // sector merge buffer, also event-log scratch

void Flash_Init(void);
void Flash_Read(uint8_t *buf, uint32_t len, uint32_t addr);
void Flash_Write_Enable(void);
// 0 when the flash is idle, 1 when it stayed busy past the time-out. Without an argument
// the wait allows for the longest operation of the part (a 64 KB block erase).
uint8_t Flash_Wait_Busy(void);
uint8_t Flash_Wait_Busy_Timeout(uint32_t timeout_ms);
uint8_t Flash_Write_NoCheck(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_Write(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_APPDATA_Erase(void);
uint8_t Flash_LOGICDATA_Erase(void);
