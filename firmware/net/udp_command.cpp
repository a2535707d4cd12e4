/*
 * Decodes server and PC requests field by field, applies them to registers, global settings or a
 * stored batch of device actions, and answers the sender from within the same call. Device control
 * runs in two stages: the request handler puts the records into the SPI SRAM and moves an end
 * pointer, and the executor later replays them and moves the pointer back to the start. The
 * pointer tells the executor that work is waiting, so it is written after the data it covers.
 * Length and range checks come before a value is stored, so a refused value leaves the earlier one
 * in force.
 */
#include "net/udp_command.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/packed.h"
#include "board/register_block.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "devices/thermostat.h"
#include "logic/action_engine.h"
#include "logic/dev_action.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/udp_frame.h"

// Null from start-up, as a namespace-scope object without an initialiser is zeroed; the executor
// tests it before each call.
Udp_DevCtrl_Observer Udp_DevCtrl_Hook;

namespace {

// ---------------------------------------------------------------- device-control batch
constexpr uint32_t BATCH_END_PTR = SRAM_DevCtrl_Batch_Addr;   // u32: first byte past the records
// A second bound beside the end pointer: the executor runs the smaller of the two record counts.
constexpr uint32_t BATCH_COUNT = SRAM_DevCtrl_Count_Addr;
constexpr uint32_t BATCH_RECORDS = SRAM_DevCtrl_Records_Addr;
// The end address is inclusive, hence the + 1. 512 bytes hold 85 whole records of 6 bytes; the
// last 2 bytes stay unused.
constexpr uint32_t BATCH_BYTES_MAX = SRAM_DevCtrl_End_Addr + 1 - SRAM_DevCtrl_Records_Addr; // 512
constexpr uint32_t DEV_CTRL_LEN = 6;
constexpr uint16_t DEV_CTRL_MIN = 18; // header, count, CRC
constexpr uint32_t EXECUTOR_MS = 10;

// Number, address and port together identify a batch. They live in RAM, so after a restart the
// same number counts as new. A first request numbered 0xFFFF is also new, because the stored
// address and port start at zero.
uint16_t last_frame_id = 0xFFFF; // number of the last stored batch
uint8_t last_sender_ip[4];       // and where it came from
uint16_t last_sender_port;
uint32_t udp_dev_Control_tick;

// ---------------------------------------------------------------- registers
// An offset names a u32 of the register block's working copy (0x8E900..0x8EFFF).
constexpr uint32_t REGISTER_OFFSET_MAX = SRAM_Register_End_Addr + 1 - SRAM_Register_Start_Addr - 4; // 0x6FC
constexpr uint8_t REGISTER_ENTRIES_MAX = 35;
constexpr uint16_t REGISTER_REPLY_CAP = 512;
constexpr uint16_t WRITE_REPLY_LEN = 18;
const char TEXT_OUT_OF_RANGE[] = "Not In The Right Range";

// Compares the offset itself and adds nothing to it, so a huge value cannot wrap into range.
// 0x6FC, the last whole word, passes and 0x700 does not.
bool register_offset_ok(uint32_t off) { return off <= REGISTER_OFFSET_MAX; }

// ---------------------------------------------------------------- log upload settings
constexpr uint16_t LOG_SET_MAX = 276;
// 15 header bytes, mask, port (2), hours (2), name length and CRC (2) make 23. The read reply uses
// the same layout, so its length is also 23 plus the name.
constexpr uint16_t LOG_SET_MIN = 23; // the fields and the CRC, with an empty name
constexpr uint8_t LOG_NAME_MAX = TFTP_LOG_DOMAIN_LEN - 1; // room for the terminator
constexpr uint16_t DAY_HOURS_MIN = 19;
// The twelve month bytes start at 17 and end at 28; the CRC makes 31.
constexpr uint16_t SEASON_LEN_MIN = 31;
constexpr uint8_t SEASON_TABLE_SUB = 0x17;

// A zero inside the name would end the C string early, and the stored length would no longer match
// the text.
bool has_zero(const uint8_t *p, uint8_t n) {
    CPU_CHARGE(CPU_COST_SCAN_BYTE * n);
    for (uint8_t i = 0; i < n; i++)
        if (p[i] == 0) return true;
    return false;
}

// Zero and anything above the maximum become the default, so the stored lifetime is not an
// arbitrary 16-bit value from the request.
uint16_t log_lifetime(uint16_t hours) {
    return (hours == 0 || hours > Register_TFTPLOGTime_MAX) ? uint16_t(Register_TFTPLOGTime_DEFAULT) : hours;
}

// An 18-byte reply with one status byte.
void status_reply(uint8_t cmd, uint16_t no, uint8_t status, const uint8_t ip[4], uint16_t port) {
    // No clearing is needed: the header fills bytes 0 to 14, the status is byte 15, and the CRC
    // takes the last two.
    uint8_t f[WRITE_REPLY_LEN];
    UDP_Add_Header(f, cmd, WRITE_REPLY_LEN, no);
    f[15] = status;
    UDP_Frame_Send(f, WRITE_REPLY_LEN, ip, port, false);
}

} // namespace

