// The device list: every device the unit knows is one 512-byte record slot in the SPI SRAM
// device area (0x000100..0x009FFF, 79 slots). Four lists lie back to back, BUS, POLL, ACTIVE
// and local; the SRAM words at 0, 4, 8 and 12 hold the end of each (the next free slot).
// A device is known everywhere by its record address; its list position DevCoord is
// (record address - 0x100) / 512.
//
// A record is the 50-byte header Device_Public_Information_G followed by the family's
// private data (at most 462 bytes); the rest of the slot is zero. The header's check byte
// makes the first data_len bytes of the record sum to 0xFF. Every change goes through
// Dev_Record_Read / Dev_Record_Write: read both parts, change the copies, write them back;
// the check byte is computed in Dev_Record_Write only.
//
// This module also holds the pieces every bus family shares: the device type codes, the
// communication history that starts their private data, the online/offline convention,
// the device-fault ring and the two bus frame layouts with their checksum helpers.
#pragma once

#include <cstdint>

#include "board/sram_map.h"

// ---------------------------------------------------------------- device type codes
enum Enum_Dev_Type : uint8_t {
    Dev_Host_Invalid = 0,
    Dev_Host_HVout = 1,
    Dev_Host_LVinput = 2,
    Dev_Host_LVoutput = 3,
    Dev_Host_Service = 4,
    Dev_NodeCurtain = 5,
    DEV_RS485_SWT = 6,
    DEV_RS485_TEMP = 7,
    DEV_RS485_INFRARED = 8,
    DEV_RS485_AirDetect = 9,
    DEV_RS485_CARD = 10,
    DEV_RS485_HEATER = 11,
    Dev_RCU_NET = 12,
    DEV_RS485_CURTAIN = 13,
    DEV_RS485_RELAY = 14,
    DEV_RS485_IR_SEND = 15,
    DEV_RS485_DIMMING = 16,
    DEV_RS485_TRAIC = 17,
    DEV_RS485_STRIP = 18,
    DEV_RS485_CoreCtrl = 19,
    DEV_RS485_WxLock = 20,
    DEV_RS485_MUSIC = 21,
    DEV_NET_ROOMSTATE = 22,
    Dev_Host_PWMLight = 23,
    DEV_RS485_PWM = 24,
    DEV_PB_LED = 25,
    DEV_RCU_POWER = 26,
    DEV_RS485_H3_IO_SWT = 27,
    DEV_RS485_H3_IO_EXP = 28,
    DEV_RS485_H3_IO_POWER = 29,
    DEV_RS485_RFGatewayCycle = 30,
    DEV_RS485_RFGatewayHost = 31,
    DEV_RS485_RFGatewayDoor = 32,
    DEV_RS485_AirReveal = 33,
    DEV_RS485_RFGatewayRelayPir = 34,
    Dev_Host_TimeCtrl = 35,
    Dev_Rs458_MonitorCtrl = 36,
    Dev_Rs458_RotaryCtrl = 37,
    Dev_BUS_N7IO = 38,
    Dev_RS485_CardState = 39,
    DEV_RS485_FreshAir = 40,
    DEV_RS485_FaceMach = 41,
    DEV_Center_Control = 42,
    DEV_Domain_Control = 43,
    DEV_RS485_LCD = 44,
    DEV_Virtual_NoCard = 45,
    DEV_Virtual_Card = 46,
    DEV_Virtual_Time = 47,
    Dev_Rs485_DM60 = 48,
    Dev_Rs485_DM60_LD = 49,
    Dev_Rs485_DM60_LS = 50,
    Dev_Rs485_DM60_Relay = 51,
    DEV_Virtual_ColorTemp = 52,
    Dev_485_BLE_Music = 53,
    DEV_Carbon_Saved = 54,
    Dev_Scene_Restore = 55,
    Dev_Virtual_GlobalSet = 56,
    Dev_Energy_Monitor = 57,
    Dev_Virtual_HaWeiAP = 58,
    Dev_NOR_ZoneControl = 59,
    Dev_Num_MAX = 60, // count, not a device
};
#define DEV_BUS_N7IO_TYPE 0xF1u // the bus I/O module's record type
#define DEV_PCTEST_TYPE 0xF2u   // the PC test device

