// The logic file in the SPI flash: the room's configuration, made by the PC configuration
// tool and stored by the download. At every start the loader checks it, scans its frames and
// builds the action table, the maps and the device lists from them; the information reader
// gives single project fields to start-up, the PC test and the server protocol.
//
// Stored file: the 24-byte header S_Logic_File_Head at 0x090000 (flag, data length, MD5 of
// the data), the data from 0x090200: frames back to back,
//   CC C0, length u16 (whole frame, 11 + payload), CRC-16/MODBUS u16 (over the frame with
//   these two bytes taken as 0), serial number u16, frame count u16, type, payload.
#pragma once

#include <cstdint>

#include "board/flash_map.h"

#define LOGIC_DataFlag 0xCC060001u
#define LOGIC_FILE_HEAD_LEN 24u
// The loader refuses a length of LOGIC_FILE_LEN_LIMIT or more, the reader one above it.
#define LOGIC_FILE_LEN_LIMIT 0x70000u
// Data bytes the area holds (0x090200..0x0FFFFF): a longer length cannot match its MD5.
#define LOGIC_FILE_DATA_MAX (FLASH_LOGIC_DataEnd_ADDRESS + 1u - FLASH_LOGIC_DataStart_ADDRESS)
#define LOGIC_FRAME_HEAD_LEN 11u
#define LOGIC_FRAME_MAX 1536u      // longest frame the scan and the loader take
#define LOGIC_FIRST_FRAME_MAX 1024u // longest first frame the information reader takes

struct __attribute__((packed)) S_Logic_File_Head {
    uint32_t flag;   // LOGIC_DataFlag when a file is stored
    uint32_t length; // data bytes
    uint8_t md5[16]; // MD5 of the data bytes
};
static_assert(sizeof(S_Logic_File_Head) == LOGIC_FILE_HEAD_LEN, "S_Logic_File_Head layout");

// Byte positions of a frame.
enum LOGIC_INFO_E : uint8_t {
    Logic_D_Hear_L = 0, // 0xCC
    Logic_D_Hear_H,     // 0xC0
    Logic_D_Len_L,
    Logic_D_Len_H,
    Logic_D_CRC_L,
    Logic_D_CRC_H,
    Logic_D_Frame_L,
    Logic_D_Frame_H,
    Logic_D_FrameNum_L,
    Logic_D_FrameNum_H,
    Logic_D_FrameType,
    Logic_D_Para,
};

// Frame types.
#define Logic_FrameType_LogicInfo 1
#define Logic_FrameType_Global 2
#define Logic_FrameType_DeviceExist 3
#define Logic_FrameType_DeviceAction 4
#define Logic_FrameType_VoiceMap 5
#define Logic_FrameType_DevCheckMap 7
#define Logic_FrameType_VCCondition 8
#define Logic_FrameType_VCPortInfor 9
#define Logic_FrameType_ColorTempMap 10
#define Logic_FrameType_VCProperty 11
#define Logic_FrameType_ZoneControl 12 // second build line

// Declarations kept per port.
#define LOGIC_BUS_DEVICE_MAX 10
#define LOGIC_POLL_DEVICE_MAX 20
#define LOGIC_ACTIVE_DEVICE_MAX 34
#define LOGIC_NOR_DEVICE_MAX 15
#define LOGIC_ZONECONTROL_MAX 5

// What one loader run found in the file: the kept declarations' flash addresses per port.
struct LOGICFILE_Content_Of_Statistical {
    uint8_t Bus_device_num;     // DeviceExist frames kept for the BUS port (port 3)
    uint8_t Active_device_num;  // kept for the ACTIVE port (port 2)
    uint8_t Polling_device_num; // kept for the POLL port (port 1)
    uint8_t Nor_device_num;     // kept for the local list (port 0)
    uint8_t ZoneControl_bind_num;
    uint16_t device_num;        // DeviceExist frames seen
    uint16_t active_num;        // DeviceAction frames seen
    uint16_t voicemap_num;      // VoiceMap frames seen
    uint16_t devcheckmap_num;   // nothing counts it
    uint32_t Bus_device_addr[LOGIC_BUS_DEVICE_MAX];
    uint32_t Polling_device_addr[LOGIC_POLL_DEVICE_MAX];
    uint32_t Active_device_addr[LOGIC_ACTIVE_DEVICE_MAX];
    uint32_t Nor_device_addr[LOGIC_NOR_DEVICE_MAX];
    uint32_t ColorTemp_Map_Addr; // last colour-temperature map frame, 0 when none
    uint32_t ZoneControl_Map_Addr[LOGIC_ZONECONTROL_MAX];
};

