// The SPI NOR flash driver. Writers erase only what they must and keep the rest of each
// page or sector. Results: 0 = done, 1 = the part stayed busy past its time-out (the
// operation stopped there).
#pragma once

#include <cstdint>

#define FLASH_OK 0
#define FLASH_BUSY_TIMEOUT 1

extern uint8_t Temp_Flash_Buff[4200]; // sector merge buffer, also event-log scratch

void Flash_Init(void);
void Flash_Read(uint8_t *buf, uint32_t len, uint32_t addr);
void Flash_Write_Enable(void);
uint8_t Flash_Wait_Busy(void);
uint8_t Flash_Write_NoCheck(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_Write(const uint8_t *buf, uint16_t len, uint32_t addr);
uint8_t Flash_APPDATA_Erase(void);
uint8_t Flash_LOGICDATA_Erase(void);