// Port byte of a record.
#define Normal_Port 0   // local list
#define Polling_Port 1  // POLL port, UART0
#define Active_Port 2   // ACTIVE port, UART2
#define Bus_port 3      // BUS port, UART3

// ---------------------------------------------------------------- device area
#define SRAM_BUS_Device_List_Addr SRAM_BUS_Device_List_End_Addr
#define SRAM_POLL_Device_List_Addr SRAM_POLL_Device_List_End_Addr
#define SRAM_ACTIVE_Device_List_Addr SRAM_ACTIVE_Device_List_End_Addr
#define SRAM_NORMAL_Device_List_Addr SRAM_NOR_Device_List_End_Addr
#define SRAM_Device_List_Size SRAM_Device_Slot_Size
#define SRAM_Device_Area_End 0x00A000u // first address past the device area
#define DEV_LIST_SLOTS 79u             // whole slots in the area

// ---------------------------------------------------------------- record header
// The six device operations, as function-table slot values (bus/dev_fun.h).
struct __attribute__((packed)) Struct_Dev_Fun_Info {
    uint32_t Dev_Data_Process;
    uint32_t Dev_Input_Type_Get;
    uint32_t Dev_Output_Ctrl;
    uint32_t Dev_Output_Loop_State_Get;
    uint32_t Dev_Output_Group_Ctrl;
    uint32_t Dev_Output_Loop_Group_State_Get_ptr;
};
static_assert(sizeof(Struct_Dev_Fun_Info) == 24, "Struct_Dev_Fun_Info layout");

struct __attribute__((packed)) Device_Public_Information_G {
    uint8_t type;          // Enum_Dev_Type, DEV_BUS_N7IO_TYPE or DEV_PCTEST_TYPE
    uint8_t addr;          // address on its bus
    uint8_t port;          // Normal_Port .. Bus_port
    uint32_t baud;         // line rate of the device
    uint8_t check;         // the record's first data_len bytes sum to 0xFF
    uint16_t data_len;     // 50 + private data size
    uint8_t retry_num;     // resends after an unanswered poll (BUS and POLL ports)
    uint16_t wait_time;    // reply wait in ms
    uint8_t Protocol;      // dialect of the device
    uint16_t DevCoord;     // list position
    uint16_t ActionCoord;  // first action whose input is this device
    uint32_t polling_cf;   // function-table slot of the polling function, or 0
    uint32_t processing_cf; // function-table slot of the processing function, or 0
    Struct_Dev_Fun_Info DevFunInfo;
};
static_assert(sizeof(Device_Public_Information_G) == 50, "Device_Public_Information_G layout");
static_assert(__builtin_offsetof(Device_Public_Information_G, Protocol) == 13 &&
                  __builtin_offsetof(Device_Public_Information_G, DevCoord) == 14 &&
                  __builtin_offsetof(Device_Public_Information_G, ActionCoord) == 16,
              "header field offsets");

#define DEV_HEADER_LEN 50u
#define DEV_PRIVATE_MAX (SRAM_Device_List_Size - DEV_HEADER_LEN) // 462
// Byte offsets of header fields, for reading a single field from the SRAM.
#define DEV_OFF_TYPE 0u
#define DEV_OFF_ADDR 1u
#define DEV_OFF_PORT 2u
#define DEV_OFF_BAUD 3u
#define DEV_OFF_CHECK 7u
#define DEV_OFF_DATA_LEN 8u
#define DEV_OFF_PROTOCOL 13u
#define DEV_OFF_DEVCOORD 14u
#define DEV_OFF_ACTIONCOORD 16u