// ---------------------------------------------------------------- 0x0F
uint8_t Udp_Internal_Device_Control_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    // Past this test len is at least 18, so the subtraction of DEV_CTRL_MIN below cannot wrap.
    if (!UDP_Frame_CRC_OK(data, len) || len < DEV_CTRL_MIN) return UDP_RESULT_CRC_ERROR;
    const uint16_t no = get_u16(data, 9);
    const uint8_t count = data[15];
    // The number of records is the smallest of what the frame holds, what the area holds and what
    // the count byte says. A 30-byte frame carries 12 bytes, so a count of 5 still gives 2
    // records; a trailing partial record is dropped.
    uint32_t bytes = uint32_t(len) - DEV_CTRL_MIN;
    if (bytes > BATCH_BYTES_MAX) bytes = BATCH_BYTES_MAX;
    uint32_t records = bytes / DEV_CTRL_LEN;
    if (records > count) records = count;
    Dbg_Println(DBG_BIT_NET_STATUS, "Device control %u records, %u bytes", count, unsigned(len - DEV_CTRL_MIN));
    if (no != last_frame_id || port != last_sender_port || std::memcmp(ip, last_sender_ip, 4) != 0) {
        last_frame_id = no;
        std::memcpy(last_sender_ip, ip, 4);
        last_sender_port = port;
        const uint32_t n = records * DEV_CTRL_LEN;
        SRAM_Write_Byte(uint8_t(records), BATCH_COUNT);
        if (n != 0) SRAM_Write_Buff(data + 16, uint16_t(n), BATCH_RECORDS);
        // Written after the count and the records, since moving it makes the batch visible to the
        // executor. Two records give start + 12; no records leave it at the start, which means
        // empty.
        SRAM_Write_DW(BATCH_RECORDS + n, BATCH_END_PTR);
        Retain_Flash_Register_Data();
    } else {
        Dbg_Println(DBG_BIT_NET_STATUS, "Device control %04X repeated: not run again", no);
    }
    // A repeat is acknowledged too: its sender may have missed the first acknowledgement and would
    // otherwise go on sending.
    Udp_Internal_Process_Ack(In_DevCtr_Cmd, no, ip, port);
    return UDP_RESULT_DONE;
}

uint8_t Find_TempDevice_Set_NetCtrlFlag(const uint8_t *record) {
    const uint32_t rec = Find_AllDevice_List_Information(DEV_RS485_TEMP, record[1]);
    if (rec == 0) return 1;
    Device_Public_Information_G hdr;
    RS485_TEMP_INFO info;
    Dev_Header_Read(rec, &hdr);
    // The stored record must have exactly the size of this structure, or the fields below would be
    // read and written at wrong places.
    if (hdr.data_len != DEV_HEADER_LEN + RS485_TEMP_INFO_LEN) return 1;
    Dev_Record_Read(rec, &hdr, reinterpret_cast<uint8_t *>(&info), RS485_TEMP_INFO_LEN);
    const uint16_t state = get_u16(record, 4);
    KZ_SET(info, TemStateNetState, state);
    info.TemStateNetFlag = 1;
    info.TemStateNetCnt = 0;
    Dbg_Println(DBG_BIT_NET_STATUS, "Thermostat %u controlled from the network: %04X", record[1], state);
    // The whole structure goes back, so fields not touched here keep the values just read.
    Dev_Record_Write(rec, &hdr, reinterpret_cast<const uint8_t *>(&info), RS485_TEMP_INFO_LEN);
    return 0;
}

