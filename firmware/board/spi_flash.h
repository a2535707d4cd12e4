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

// Longest busy times of the part (its datasheet maxima), in microseconds.
#define FLASH_PAGE_PROGRAM_MAX_US 3000u
#define FLASH_PAGE_ERASE_MAX_US 20000u
#define FLASH_SECTOR_ERASE_MAX_US 400000u
#define FLASH_BLOCK_ERASE_MAX_US 2000000u
// Each wait allows half as long again as the part's maximum: a part that takes its
// maximum, or a little more, is slow, not failed. The watchdog is fed while it waits.
#define FLASH_TIMEOUT_US(max_us) ((max_us) + (max_us) / 2u)
#define FLASH_PAGE_PROGRAM_TIMEOUT_US FLASH_TIMEOUT_US(FLASH_PAGE_PROGRAM_MAX_US)
#define FLASH_PAGE_ERASE_TIMEOUT_US FLASH_TIMEOUT_US(FLASH_PAGE_ERASE_MAX_US)
#define FLASH_SECTOR_ERASE_TIMEOUT_US FLASH_TIMEOUT_US(FLASH_SECTOR_ERASE_MAX_US)
#define FLASH_BLOCK_ERASE_TIMEOUT_US FLASH_TIMEOUT_US(FLASH_BLOCK_ERASE_MAX_US)

#define TEMP_FLASH_BUFF_SIZE 4200u
extern uint8_t Temp_Flash_Buff[TEMP_FLASH_BUFF_SIZE]; // sector merge buffer, also event-log scratch

void Flash_Init(void);
void Flash_Read(uint8_t *buf, uint32_t len, uint32_t addr);
// A read in one access, for callers that take the data piece by piece (a digest block by
// block, a frame's start and then its rest): Flash_Read_Open waits for the part to be idle
// and sends the read command, each Flash_Read_Next moves the next len bytes by DMA, and
// Flash_Read_Close ends the access. In between the caller does RAM work only: the SRAM
// shares the select line, and any other SPI access would end this one.
void Flash_Read_Open(uint32_t addr);
void Flash_Read_Next(uint8_t *buf, uint32_t len);
void Flash_Read_Close(void);
uint8_t Flash_read_Byte(uint32_t addr); // one byte; 0xFF when it does not arrive
// Programs and erases so far that changed bytes of the logic-file area (0x090000-0x0FFFFF).
uint32_t Flash_Logic_Area_Writes(void);
void Flash_Write_Enable(void);
// 0 when the flash is idle, 1 when it stayed busy past the time-out. Without an argument
// the wait allows for the longest operation of the part (a 64 KB block erase).
uint8_t Flash_Wait_Busy(void);
uint8_t Flash_Wait_Busy_Timeout(uint32_t timeout_us);
uint8_t Flash_Write_NoCheck(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_Write(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_APPDATA_Erase(void);
uint8_t Flash_LOGICDATA_Erase(void);