// Read-modify-write of a record. Dev_Record_Read copies the header and the first priv_len
// bytes of private data (priv may be NULL with priv_len 0). Dev_Record_Write stores both
// with a fresh check byte; priv_len must be the record's data_len - 50.
void Dev_Record_Read(uint32_t rec, Device_Public_Information_G *hdr, uint8_t *priv, uint16_t priv_len);
void Dev_Record_Write(uint32_t rec, Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);
// The coordinate pass's write in place: DevCoord and ActionCoord into the header, and the
// check byte made afresh from rest_sum, the 8-bit sum of every other byte the check covers
// (the caller has it from its own read of the record).
void Dev_Coords_Write(uint32_t rec, uint16_t dev_coord, uint16_t action_coord, uint8_t rest_sum);
void Dev_Header_Read(uint32_t rec, Device_Public_Information_G *hdr);
// Device_Data_Check of the record at rec whose header hdr has just been read from it with
// Dev_Header_Read: only the bytes behind the header are read again (0 = valid).
uint8_t Dev_Header_Check(uint32_t rec, const Device_Public_Information_G *hdr);
// Reads len bytes of a record's private data from offset off: for a task that looks at a
// few fields before it decides whether to read, change and write the whole record.
void Dev_Record_Peek(uint32_t rec, uint16_t off, uint8_t *buf, uint16_t len);
// Dev_Record_Read that also tells whether the record is valid: 1 when its data_len is
// 50 + priv_len and the copies sum to 0xFF (one read, the check done on the copies).
uint8_t Dev_Record_Read_Valid(uint32_t rec, Device_Public_Information_G *hdr, uint8_t *priv, uint16_t priv_len);
// DevCoord of a record address.
inline uint16_t Dev_Coord_Of(uint32_t rec) { return uint16_t((rec - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size); }

// ---------------------------------------------------------------- lists
// Appends a record to a list: the header's data_len is set to 50 + priv_len and the check
// byte computed over the slot. Returns 1 when the record was stored, 0 when it was refused
// (no whole slot left in the device area, or private data over 462 bytes), with a debug
// line. A refused record writes nothing.
uint8_t Add_BUS_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);
uint8_t Add_POLL_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);
uint8_t Add_ACT_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);
uint8_t Add_Nor_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);

// Creation of a bus device record: appends it to the list of hdr->port (POLL, ACTIVE or
// BUS) and, only when it was stored, raises that port manager's device_num, so that the
// port tasks always serve exactly the records that exist. Returns the record address, or
// 0 when nothing was created (full area, or port 0 or unknown: local families append with
// Add_Nor_Device_To_List2 and count their own records).
uint32_t KZR_Bus_Device_Create(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len);

// Record address of the first valid record with that type and address in any list, 0 when
// none. Records with a bad check byte are passed over.
uint32_t Find_AllDevice_List_Information(uint8_t type, uint8_t addr);
uint32_t Find_Device_List_Information(uint8_t type, uint8_t addr);
// The same from the start of a port's list (1 POLL, 2 ACTIVE, anything else BUS) to the
// end of the ACTIVE list, counted by the port managers' device_num, without the check
// byte test (used while the lists are being built). 0 when none.
uint32_t Find_AllDevice_List_Information2(uint8_t port, uint8_t type, uint8_t addr);
// Slots of the three bus lists.
uint8_t Find_The_Number_Of_Device_In_The_List(void);
// The device-state list of the PC tool: 3 bytes (type, addr, online state 1/2, 0 for
// families without a reader) per slot from the first, at most count slots; 0, or 0xF0
// when it met an invalid record (the items written so far stay).
uint8_t Gets_the_state_of_all_devices(uint8_t *items, uint8_t count);

// ---------------------------------------------------------------- communication history
#define KZR_COMM_RecordNum 30
struct __attribute__((packed)) KZR_COMM_RECORD_G {
    uint8_t record[KZR_COMM_RecordNum]; // bit n-1 belongs to send n of the window: 1 answered
    uint8_t num;                        // sends in the window, 1..240
    uint8_t continue_fail_num;          // consecutive sends without a good reply
    uint8_t comm_percent;               // reserved
    uint8_t full_flag;                  // 1 once the window has wrapped
    uint8_t remian1;
    uint8_t remian2;
};
static_assert(sizeof(KZR_COMM_RECORD_G) == 36, "KZR_COMM_RECORD_G layout");

#define KZR_COMM_OPT_SEND 1
#define KZR_COMM_OPT_REPLY 2
// Option 1: a frame was sent. Option 2 with result 1: a good reply arrived (it marks the
// latest send; with no send counted in the window there is nothing to mark). Other calls
// change nothing.
void KZR_Communication_Record(KZR_COMM_RECORD_G *comm, uint8_t option, uint8_t result);