void Udp_Internal_Dev_Control_Processing(void) {
    CPU_CHARGE(CPU_COST_TASK);
    const uint32_t now = SysTick_1ms;
    if (!Time_Passed(now, udp_dev_Control_tick, EXECUTOR_MS)) return;
    // Restarted before the batch is looked at, so visits that find nothing are paced as well.
    udp_dev_Control_tick = now;
    const uint32_t end = SRAM_Read_DW(BATCH_END_PTR);
    if (end == BATCH_RECORDS) return;
    // An end below the start would wrap the subtraction below, and one past the area would read
    // foreign SRAM as actions. Resetting it to empty also keeps the message from repeating every
    // 10 ms.
    if (end < BATCH_RECORDS || end > BATCH_RECORDS + BATCH_BYTES_MAX) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Device control batch end %08X out of range: dropped", unsigned(end));
        SRAM_Write_DW(BATCH_RECORDS, BATCH_END_PTR);
        return;
    }
    uint32_t n = (end - BATCH_RECORDS) / DEV_CTRL_LEN;
    const uint8_t count = SRAM_Read_Byte(BATCH_COUNT);
    if (n > count) n = count;
    for (uint32_t i = 0; i < n; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint8_t rec[DEV_CTRL_LEN];
        // Works on a copy, so the loop change below does not alter the stored record.
        SRAM_Read_Buff(rec, DEV_CTRL_LEN, BATCH_RECORDS + i * DEV_CTRL_LEN);
        if (rec[0] == Dev_Host_Invalid) {
            // A scene by number: the loop field is the scene's number, as it stands.
            LOG_LogicInfo_DebugRecord("UDP Control:%02x-%02x-%02x-%02x-%02x-%02x", rec[0], rec[1], rec[2], rec[3], rec[4],
                                      rec[5]);
        } else {
            // The result is not used: the action goes on to DevActionCtrl even when no such
            // thermostat is listed. The call reads the address and state but not the loop, so the
            // shift below does not affect it.
            if (rec[0] == DEV_RS485_TEMP) Find_TempDevice_Set_NetCtrlFlag(rec);
            // The server counts loops from 1, the room logic from 0.
            if (rec[2] != 0) rec[2] = uint8_t(rec[2] - 1);
        }
        // Sees the record after the loop shift, exactly as DevActionCtrl gets it.
        if (Udp_DevCtrl_Hook != nullptr) Udp_DevCtrl_Hook(rec);
        DevActionCtrl(rec, DEV_CTRL_LEN);
    }
    // Empties the queue by the pointer alone; the old count and records stay in the SRAM unread.
    SRAM_Write_DW(BATCH_RECORDS, BATCH_END_PTR);
}

// ---------------------------------------------------------------- 0x13
uint8_t Udp_Internal_SingleTempCtrl_dis(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (len > 16 && data[16] == SEASON_TABLE_SUB) {
        if (len >= SEASON_LEN_MIN) {
            uint32_t season = 0;
            // January is bits 0-1 and December bits 22-23. Month bytes 1, 2 and then zeros give 1
            // | 2 << 2 = 9; bits above the lowest two of each byte are cut off.
            for (uint32_t m = 0; m < 12; m++) season |= uint32_t(data[17 + m] & 3u) << (2 * m);
            Register_Write_DW(season, Register_SeasonStatus_OFFSET);
            Retain_Flash_Register_Data();
            Dbg_Println(DBG_BIT_NET_STATUS, "Season table %06X", unsigned(season));
        } else {
            Dbg_Println(DBG_BIT_NET_STATUS, "Season table of %u bytes: too short", unsigned(len));
        }
    }
    // Sent for any sub-command, and also when the table was too short to be stored.
    Udp_Internal_Process_Ack(In_SingleAirCtrl_Cmd, get_u16(data, 9), ip, port);
    return 1;
}