// The project details at the start of the LogicInfo payload; the time zone follows later.
#define LogicFile_InfoDetails_Len 0x92u
#define LogicFile_InfoDetails_Author_Offset 0u        // 32 bytes of text
#define LogicFile_Infodetails_SWVersion_Offset 32u     // 4 numbers
#define LogicFile_Infodetails_ReleaseTime_Offset 36u   // year u16 big-endian, month, day, h, m, s
#define LogicFile_Infodetails_HotelName_Offset 43u     // 32 bytes
#define LogicFile_Infodetails_HotelCode_Offset 75u     // u32 little-endian
#define LogicFile_Infodetails_HotelGroupName_Offset 79u // 32 bytes
#define LogicFile_Infodetails_HomeName_Offset 111u     // 32 bytes (room type)
#define LogicFile_Infodetails_Version_Offset 143u      // 3 numbers
#define LogicFile_Info_TimeZone_Offset 210u            // i16 little-endian, hours
#define LogicFile_Info_Len 212u

// The common declaration at the start of every DeviceExist payload (79 bytes); the input
// configurations (4 bytes each) and the output names (32 bytes each) follow it.
struct __attribute__((packed)) LOGICFILE_DEVICE_INFO {
    uint8_t type;
    uint8_t addr;
    uint8_t port;        // 0 local, 1 POLL, 2 ACTIVE, 3 BUS
    uint32_t baud;
    uint8_t version;     // protocol version: the record's Protocol
    uint8_t retry;
    uint16_t writ_time;  // reply wait, ms
    uint8_t ipaddr[4];
    uint8_t parent_type;
    uint8_t parent_addr;
    uint8_t parent_port;
    uint8_t lin[5];
    uint8_t priproperty[10]; // family properties
    uint8_t remain[42];      // family data
    uint16_t input_num;
    uint16_t output_num;
};
#define LOGICFILE_DEVICE_INFO_LEN 79u
static_assert(sizeof(LOGICFILE_DEVICE_INFO) == LOGICFILE_DEVICE_INFO_LEN, "LOGICFILE_DEVICE_INFO layout");
#define LOGIC_DEVICE_INPUT_CFG_LEN 4u
#define LOGIC_DEVICE_OUTPUT_NAME_LEN 32u

// Builds everything from the stored file: 0 after a complete run (also without a file), 1
// when the length is out of range or the MD5 does not match (nothing built, every list end
// word back at the start of the device area).
int LOGIC_FILE_Check(void);
// The scan over data_len bytes from 0x090200: fills the statistics, runs the frame handlers.
// The caller holds Temp_Flash_Buff (the frame under work); the scan takes Global_Large_Buff
// for the action records' slot image.
void LOGIC_FILE_Analysis(LOGICFILE_Content_Of_Statistical *stat, uint32_t data_len);

// Frame handlers: the frame's flash address, the statistics, the payload and its length.
// The payload lies in the scan's frame buffer (Temp_Flash_Buff), zero past the frame up to
// LOGIC_SCAN_ZERO_REACH bytes of frame: the furthest any handler reads (the project
// frame's time zone), so that the fields of a short frame read as 0. Nothing past the
// payload length is read beyond that.
#define LOGIC_SCAN_ZERO_REACH (LOGIC_FRAME_HEAD_LEN + LogicFile_Info_Len)
void Logic_FrameType_LogicInfo_TempProcessing(const uint8_t *payload, uint16_t len);
void Logic_FrameType_DeviceExist_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len);
void Logic_FrameType_DeviceAction_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                 const uint8_t *payload, uint16_t len);
void Logic_FrameType_VoiceMap_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                             uint8_t *payload, uint16_t len);
void Logic_FrameType_VCCondition_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len);
void Logic_FrameType_VCPortInfor_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len);
void Logic_FrameType_VCProperty_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                               const uint8_t *payload, uint16_t len);
void Logic_FrameType_ColorTempMap_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                 const uint8_t *payload, uint16_t len);
void Logic_FrameType_ZoneControl_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len);

// Information reader: copies one project field into dest and returns 0, or returns 1.
//   select 0: all 146 bytes of details   1: author (32)          2: tool version (4)
//          3: release date and time (7)  4: project name (32)    5: project code (4)
//          6: project group name (32)    7: room-type name (32)  8: logic data version (3)
// A stored file whose data no longer match their MD5 has its header erased here.
uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *dest);

// ---- the stored file as the loader and the reader judge it
// Reads the header. 1 when its flag is LOGIC_DataFlag.
uint8_t Logic_File_Head_Read(S_Logic_File_Head *head);
// 1 when the data of a stored header match its MD5. The verdict is kept with the header's
// 24 bytes and recomputed only when they differ or after a write into the logic-file area;
// a length above LOGIC_FILE_DATA_MAX never matches. computed (may be NULL) receives the
// digest when it was computed.
uint8_t Logic_File_MD5_Match(const S_Logic_File_Head *head, uint8_t computed[16]);
// Reads a whole frame at a flash address into buf (LOGIC_FRAME_MAX bytes, zero past the
// frame so that bytes past it read as 0) when its length is 11..max and its CRC holds: 1,
// and the length in *len; else 0. dirty (may be NULL: buf is not known) says how many
// leading bytes of buf may be non-zero and is kept up to date, so that a run of reads into
// one buffer clears only what the previous frame left.
uint8_t Logic_Frame_Read(uint32_t addr, uint8_t *buf, uint16_t max, uint16_t *len, uint16_t *dirty = nullptr);
