/*
 * Packs system events, device traffic, network traffic and text lines into framed records and
 * appends them to a ring in the SPI SRAM. A writer first tests the bit of its type in
 * SYS_Log_Switch, then builds its payload on the stack or in the shared Temp_Flash_Buff and hands
 * it to Log_write_sram. That function adds header, tail and check byte and moves the write
 * pointer, but tests no switch itself, so a new writer has to do so. The ring positions are kept
 * in SRAM cells and are forced into range both when read and when written.
 */
#include "board/event_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/rtc.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"

uint32_t SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;

// The fullest payload is 512 bytes whichever writer builds it: 6 + 506 for device traffic, 8 + 504
// for network traffic, 1 + 511 for text.
static_assert(sizeof(Temp_Flash_Buff) >= LOG_PAYLOAD_MAX, "writers build their payload in Temp_Flash_Buff");

namespace {
constexpr uint8_t KIND_ASK_REPLY = 1;
constexpr uint8_t KIND_SEND_CONTROL = 2;
constexpr uint8_t KIND_CONTROL_REPLY = 3;
// These values overlap the device kinds above; the record type tells a reader which set applies.
constexpr uint8_t KIND_NET_SEND = 1;
constexpr uint8_t KIND_NET_RECV = 2;
constexpr uint32_t DEV_COMM_HEAD = 6; // kind, port, baud
constexpr uint32_t NET_COMM_HEAD = 8; // kind, channel, IP, port

// Both ends of the range are accepted. Anything else, such as random SRAM contents, becomes the
// ring start, so a bad cell costs the position but never directs a write outside the ring.
uint32_t log_pointer_checked(uint32_t addr) {
    if (addr < SRAM_LOG_DATA_Start_Addr || addr > SRAM_LOG_DATA_End_Addr) return SRAM_LOG_DATA_Start_Addr;
    return addr;
}
uint32_t log_pointer_get(uint32_t cell) { return log_pointer_checked(SRAM_Read_DW(cell)); }
// The SRAM write calls take the value first and the address second, the reverse of this function's
// own parameters.
void log_pointer_set(uint32_t cell, uint32_t addr) { SRAM_Write_DW(log_pointer_checked(addr), cell); }

// The range test comes first because type 0 or a type above 32 would give a shift outside the
// 32-bit word. Type 3 tests bit 2, for example.
bool log_type_enabled(uint8_t type) { return type >= 1 && type <= 32 && (SYS_Log_Switch & (1u << (type - 1))) != 0; }

// Device traffic: [kind][port][baud u32 LE][bytes], built in Temp_Flash_Buff.
void dev_comm_head(uint8_t kind, uint8_t port, uint32_t baud) {
    Temp_Flash_Buff[0] = kind;
    Temp_Flash_Buff[1] = port;
    put_u32(Temp_Flash_Buff, 2, baud);
}

// Limits len to what is left behind a head of the given size: with a 6-byte head, 600 bytes become
// 506. The head must not exceed LOG_PAYLOAD_MAX, or the unsigned subtraction wraps.
uint16_t cut_to_payload(uint32_t head, uint16_t len) {
    return uint16_t(len > LOG_PAYLOAD_MAX - head ? LOG_PAYLOAD_MAX - head : len);
}

// With no data or a null pointer the record still goes out, holding the 6-byte head alone. The
// data must lie outside Temp_Flash_Buff, since the head is written there before the data is
// copied.
void dev_comm_record(uint8_t kind, uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    if (!log_type_enabled(LogType_DEV_COMM)) return;
    BUFF_TAKE(Temp_Flash_Buff);
    dev_comm_head(kind, port, baud);
    uint16_t n = cut_to_payload(DEV_COMM_HEAD, len);
    if (n != 0 && data != nullptr) {
        CPU_CHARGE(CPU_COST_COPY_BYTE * n);
        std::memcpy(Temp_Flash_Buff + DEV_COMM_HEAD, data, n);
    } else {
        n = 0;
    }
    Log_write_sram(LogType_DEV_COMM, Temp_Flash_Buff, uint16_t(DEV_COMM_HEAD + n));
    BUFF_GIVE(Temp_Flash_Buff);
}

// Works as dev_comm_record does, with an 8-byte head; ip is read unconditionally and must point to
// 4 bytes.
void net_comm_record(uint8_t kind, uint8_t channel, const uint8_t ip[4], uint16_t port, const uint8_t *data,
                     uint16_t len) {
    if (!log_type_enabled(LogType_NET_COMM)) return;
    BUFF_TAKE(Temp_Flash_Buff);
    Temp_Flash_Buff[0] = kind;
    Temp_Flash_Buff[1] = channel;
    std::memcpy(Temp_Flash_Buff + 2, ip, 4);
    put_u16(Temp_Flash_Buff, 6, port);
    uint16_t n = cut_to_payload(NET_COMM_HEAD, len);
    if (n != 0 && data != nullptr) {
        CPU_CHARGE(CPU_COST_COPY_BYTE * n);
        std::memcpy(Temp_Flash_Buff + NET_COMM_HEAD, data, n);
    } else {
        n = 0;
    }
    Log_write_sram(LogType_NET_COMM, Temp_Flash_Buff, uint16_t(NET_COMM_HEAD + n));
    BUFF_GIVE(Temp_Flash_Buff);
}
} // namespace

