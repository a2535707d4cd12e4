// The device registry: which device declarations of the logic file may become device
// records (the legality table), the creation of each record through its family's creation
// function (the dispatch table), and the records' coordinates: DevCoord, the position in the
// device list, and ActionCoord, the first action whose input the record is.
//
// A family plugs in by filling its row of the dispatch table in dev_registry.cpp with its
// creation function; a row without one creates nothing and says so in one debug line.
#pragma once

#include <cstdint>

#include "logic/logic_file.h"

// A family's creation function: the 79-byte declaration (a copy), the whole DeviceExist
// payload and its length. Bus families append their record with KZR_Bus_Device_Create
// (which counts it); local families with Add_Nor_Device_To_List2 (the registry counts it).
typedef void (*Logic_Create_Fn)(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);

// Creation for test builds: consulted for a declaration whose dispatch row has no creation
// function in this build (a declaration without a row never creates anything). The firmware's default has none; test and tool builds link
// their own (test families), the chip image never does.
Logic_Create_Fn Logic_Create_Test_Entry(uint8_t port, uint8_t type);

// 0 when (type, version, port) of the declaration may become a record, 1 otherwise.
uint8_t Logic_DeviceType_Legal_Judgment(const LOGICFILE_DEVICE_INFO *dev);
// Creates one record of a declaration kept for a port (payload of at least 79 bytes).
void Logic_Device_Add_To_List(uint8_t port, const uint8_t *payload, uint16_t len);
// Writes DevCoord and ActionCoord into every record (after the action-table passes), and the
// bus I/O module's record into each relay view of it.
void Dev_Coord_Get(void);
// Debug dump of every record's header.
void SRAM_Dev_Data_Check(void);