// ---------------------------------------------------------------- online / offline
#define DEV_IS_ONLINE 0
#define DEV_IS_OFFLINE 1
#define DEV_IS_LINEUNINIT 2

// The three bytes every bus family keeps for the convention (DevSendCnt, DevOffline,
// DevOfflineLast); families copy them out of and back into their private data.
struct Dev_Online_Track {
    uint8_t send_cnt;     // unanswered sends
    uint8_t offline;      // 1 offline
    uint8_t offline_last; // state last written to the fault ring
};
// After each frame the polling function sends: records the send and, when the counter has
// reached threshold, declares the device offline (logged and entered into the fault ring
// once per change). comm may be NULL.
void KZR_Dev_Offline_Note_Send(uint8_t type, uint8_t addr, uint8_t threshold, KZR_COMM_RECORD_G *comm,
                               Dev_Online_Track *t);
// When the processing function accepts a frame from the device: online again.
void KZR_Dev_Online_Note_Reply(uint8_t type, uint8_t addr, KZR_COMM_RECORD_G *comm, Dev_Online_Track *t);

// ---------------------------------------------------------------- device-fault ring
// 6-byte records between 0x031410 and 0x031FFE (509 records); 0x031FFE is the same ring
// position as 0x031410. A record may be split at the wrap point.
#define SRAM_DevFault_Writeaddr SRAM_DevFault_WritePtr_Addr
#define SRAM_DevFault_Readaddr SRAM_DevFault_ReadPtr_Addr
#define SRAM_DevFault_Ackaddr SRAM_DevFault_InFlight_Addr
#define SRAM_DevFault_Wrap_Addr 0x031FFEu
#define DEVFAULT_RECORD_LEN 6u
#define DEVFAULT_RING_BYTES (SRAM_DevFault_Wrap_Addr - SRAM_DevFault_Start_Addr) // 3054

struct __attribute__((packed)) DevFault_Record {
    uint8_t DevType;
    uint8_t DevAddr;
    uint8_t Reserved[2];
    uint8_t ErrType;  // In_ErrFun_*
    uint8_t ErrState; // line state: 1 offline, 0 online
};
static_assert(sizeof(DevFault_Record) == 6, "DevFault_Record layout");

#define In_ErrFun_LineState 1
#define In_ErrFun_ELEPercent 2
#define In_ErrFun_CurValue 3
#define In_ErrFun_ResetTime 4
#define In_ErrFun_LoopState 5

// Appends one fault record. When the ring is full the oldest unreported record gives way
// (a debug line says so); the read and in-flight pointers move past it.
void Write_Device_Fault_State(uint8_t type, uint8_t addr, uint8_t fault_type, uint8_t fault_state);

// ---------------------------------------------------------------- bus frames
// [from][type and sequence][device type][to][length][checksum][command][parameters], and the
// variant with a two-byte length. The checksum is the inverted 8-bit sum of the other bytes.
enum KZR_BUS_PKT_E : uint8_t {
    PKT_ADD_FM = 0,
    PKT_TYPE = 1,
    PKT_DevType = 2,
    PKT_ADD_TO = 3,
    PKT_LEN = 4,
    PKT_CHKSUM = 5,
    PKT_CMD = 6,
    PKT_PARA = 7,
};
enum KZR_BUS_PKT2_E : uint8_t {
    PKT2_ADD_FM = 0,
    PKT2_TYPE = 1,
    PKT2_DevType = 2,
    PKT2_ADD_TO = 3,
    PKT2_LEN = 4,
    PKT2_LEN_8 = 5,
    PKT2_CHKSUM = 6,
    PKT2_CMD = 7,
    PKT2_PARA = 8,
};
#define BUS_Retry_Flag 0x40u // frame type bit: repeats an unanswered frame

// Stores the checksum of a frame at chk_pos (nothing when chk_pos is past the frame).
void KZR_Bus_Frame_Seal(uint8_t *frame, uint16_t len, uint16_t chk_pos);
// 1 when the checksum at chk_pos is right; 0 also when chk_pos is past the frame.
uint8_t KZR_Bus_Frame_Check(const uint8_t *frame, uint16_t len, uint16_t chk_pos);