uint32_t Get_Log_Current_Address(void) { return log_pointer_get(SRAM_LOG_Current_Addr); }
void Set_Log_Current_Address(uint32_t addr) { log_pointer_set(SRAM_LOG_Current_Addr, addr); }
uint32_t SRAM_Get_TFTP_READ_Log_Address(void) { return log_pointer_get(SRAM_LOG_TFTP_Read_Addr); }
void SRAM_Set_TFTP_READ_LOG_Address(uint32_t addr) { log_pointer_set(SRAM_LOG_TFTP_Read_Addr, addr); }
void SRAM_Set_FLASH_READ_LOG_Address(uint32_t addr) { log_pointer_set(SRAM_LOG_Flash_Read_Addr, addr); }
void SRAM_Set_SD_LOG_READ_Start_Address(uint32_t addr) { log_pointer_set(SRAM_LOG_Window_Start_Addr, addr); }
void SRAM_Set_SD_LOG_READ_End_Address(uint32_t addr) { log_pointer_set(SRAM_LOG_Window_End_Addr, addr); }
uint32_t SRAM_Get_SD_LOG_READ_Start_Address(void) { return log_pointer_get(SRAM_LOG_Window_Start_Addr); }
uint32_t SRAM_Get_SD_LOG_READ_End_Address(void) { return log_pointer_get(SRAM_LOG_Window_End_Addr); }

// With write and read pointers equal nothing is pending. The old record bytes, the sequence number
// and the window cells are left as they are.
void LOG_Pointers_Reset(void) {
    Set_Log_Current_Address(SRAM_LOG_DATA_Start_Addr);
    SRAM_Set_TFTP_READ_LOG_Address(SRAM_LOG_DATA_Start_Addr);
    SRAM_Set_FLASH_READ_LOG_Address(SRAM_LOG_DATA_Start_Addr);
}

// Reason 2 is the power-on case; with other values the pointers carry over and logging continues
// where it stopped.
void LOG_PowerOn_Check(uint32_t reset_reason) {
    if (reset_reason == 2) LOG_Pointers_Reset();
}

