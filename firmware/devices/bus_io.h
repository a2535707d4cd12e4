// The bus I/O module: the host board's input/output module on the BUS port (115200 baud),
// with up to 24 relays, 5 digital outputs (DO), up to 13 dry-contact inputs (DI) and, in
// its newer generation, a clock. One record of type 0xF1 (declared as type 38 in the logic
// file) holds BUS_N7IO_INFO. The record has no device operations: the relay, low-voltage
// output and low-voltage input devices of the room logic are views that edit this record,
// and this driver turns the edits into frames and the module's replies back into state.
//
// Two generations are told apart by the length of the first reply: N7IO (17-byte replies,
// 7 DI, 20 relays in relay frames, no clock) and NXIO (24 to 32 bytes, 13 DI, 24 relays,
// clock and version byte). A third reply layout ("N14IO") applies while the version field
// still holds its initial value 1.
//
// Every frame goes to module address 1 and every reply must come from address 1, whatever
// address the record holds. A command stays pending (its flag bits set) until the reply
// that confirms it by its result byte; an unanswered one is repeated at every poll with the
// repeat bit 0x40 and the same sequence number.
#pragma once

#include <cstdint>

#include "bus/dev_list.h"
#include "logic/logic_file.h"

#define N7IOTYPE 0xF1u
#define N7IO_MODULE_ADDR 1u            // the module's own bus address
#define N7IO_REPEATSENDTIMEMAX 2u      // record retry_num
#define N7IO_SEND_WAIT_TIME 40u        // record wait_time, ms
#define N7IO_RecvData_Len_MAX 40u      // longest reply taken
#define N7IO_OFFLINE_SENDS 3u          // unanswered counted sends allowed; the fourth is offline
#define N7IO_DI_SETTLE_MS 1000u        // input states ignored this long after a DI re-send
#define N7IO_MUSIC_OFF_ADD_MS 400u     // a power-off request is repeated this long past its time
#define N7IO_MUSIC_OFF_MIN_MS 2000u
#define N7IO_MUSIC_OFF_LIMIT_MS 30000u // requests of this length or longer are ignored
#define N7IO_RTC_STANDING_MAX 200u     // replies with a standing clock before it is given up
#define N7IO_RTC_MISSING_MAX 10u       // replies without a valid clock before it is given up

#define N7IO_RELAY_NUM 24u
#define N7IO_DO_NUM 5u
#define N7IO_DI_NUM 13u
#define N7IO_DI_NUM_N7IO 7u

// Commands (CMD of a frame to the module) and the reply command.
#define KZR_N7IO_Inquire_CMD 0x20u
#define KZR_N7IO_Set_Relay_CMD 0x21u
#define KZR_N7IO_Set_Relay_Inching_CMD 0x22u
#define KZR_N7IO_Set_Do_CMD 0x23u
#define KZR_N7IO_Set_Do_Inching_CMD 0x24u
#define KZR_N7IO_Set_Di_CMD 0x25u
#define KZR_N7IO_SetRTC_CMD 0x27u
#define KZR_N7IO_CloseMusic_CMD 0x28u
#define KZR_N7IO_Reply_CMD 0xA0u
// Result byte of a reply (byte 7): the command it answers minus 0x20, or the error result.
#define KZR_N7IO_Reply_Result 0u
#define KZR_N7IO_Relay_Result 1u
#define KZR_N7IO_Relay_Inching_Result 2u
#define KZR_N7IO_Do_Result 3u
#define KZR_N7IO_Do_Inching_Result 4u
#define KZR_N7IO_Di_Result 5u
#define KZR_N7IO_CloseMusic_Result 8u
#define KZR_N7IO_Error_Result 0xF0u

// Reply layout (N7IO_Version) and the shortest reply that holds each.
#define N7IO_VERSION_N7IO 0u
#define N7IO_VERSION_INITIAL 1u // N14IO layout
#define N7IO_VERSION_NXIO 3u
#define N7IO_LAYOUT_LEN_N7IO 17u
#define N7IO_LAYOUT_LEN_N14IO 23u
#define N7IO_LAYOUT_LEN_NXIO 24u
#define N7IO_DECIDE_NXIO_OVER 18u // a deciding reply longer than this selects NXIO
#define N7IO_CLOCK_LEN 31u        // an NXIO reply with the clock
#define N7IO_AC_PERIOD_LEN 32u    // an NXIO reply with AC_period

// Output modes (DO_Control, Relay_Control) and inching modes (DO_Mode, Relay_Mode).
#define BUS_N7IO_OUT_LOW 1u
#define BUS_N7IO_OUT_HIGH 2u
#define BUS_N7IO_OUT_TOGGLE 3u
#define BUS_N7IO_Right_Inching 1u
#define BUS_N7IO_Reverse_Inching 2u
#define BUS_N7IO_Toggle_Inching 3u
// DI_Type: bits 0-3 input type, bits 4-5 trigger level.
#define BUS_N7IO_DI_Key_Type 1u
#define BUS_N7IO_DI_Pir_Type 2u
#define BUS_N7IO_DI_Dry_Type 3u
#define BUS_N7IO_DI_Level_LOW 0x10u
#define BUS_N7IO_DI_Level_HIGH 0x20u
#define BUS_N7IO_DI_DEFAULT_TYPE (BUS_N7IO_DI_Dry_Type | BUS_N7IO_DI_Level_LOW)
#define BUS_N7IO_DI_DEFAULT_DEBOUNCE 2u // 20 ms

