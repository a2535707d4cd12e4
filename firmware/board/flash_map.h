// The SPI flash address map: what must survive power loss.
#pragma once

#include <cstdint>

#define FLASH_PAGE_SIZE 256u
#define FLASH_SECTOR_SIZE 4096u
#define FLASH_BLOCK_SIZE 0x10000u

#define FLASH_IAP_Record_Addr 0x000000u      // upgrade record for the launcher, 512 bytes
#define FLASH_APP_Start_Addr 0x005000u       // firmware image copy (chip flash offsets)
#define FLASH_APP_End_Addr 0x03E7FFu
#define FLASH_APP_Erase_Sector_Start 0x008000u // first sector Flash_APPDATA_Erase clears
#define FLASH_DevCfg_Start_Addr 0x080000u    // reserved
#define FLASH_Register_Start_Addr 0x088000u  // register block, 1 KB
#define FLASH_Register_Area_End 0x0887FFu
#define FLASH_Register_Spare_Addr 0x089000u  // unused sector next to the register block
#define FLASH_Model_Revision_Addr 0x08A000u  // 64 bytes
#define FLASH_Control_Revision_Addr 0x08A040u // 64 bytes
#define FLASH_NetClient_Settings_Addr 0x08A080u
// The logic file: the 24-byte header (flag, data length, MD5 of the data), then the data
// from 0x090200 to the end of the area.
#define FLASH_LOGIC_FILE_ADDRESS 0x090000u
#define FLASH_LOGIC_DataFlag_ADDRESS 0x090000u
#define FLASH_LOGIC_DataSize_ADDRESS 0x090004u
#define FLASH_LOGIC_DataMD5_ADDRESS 0x090008u
#define FLASH_LOGIC_DataStart_ADDRESS 0x090200u
#define FLASH_LOGIC_DataEnd_ADDRESS 0x0FFFFFu // last byte of the area