// A null payload gives a bare 13-byte record, and the largest record is 525 bytes.
uint8_t Log_write_sram(uint8_t type, const uint8_t *payload, uint16_t len) {
    // The clock supplies hours and minutes, the tick difference the part below them. At 13:05 with
    // a difference of 2500 ms the result is 46800000 + 300000 + 2500 = 47102500.
    const uint32_t ms = SysTick_1ms - Log_Time_ms + uint32_t(HEX_Conversion_To_DEC(RTC_Raw_Data.minute)) * 60000u +
                        uint32_t(HEX_Conversion_To_DEC(RTC_Raw_Data.hour)) * 3600000u;
    if (len > LOG_PAYLOAD_MAX) len = LOG_PAYLOAD_MAX;
    if (payload == nullptr) len = 0;
    const uint16_t rec_len = uint16_t(len + LOG_RECORD_OVERHEAD);

    // A record never straddles the end of the ring: one that would reach it starts over at
    // the beginning, over the oldest records.
    uint32_t addr = Get_Log_Current_Address();
    // Because of >= the next write position stays below the end address, so the stored pointer
    // remains one that log_pointer_checked accepts.
    if (addr + rec_len >= SRAM_LOG_DATA_End_Addr) {
        Dbg_Println(DBG_BIT_SYS_STATUS, " SRAM Space is not enough");
        addr = SRAM_LOG_DATA_Start_Addr;
    }

    uint8_t head[sizeof(S_SRAM_Log_Record)];
    // The number is kept in the SRAM and steps once per record, going from 255 back to 0.
    const uint8_t sn = SRAM_Read_Byte(SRAM_LOG_Serial_Number_Addr);
    SRAM_Write_Byte(uint8_t(sn + 1), SRAM_LOG_Serial_Number_Addr);
    // Day takes bits 0 to 4, month bits 5 to 8 and year the bits from 10 up: year 24, month 3, day
    // 15 gives 24576 + 96 + 15 = 24687, stored as 0x60 0x6F.
    const uint16_t date = uint16_t(HEX_Conversion_To_DEC(RTC_Raw_Data.year) * 1024u +
                                   HEX_Conversion_To_DEC(RTC_Raw_Data.month) * 32u +
                                   HEX_Conversion_To_DEC(RTC_Raw_Data.day));
    head[0] = LOG_RECORD_HEAD;
    head[1] = sn;
    put_u16(head, 2, rec_len);
    // The check byte has to be 0 in the SRAM while the sum is read back; its final value is
    // written over it afterwards.
    head[4] = 0;
    put_u16_be(head, 5, date);
    head[7] = type;
    put_u32(head, 8, ms);
    SRAM_Write_Buff(head, sizeof head, addr);
    if (len != 0) SRAM_Write_Buff(payload, len, addr + sizeof head);
    SRAM_Write_Byte(LOG_RECORD_TAIL, addr + sizeof head + len);

    // The check byte covers the first L mod 256 bytes as they stand in the SRAM, read back
    // in small pieces: a writer may sit deep in a call chain (a bus send copied to the PC
    // tool, a datagram handler), so the stack holds no whole record.
    uint8_t back[64];
    // A 525-byte record has only its first 13 bytes covered, and one of exactly 256 bytes has
    // none, which makes its check byte 0xFF.
    const uint16_t covered = uint16_t(rec_len % 256u);
    uint8_t sum = 0;
    for (uint32_t at = 0; at < covered; at += sizeof back) {
        const uint32_t left = covered - at;
        const uint16_t n = uint16_t(left < sizeof back ? left : sizeof back);
        SRAM_Read_Buff(back, n, addr + at);
        // CheckSum returns the inverted sum, so inverting it again gives the plain sum of the
        // piece, and plain sums of pieces can be added modulo 256.
        sum = uint8_t(sum + uint8_t(~CheckSum(back, n)));
    }
    SRAM_Write_Byte(uint8_t(~sum), addr + 4);

    // The pointer moves last: a reset before this point leaves it at the old place, and the next
    // record overwrites the partial one.
    Set_Log_Current_Address(addr + rec_len);
    Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM LOG Addr : %08X", unsigned(Get_Log_Current_Address()));
    return 0;
}

// The first payload byte, here 1, separates this event from the others of type LogType_SYS, which
// use 4, 6 and 7.
void LOG_SYS_PHY_Change_Record(uint8_t state) {
    if (!log_type_enabled(LogType_SYS)) return;
    uint8_t p[2] = {1, state};
    Log_write_sram(LogType_SYS, p, sizeof p);
}

void LOG_SYS_Server_Comm_State_Record(uint8_t state) {
    if (!log_type_enabled(LogType_SYS)) return;
    uint8_t p[2] = {6, state};
    Log_write_sram(LogType_SYS, p, sizeof p);
}

void LOG_SYS_NET_Argc_Record(const uint8_t ip[4], const uint8_t mac[6], const uint8_t server_ip[4],
                             const uint8_t tftp_ip[4]) {
    if (!log_type_enabled(LogType_SYS)) return;
    uint8_t p[23];
    p[0] = 4;
    std::memcpy(p + 1, ip, 4);
    std::memcpy(p + 5, mac, 6);
    std::memcpy(p + 11, server_ip, 4);
    std::memcpy(p + 15, tftp_ip, 4);
    // The array is not initialised, so without this the last four bytes would carry stack
    // leftovers into the log.
    std::memset(p + 19, 0, 4);
    Log_write_sram(LogType_SYS, p, sizeof p);
}

void LOG_SYS_NET_Argc_Init_Record(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4],
                                  const uint8_t dns[4], uint8_t reg_addr_en, uint8_t dhcp_en, uint8_t server_select) {
    if (!log_type_enabled(LogType_SYS)) return;
    uint8_t p[20];
    p[0] = 7;
    std::memcpy(p + 1, ip, 4);
    std::memcpy(p + 5, gateway, 4);
    std::memcpy(p + 9, mask, 4);
    std::memcpy(p + 13, dns, 4);
    p[17] = reg_addr_en;
    p[18] = dhcp_en;
    p[19] = server_select;
    Log_write_sram(LogType_SYS, p, sizeof p);
}