struct __attribute__((packed)) BUS_N7IO_INFO {
    KZR_COMM_RECORD_G comm_record;
    uint8_t DO_Mode[N7IO_DO_NUM];
    uint8_t DO_Control[N7IO_DO_NUM];
    uint16_t Last_DO_Level_Start;     // nothing uses it
    uint16_t DO_Level_Actual_Start;   // DO state of the last decoded reply
    uint16_t DO_Level_Perfect_Start;  // DO state last taken as changed (mirror source)
    uint16_t DO_Inching_Tick[N7IO_DO_NUM]; // nothing uses it
    uint16_t DO_Inching_Time[N7IO_DO_NUM];
    uint8_t Relay_Mode[N7IO_RELAY_NUM];
    uint8_t Relay_Control[N7IO_RELAY_NUM];
    uint32_t Last_Relay_Level_Start;    // nothing uses it
    uint32_t Relay_Level_Actual_Start;  // relay bits (1 on) of the last decoded reply
    uint32_t Relay_Level_Perfect_Start; // relay bits last taken as changed (mirror source)
    uint16_t Relay_Inching_Tick[N7IO_RELAY_NUM]; // nothing uses it
    uint16_t Relay_Inching_Time[N7IO_RELAY_NUM];
    uint8_t Relay_feedback; // nothing uses it
    uint8_t DI_Type[N7IO_DI_NUM];
    uint16_t DI_Level_Actual_Start;
    uint32_t DI_Actual_State;
    uint32_t DI_Perfect_State;
    uint8_t DI_Start[N7IO_DI_NUM];     // key inputs: pending event 1..3; PIR and dry: level code
    uint8_t DI_LastStart[N7IO_DI_NUM]; // level last handled by the input view
    uint8_t DI_Detection_Time[N7IO_DI_NUM]; // debounce, 10 ms units
    uint8_t DevSendCnt;     // counted sends since the last accepted reply
    uint8_t DevOffline;     // 1 offline (gates the online and offline log records)
    uint8_t DevOfflineLast; // 1 offline (gates the fault records)
    uint8_t DevSendSN;      // sequence number 0..15 of the last new frame
    uint8_t Send_Type;      // command of the last frame sent
    uint16_t DI_Control_Flag;
    uint16_t Last_DI_Control_Flag;
    uint8_t DO_Control_Flag;
    uint8_t Last_DO_Control_Flag;
    uint8_t DO_Inching_Control_Flag;
    uint8_t Last_DO_Inching_Control_Flag;
    uint32_t Relay_Control_Flag;
    uint32_t Last_Relay_Control_Flag;
    uint32_t Relay_Inching_Control_Flag;
    uint32_t Last_Relay_Inching_Control_Flag;
    uint8_t Music_Power_Off_Enable_Flag;
    uint32_t Music_Power_Off_Time; // ms
    uint32_t Music_Power_Off_Tick; // SysTick_1ms of the request
    uint8_t N7IO_Version;          // N7IO_VERSION_*
    uint8_t comm_version;          // version byte of an NXIO module
    uint8_t AC_period;             // byte 31 of an NXIO reply, 0xFF when shorter
    uint32_t inquire_tick;         // SysTick_1ms of the last counted send
    uint16_t NxIO_DI_Control_Flag; // full DI mask of the version decision
    uint8_t DI_Reset_Flag;         // 1 while the DI configuration is re-sent after a mismatch
    uint32_t DI_Reset_Tick;        // SysTick_1ms of the last 0x25 sent under DI_Reset_Flag
    uint8_t Relay_Reset_Flag;      // 1: send every relay's mode once
    uint8_t rtc_set_flag;          // 1: send the clock at the next free poll
    uint8_t DI_Init_flag;          // 1 once DI_LastStart is aligned with the module's states
};
static_assert(sizeof(BUS_N7IO_INFO) == 346, "BUS_N7IO_INFO layout");
#define BUS_N7IO_DATA_LEN (DEV_HEADER_LEN + sizeof(BUS_N7IO_INFO)) // 396

// The module's state mirror in the SPI SRAM (kept across resets, not validated): relay
// bits 0-7, 8-15, 16-23 (1 on), the DO state byte, and the first two DI state bytes (2 bits
// an input). The network layer's relay report scans the relay bytes and queues a record of
// type 1, address 0 for each changed relay; the PC test reports the first four bytes.
#define SRAM_LOG_N7IO_Addr SRAM_BUS_N7IO_State_Addr
#define N7IO_MIRROR_RELAY_OFF 0u
#define N7IO_MIRROR_DO_OFF 3u
#define N7IO_MIRROR_DI_OFF 4u
#define N7IO_MIRROR_LEN 6u