// ---------------------------------------------------------------- 0x30 and 0x31
uint8_t Udp_Internal_ReadRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    // The frame's length field must equal the received length here, and the next test ties both to
    // the entry count: two offsets make 4 * 2 + 18 = 26 bytes.
    if (!UDP_Frame_CRC_OK(data, len) || get_u16(data, 2) != len || len < 18) return UDP_RESULT_CRC_ERROR;
    const uint8_t n = data[15];
    if (len != 4u * n + 18u) return UDP_RESULT_CRC_ERROR;
    // The reply length follows the requested count, up to 61 entries (506 bytes), but at most 35
    // entries are filled. A request for 40 gets 338 bytes with a count of 35, the rest zero.
    const uint16_t reply_len = n > 61 ? REGISTER_REPLY_CAP : uint16_t(8u * n + 18u);
    const uint8_t entries = n > REGISTER_ENTRIES_MAX ? REGISTER_ENTRIES_MAX : n;
    uint8_t *f = UDP_Large_Frame(reply_len);
    UDP_Add_Header(f, In_ReadRegister_Cmd, reply_len, get_u16(data, 9));
    f[15] = entries;
    for (uint8_t i = 0; i < entries; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        const uint32_t off = get_u32(data, 16u + 4u * i);
        put_u32(f, 16u + 8u * i, off);
        // An offset out of range is still echoed; its value stays 0 from the cleared frame.
        if (register_offset_ok(off)) {
            put_u32(f, 20u + 8u * i, Register_Read_DW(off));
        } else {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s %08X", TEXT_OUT_OF_RANGE, unsigned(off));
        }
    }
    UDP_Large_Frame_Send(reply_len, ip, port, false);
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_WriteRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len) || len < 18) return UDP_RESULT_CRC_ERROR;
    const uint8_t n = data[15];
    // Whole entries the frame really holds; len is at least 18 here, so nothing wraps. A 34-byte
    // frame holds 2, so a count of 3 writes 2 and reports status 2.
    const uint32_t held = (uint32_t(len) - 18u) / 8u;
    uint32_t use = n < REGISTER_ENTRIES_MAX ? n : REGISTER_ENTRIES_MAX;
    if (use > held) use = held;
    uint8_t status = held < n ? 2 : 1;
    for (uint32_t i = 0; i < use; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        const uint32_t off = get_u32(data, 16u + 8u * i);
        const uint32_t value = get_u32(data, 20u + 8u * i);
        Dbg_Println(DBG_BIT_NET_STATUS, "temp_offset:%08X data:%08X", unsigned(off), unsigned(value));
        if (!register_offset_ok(off)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s", TEXT_OUT_OF_RANGE);
            status = 2;
            // One bad offset does not stop the entries after it; the status stays 2, as nothing
            // sets it back to 1.
            continue;
        }
        Register_Write_DW(value, off);
        // Reading back shows whether the working copy really took the value.
        if (Register_Read_DW(off) != value) status = 2;
    }
    Retain_Flash_Register_Data();
    status_reply(In_WriteRegister_Cmd, get_u16(data, 9), status, ip, port);
    return UDP_RESULT_DONE;
}

