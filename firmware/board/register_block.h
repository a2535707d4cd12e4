// The register block: 1 KB of persisted parameters (network settings, server name, report
// intervals, project data, log settings) in the SPI flash at 0x088000, worked on through a
// copy in the SPI SRAM at 0x08E900. The server and the PC tool read and write it by
// offset. Readers check what they take and fall back to their own defaults; the defaults
// are never written back into the block.
//
// A save is power-loss safe: the new block first goes with a check and a marker into the
// spare sector at 0x089000, then over the block, then the marker is cleared. Every step is
// read back; the marker is cleared only once the block reads back as written. A start that
// finds a marked, intact copy puts it back before it reads the block, so a power cut at
// any step of a save leaves either the old or the new block. A block write that fails
// leaves the copy marked (and logged): the next start puts it in place, and the next save
// writes the block again while the copy still guards it.
#pragma once

#include <cstdint>

#define Register_OFFSET_LEN 0x400u // persisted bytes; the SRAM area reserved runs to 0x6FF

#define Register_NetIP_OFFSET 0x000u
#define Register_NetPort_OFFSET 0x004u
#define Register_NetMask_OFFSET 0x008u
#define Register_NetGateway_OFFSET 0x00Cu
#define Register_DNSServerIP_OFFSET 0x010u
#define Register_NETMACKADDR_OFFSET 0x014u
#define Register_WebServerIP_OFFSET 0x018u
#define Register_WebServerPort_OFFSET 0x01Cu
#define Register_NetInfo_EN_OFFSET 0x030u
#define Register_NetOfflineTime_OFFSET 0x034u
#define Register_ProjectCode_OFFSET 0x038u
#define Register_SoftwareVersion_OFFSET 0x03Cu
#define Register_ConfigVersion_OFFSET 0x040u
#define Register_RoomNumber_OFFSET 0x044u
#define Register_HouseType_OFFSET 0x048u
#define Register_RoomRent_OFFSET 0x04Cu
#define Register_SeasonStatus_OFFSET 0x050u
#define Register_TFTPStatus_OFFSET 0x054u
#define Register_TFTPUploadTime_OFFSET 0x058u
#define Register_KZRServerDmLen_OFFSET 0x05Cu
#define Register_KZRServerDmName_OFFSET 0x060u
#define Register_UDPPeriodicTime_OFFSET 0x0A0u
#define Register_RoomNumNote_OFFSET 0x100u
#define Register_RoomTypeNote_OFFSET 0x110u
#define Register_RoomNote_OFFSET 0x120u
#define Register_TFTPLOGPort_OFFSET 0x180u
#define Register_TFTPLOGTime_OFFSET 0x182u
#define Register_TFTPDmLens_OFFSET 0x184u
#define Register_TFTPDmName_OFFSET 0x185u

#define Register_TFTPLOGTime_DEFAULT 720u // hours
#define Register_TFTPLOGTime_MAX 720u

// The spare copy in the sector after the block: 1 KB of data, its CRC-16 (low byte first),
// then the marker that says the copy is complete and must be put back.
#define Register_Spare_CRC_OFFSET Register_OFFSET_LEN
#define Register_Spare_Marker_OFFSET (Register_OFFSET_LEN + 2u)
#define Register_Spare_LEN (Register_OFFSET_LEN + 6u)
#define Register_Spare_MARKER 0x52474B5Au // "ZKGR" in flash byte order

// Start-up: put back an intact marked spare copy, then read the 1 KB block from the flash
// into its SRAM copy.
void Read_Flash_Register_Data(void);
// Saves the SRAM copy to the flash when any of its 1 KB differs from the flash block.
void Retain_Flash_Register_Data(void);

// Raw access to the SRAM copy by offset.
uint8_t Register_Read_Byte(uint32_t offset);
uint16_t Register_Read_Word(uint32_t offset);
uint32_t Register_Read_DW(uint32_t offset);
void Register_Write_DW(uint32_t value, uint32_t offset);

// Readers of the words the board services use.
// MAC address bytes 2..5: 1 and the bytes when usable, 0 when all four are 0xFF (erased).
uint8_t Register_Get_MAC_Tail(uint8_t out[4]);
uint32_t Register_Get_ProjectCode(void);             // 0xFFFFFFFF in an erased block
void Register_Get_ConfigVersion(uint8_t out[4]);     // three version bytes, then 0
uint32_t Register_Get_Log_Switch(void);              // the event-log switch word
uint32_t Register_Get_Log_Hours(void);               // hours counted since the log settings
uint16_t Register_Get_Log_Lifetime(void);            // 0 or above 720 -> 720