// Unit-wide values of the driver: DI_Init_flg 0 means the next accepted reply decides the
// version; rtc_err counts consecutive replies whose clock equals the stored module clock.
extern uint8_t DI_Init_flg;
extern uint8_t rtc_err;

// Creation from a BUS declaration of type 38: the record with its defaults, appended to
// the BUS list with the port's device count raised. The declaration's version, retry and
// wait values are not used.
void KZR_BUS_NXIO_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);
// The DI configuration from a low-voltage input declaration (type 2 on the local list):
// one 4-byte entry per input after the 79-byte declaration (type 1 key / 2 PIR / 3 dry,
// level 1 high / 2 low, debounce in 10 ms, unused). Configures the module record of type
// 0xF1 and address 0, then creates the low-voltage input view; without that record it
// does nothing.
void KZR_BUS_NXIO_DI_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);

// Polling function: sends exactly one frame, returns 1.
uint8_t KZR_BUS_N7IO_Cycle_Call(uint32_t rec);
// Processing function: 0 when the reply was accepted, 1 when refused.
uint8_t KZR_BUS_N7IO_Data_Processing(uint32_t rec, uint32_t frame_addr, uint16_t len);

// A reply handled on RAM copies of the record: the frame is exactly len bytes. The result
// says whether the copies changed and must be written back.
enum N7IO_Reply_Result_E : uint8_t {
    N7IO_REPLY_REFUSED = 0,          // nothing changed
    N7IO_REPLY_REFUSED_RECORDED = 1, // refused after the answered bit was recorded
    N7IO_REPLY_ACCEPTED = 2,
};
uint8_t BUS_N7IO_Reply_Handle(uint32_t rec, Device_Public_Information_G *hdr, BUS_N7IO_INFO *info,
                              const uint8_t *frame, uint16_t len);

// The frame the poll would build for a command, from the record copy (sequence and flags
// as they stand; nothing is changed). Returns its length (at most N7IO_FRAME_MAX).
#define N7IO_FRAME_MAX 61u
uint16_t BUS_N7IO_Frame_Build(const BUS_N7IO_INFO *info, uint8_t cmd, uint8_t type_byte, uint8_t *frame);

// Record access for the views: header and private data of the module record at rec.
// Read returns 0 when the record is not a valid bus I/O module record.
uint8_t BUS_N7IO_Record_Read(uint32_t rec, Device_Public_Information_G *hdr, BUS_N7IO_INFO *info);
void BUS_N7IO_Record_Write(uint32_t rec, Device_Public_Information_G *hdr, const BUS_N7IO_INFO *info);
// A writer that marks a relay or DO pending also clears the bit in its Last_ twin, so that
// the reply to a frame built before the change cannot clear it.
void BUS_N7IO_Relay_Pending(BUS_N7IO_INFO *info, uint8_t relay);
void BUS_N7IO_Do_Pending(BUS_N7IO_INFO *info, uint8_t out);

// For the record of the module's relays: 1 with the module's relay bits in *relays once its
// states are known (DI_Init_flag of a valid module record), else 0.
uint8_t BUS_N7IO_Relays_Known(uint32_t rec, uint32_t *relays);
// Every relay whose bit is in mask gets output mode 2 (high) when its bit is in on, else 1
// (low), and is marked pending. 0 when rec is not a valid module record (nothing changes).
uint8_t BUS_N7IO_Relays_Set(uint32_t rec, uint32_t mask, uint32_t on);

// PC test: relay (loop below 24) or DO (below 5) to state 1 high, 2 low, 3 toggle; other
// values, a zero address or a record that is not the module's change nothing.
void BUS_N7IO_Control_Relay(uint32_t rec, uint16_t loop, uint16_t state);
void BUS_N7IO_Control_Do(uint32_t rec, uint16_t loop, uint16_t state);
// Bus music module: switch its power off for time_ms (0 < time_ms < 30000, at least 2000)
// through the module record of address 0; otherwise nothing.
void BUS_N7IO_Music_Close_Control(uint32_t time_ms);
// Core test: send the clock to the module at the next free poll (0 does nothing).
void BUS_NXIO_Set_RTC_Time(uint32_t rec);
// Online state for the device-state list and the reports: 2 offline, else 1.
uint8_t Get_BUS_N7IO_Online_Status(uint32_t rec);
// PC test: what 1 comm_version, 2 AC_period; anything else or a zero address 0xFF.
uint8_t Get_Bus_NXIO_COMM_Info(uint32_t rec, uint8_t what);
// 1 when the calendar bytes (year, month, day, hour, minute, second, weekday; BCD) are a
// valid module clock; else 0 with a debug line naming the first bad field.
uint8_t KZR_NXIO_RTC_TimeValid(const uint8_t *clock);