// ---------------------------------------------------------------- 0xD9, 0xDA, 0xDB
uint8_t Udp_Internal_TFTPDNSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len) || len > LOG_SET_MAX) return UDP_RESULT_CRC_ERROR;
    const uint16_t no = get_u16(data, 9);
    // The fields are read only from a frame long enough to hold them. Otherwise they stay 0, and
    // the settings are left alone.
    bool take = len >= LOG_SET_MIN;
    const uint8_t name_len = take ? data[20] : 0;
    const uint16_t log_port = take ? get_u16(data, 16) : 0;
    take = take && name_len != 0 && log_port != 0;
    if (take && (name_len > LOG_NAME_MAX || LOG_SET_MIN + name_len > len || has_zero(data + 21, name_len))) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Log server name of %u bytes does not fit", name_len);
        take = false;
    }
    if (take) {
        char name[TFTP_LOG_DOMAIN_LEN];
        std::memset(name, 0, sizeof name);
        std::memcpy(name, data + 21, name_len);
        if (!is_valid_domain(name)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Log server name refused");
            take = false;
        } else {
            SYS_Log_Switch = data[15];
            Register_Write_DW(data[15], Register_TFTPStatus_OFFSET);
            tftp_log.Port = log_port;
            tftp_log.Time = log_lifetime(get_u16(data, 18));
            tftp_log.DN_Lens = name_len;
            std::memcpy(tftp_log.DomainName, name, sizeof name);
            // Copies the structure over the registers starting at the port's, so the member order
            // and sizes of tftp_log must match that register layout.
            SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&tftp_log), sizeof tftp_log,
                            SRAM_Register_Start_Addr + Register_TFTPLOGPort_OFFSET);
            // Restarts the elapsed time, so the new lifetime counts from zero; the read handler
            // subtracts this register from it.
            Register_Write_DW(0, Register_TFTPUploadTime_OFFSET);
            Retain_Flash_Register_Data();
            Dbg_Println(DBG_BIT_NET_STATUS, "Log upload: mask %02X port %u every %u h to %s", data[15],
                        unsigned(tftp_log.Port), unsigned(tftp_log.Time), tftp_log.DomainName);
        }
    }
    // The status is 0 whether or not the settings were taken; a 0xDA read shows what is in force.
    status_reply(In_KZRTFTPDomainName_Cmd, no, 0, ip, port);
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_TFTPData_Read_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len) || len > LOG_SET_MAX) return UDP_RESULT_CRC_ERROR;
    const uint8_t name_len = tftp_log.DN_Lens > LOG_NAME_MAX ? LOG_NAME_MAX : tftp_log.DN_Lens;
    const uint16_t reply_len = uint16_t(LOG_SET_MIN + name_len);
    const uint32_t done = Register_Read_DW(Register_TFTPUploadTime_OFFSET);
    // The hours left, not the configured lifetime: 72 set and 70 done gives 2. Once done reaches
    // the lifetime the result is 0 instead of a wrapped number.
    const uint16_t remaining = done < tftp_log.Time ? uint16_t(tftp_log.Time - done) : 0;
    uint8_t *f = UDP_Large_Frame(reply_len);
    UDP_Add_Header(f, In_KZRTFTPDataRead_Cmd, reply_len, get_u16(data, 9));
    f[15] = uint8_t(SYS_Log_Switch);
    put_u16(f, 16, tftp_log.Port);
    put_u16(f, 18, remaining);
    f[20] = name_len;
    std::memcpy(f + 21, tftp_log.DomainName, name_len);
    UDP_Large_Frame_Send(reply_len, ip, port, false);
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_DayTimeSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (!UDP_Frame_CRC_OK(data, len) || len < DAY_HOURS_MIN) return UDP_RESULT_CRC_ERROR;
    // Each hour is judged alone: 24 is refused and the old hour kept, while the other may still
    // change. The start is not compared with the end.
    if (data[15] <= 23) DevActionGlobal.DayStart = data[15];
    else Dbg_Println(DBG_BIT_NET_STATUS, "Day start hour %u out of range", data[15]);
    if (data[16] <= 23) DevActionGlobal.DayEnd = data[16];
    else Dbg_Println(DBG_BIT_NET_STATUS, "Day end hour %u out of range", data[16]);
    Dbg_Println(DBG_BIT_NET_STATUS, "Day hours %u - %u", DevActionGlobal.DayStart, DevActionGlobal.DayEnd);
    status_reply(In_KZRDayNightTimeSet_Cmd, get_u16(data, 9), 0, ip, port);
    return UDP_RESULT_DONE;
}