void LOG_Device_COMM_ASK_TO_Reply_Record(uint8_t port, uint32_t baud, uint32_t unused, const uint8_t *data,
                                         uint16_t len) {
    (void)unused;
    dev_comm_record(KIND_ASK_REPLY, port, baud, data, len);
}

void LOG_Device_COMM_Send_Control_Record(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    dev_comm_record(KIND_SEND_CONTROL, port, baud, data, len);
}

void LOG_Device_COMM_Control_Reply_Record(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    dev_comm_record(KIND_CONTROL_REPLY, port, baud, data, len);
}

// The switch is tested here as well as in dev_comm_record, because the port and baud arguments are
// read from the SRAM before that call; a disabled type thus costs no SRAM reads.
void LOG_Device_COMM_ASK_TO_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, uint32_t unused,
                                          const uint8_t *data, uint16_t len) {
    (void)unused;
    if (!log_type_enabled(LogType_DEV_COMM)) return;
    dev_comm_record(KIND_ASK_REPLY, SRAM_Read_Byte(port_addr), SRAM_Read_DW(baud_addr), data, len);
}

void LOG_Device_COMM_Send_Control_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *data, uint16_t len) {
    if (!log_type_enabled(LogType_DEV_COMM)) return;
    dev_comm_record(KIND_SEND_CONTROL, SRAM_Read_Byte(port_addr), SRAM_Read_DW(baud_addr), data, len);
}

void LOG_Device_COMM_Control_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *data,
                                           uint16_t len) {
    if (!log_type_enabled(LogType_DEV_COMM)) return;
    dev_comm_record(KIND_CONTROL_REPLY, SRAM_Read_Byte(port_addr), SRAM_Read_DW(baud_addr), data, len);
}

// Reads the reply straight into its place behind the head, so no second buffer is needed for the
// bytes.
void LOG_Device_COMM_Control_Reply_Record3(uint8_t port, uint32_t baud, uint32_t data_addr, uint16_t len) {
    if (!log_type_enabled(LogType_DEV_COMM)) return;
    BUFF_TAKE(Temp_Flash_Buff);
    dev_comm_head(KIND_CONTROL_REPLY, port, baud);
    uint16_t n = cut_to_payload(DEV_COMM_HEAD, len);
    if (n != 0) SRAM_Read_Buff(Temp_Flash_Buff + DEV_COMM_HEAD, n, data_addr);
    Log_write_sram(LogType_DEV_COMM, Temp_Flash_Buff, uint16_t(DEV_COMM_HEAD + n));
    BUFF_GIVE(Temp_Flash_Buff);
}

void LOG_Device_Online_Record(uint8_t type, uint8_t addr, uint8_t state) {
    if (!log_type_enabled(LogType_DEV_ONLINE)) return;
    uint8_t p[3] = {type, addr, state};
    Log_write_sram(LogType_DEV_ONLINE, p, sizeof p);
}

void LOG_NET_COMM_Send_Record(uint8_t channel, const uint8_t ip[4], uint16_t port, const uint8_t *data,
                              uint16_t len) {
    net_comm_record(KIND_NET_SEND, channel, ip, port, data, len);
}

void LOG_NET_COMM_Recv_Record(uint8_t channel, const uint8_t ip[4], uint16_t port, const uint8_t *data,
                              uint16_t len) {
    net_comm_record(KIND_NET_RECV, channel, ip, port, data, len);
}

// The payload is the byte 1 followed by the text. A 5-character text gives 6 bytes; one of 600
// characters gives 512, being the leading byte, 510 characters and the terminator.
void LOG_LogicInfo_DebugRecord(const char *fmt, ...) {
    if (!log_type_enabled(LogType_TEXT)) return;
    BUFF_TAKE(Temp_Flash_Buff);
    Temp_Flash_Buff[0] = 1;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(reinterpret_cast<char *>(Temp_Flash_Buff + 1), LOG_TEXT_MAX, fmt, ap);
    va_end(ap);
    CPU_CHARGE(CPU_Cost_Format(n));
    // A failed format writes no record, but the buffer still has to be given back before leaving.
    if (n < 0) {
        BUFF_GIVE(Temp_Flash_Buff);
        return;
    }
    // A text that fits goes without its terminator; a longer one is cut by the payload
    // limit just after the terminator that vsnprintf left.
    uint32_t count = 1u + uint32_t(n);
    if (count > LOG_PAYLOAD_MAX) count = LOG_PAYLOAD_MAX;
    Log_write_sram(LogType_TEXT, Temp_Flash_Buff, uint16_t(count));
    BUFF_GIVE(Temp_Flash_Buff);
}
