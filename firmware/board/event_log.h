// The event log: typed records in a ring in the SPI SRAM (0x090100 to 0x2FFFFF) behind a
// control block at 0x090000. It survives software and watchdog resets and is uploaded to
// the log server by TFTP; the server reads the record framing and check byte below.
//
// Record (S_SRAM_Log_Record): 0xA5, sequence number, length L = payload + 13 (u16 LE),
// check byte (inverted 8-bit sum of the first L mod 256 bytes, taken with itself as 0),
// date (u16 big-endian: year * 1024 + month * 32 + day), type, milliseconds of the day
// (u32 LE), payload (at most 512 bytes), 0x5A.
//
// Each record type t is enabled by bit t - 1 of SYS_Log_Switch.
#pragma once

#include <cstdint>

#define LOG_RECORD_OVERHEAD 13u
#define LOG_PAYLOAD_MAX 512u
#define LOG_RECORD_HEAD 0xA5u
#define LOG_RECORD_TAIL 0x5Au
#define LOG_TEXT_MAX 511u // characters of a text record, the terminator included when cut

#define SYS_LOG_SWITCH_DEFAULT 0x7Fu // types 1 to 7

enum LOG_Type_E : uint8_t {
    LogType_SYS = 2,        // system events
    LogType_DEV_COMM = 3,   // device traffic
    LogType_DEV_ONLINE = 4, // device online and offline
    LogType_NET_COMM = 6,   // UDP traffic
    LogType_TEXT = 7,       // text lines
};

struct __attribute__((packed)) S_SRAM_Log_Record {
    uint8_t Head;      // LOG_RECORD_HEAD
    uint8_t SN;        // sequence number
    uint16_t Len;      // whole record, payload + 13
    uint8_t Check;     // inverted sum of the first Len mod 256 bytes
    uint8_t Date[2];   // big-endian year * 1024 + month * 32 + day
    uint8_t Type;
    uint32_t Time_ms;  // milliseconds of the day
    // payload, then LOG_RECORD_TAIL
};
static_assert(sizeof(S_SRAM_Log_Record) == 12, "S_SRAM_Log_Record layout");

extern uint32_t SYS_Log_Switch;

// Appends one record (payload cut to 512 bytes) at the write pointer; result 0.
uint8_t Log_write_sram(uint8_t type, const uint8_t *payload, uint16_t len);

// Control-block pointers. Any value outside 0x090100..0x2FFFFF reads and is written as
// 0x090100.
uint32_t Get_Log_Current_Address(void);
void Set_Log_Current_Address(uint32_t addr);
uint32_t SRAM_Get_TFTP_READ_Log_Address(void);
void SRAM_Set_TFTP_READ_LOG_Address(uint32_t addr);
void SRAM_Set_FLASH_READ_LOG_Address(uint32_t addr);
void SRAM_Set_SD_LOG_READ_Start_Address(uint32_t addr);
void SRAM_Set_SD_LOG_READ_End_Address(uint32_t addr);
uint32_t SRAM_Get_SD_LOG_READ_Start_Address(void);
uint32_t SRAM_Get_SD_LOG_READ_End_Address(void);

// Empties the log: write, TFTP read and flash read pointers back to the ring start.
void LOG_Pointers_Reset(void);
// Start-up, once the reset reason is known and before the start writes its first record:
// a power-on leaves the SRAM random, so its control block may hold in-range leftovers that
// would be uploaded as records; empty the log then. Other reasons keep it.
void LOG_PowerOn_Check(uint32_t reset_reason);

// Record writers (type, payload as described at each).
void LOG_SYS_PHY_Change_Record(uint8_t state);          // 2: 1, state (1 link up, 0 lost)
void LOG_SYS_Server_Comm_State_Record(uint8_t state);   // 2: 6, state
// 2: 4, local IP, MAC, server IP, TFTP server IP, four zero bytes (23 bytes)
void LOG_SYS_NET_Argc_Record(const uint8_t ip[4], const uint8_t mac[6], const uint8_t server_ip[4],
                             const uint8_t tftp_ip[4]);
// 2: 7, local IP, gateway, mask, DNS server, register byte 0x31, DHCP enabled, server select
void LOG_SYS_NET_Argc_Init_Record(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4],
                                  const uint8_t dns[4], uint8_t reg_addr_en, uint8_t dhcp_en, uint8_t server_select);
// 3: kind, port, baud (u32 LE), bytes. kind 1 answer to a poll, 2 sent, 3 answer to a control.
void LOG_Device_COMM_ASK_TO_Reply_Record(uint8_t port, uint32_t baud, uint32_t unused, const uint8_t *data,
                                         uint16_t len);
void LOG_Device_COMM_Send_Control_Record(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len);
void LOG_Device_COMM_Control_Reply_Record(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len);
// As above, with the port byte and the baud word read from the SRAM addresses given (the
// port and baud fields of a device record).
void LOG_Device_COMM_ASK_TO_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, uint32_t unused,
                                          const uint8_t *data, uint16_t len);
void LOG_Device_COMM_Send_Control_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *data, uint16_t len);
void LOG_Device_COMM_Control_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *data,
                                           uint16_t len);
// Kind 3 with the reply bytes read from an SRAM address (a receive slot).
void LOG_Device_COMM_Control_Reply_Record3(uint8_t port, uint32_t baud, uint32_t data_addr, uint16_t len);
void LOG_Device_Online_Record(uint8_t type, uint8_t addr, uint8_t state); // 4: type, addr, 1 online / 2 offline
// 6: 1 sent / 2 received, channel, IP (4), port (u16 LE), bytes
void LOG_NET_COMM_Send_Record(uint8_t channel, const uint8_t ip[4], uint16_t port, const uint8_t *data,
                              uint16_t len);
void LOG_NET_COMM_Recv_Record(uint8_t channel, const uint8_t ip[4], uint16_t port, const uint8_t *data,
                              uint16_t len);
// 7: 1, the formatted text
void LOG_LogicInfo_DebugRecord(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Main-loop task: adopts a changed log switch, ends logging after its lifetime, and
// prepares the upload job when enough is pending.
void KZR_NETUpload_Logging_Task(void);

// Upload-scheduler state (kept in RAM; periods counted in SysTick_1s).
extern uint8_t Log_upload_flag;   // an upload is being prepared
extern uint8_t Log_upload_state;  // 1 waits one pass, 2 prepares the job
extern uint32_t test_tick;        // last 300-second pending check
extern uint32_t log_upload_tick;  // when the last upload job was created
extern uint32_t Log_switch_tick;  // last 15-second look at the register switch word
extern uint32_t Log_close_tick;   // last 24-hour lifetime step
extern uint32_t close_hour;       // hours counted since the log settings were made

#define TFTP_LOG_Exceed_Size 4096u // pending bytes that start an upload
#define TFTP_LOG_Exceed_Time 7200u // seconds after which any pending bytes are uploaded
#define LOG_SWITCH_CHECK_S 15u
#define LOG_LIFETIME_STEP_S 86400u
#define LOG_PENDING_CHECK_S 300u

// Bytes waiting between the TFTP read pointer r and the write pointer w (0 when equal).
uint32_t Log_Pending_Bytes(uint32_t w, uint32_t r);
