/*
 * Finds what the server has to be told, sends it and takes in the server's answers. The scans
 * compare relay and power values with those last reported and set bits in
 * server_info.active_cmd_flag; the senders build the matching frames in the shared large buffer.
 * Device and fault records wait in two SRAM rings, where sending moves only the in-flight pointer,
 * so a retransmission can read the same batch again. An answer goes through
 * Udp_Internal_Report_Ack, and its effects follow only when that returns UDP_RESULT_DONE. The rent
 * and time replies and the rent command 0x0C also update the rent register, the room state or the
 * calendar.
 */
#include "net/udp_report.h"

#include <cstring>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/register_block.h"
#include "board/rtc.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "devices/energy_monitor.h"
#include "devices/thermostat.h"
#include "local/service.h"
#include "logic/dev_action.h"
#include "net/net_info.h"
#include "net/room_state.h"
#include "net/udp_comm.h"
#include "net/udp_frame.h"

namespace {

// ---------------------------------------------------------------- the two report rings
// Both rings keep a write, a read and an in-flight pointer in three consecutive words;
// records are 6 bytes from start, and end is the same ring position as start.
struct Report_Ring {
    uint32_t ptrs; // write pointer; read at +4, in flight at +8
    uint32_t start;
    uint32_t end;
    const char *name;
};
const Report_Ring ROOM_RING = {SRAM_RoomState_WritePtr_Addr, SRAM_RoomState_Start_Addr, SRAM_RoomState_End_Addr,
                               "SRAM_UDP_SendData"};
const Report_Ring FAULT_RING = {SRAM_DevFault_Writeaddr, SRAM_DevFault_Start_Addr, SRAM_DevFault_Wrap_Addr,
                                "SRAM_DevFault"};

constexpr uint32_t RECORD_LEN = 6;
// With both batches at this limit the state report has 22 + 1 + 156 + 1 + 156 + 2 = 338 bytes,
// which is within NET_REV_LEN.
constexpr uint32_t BATCH_MAX = 26 * RECORD_LEN; // 156 bytes of each ring per report

struct Ring_Ptrs {
    uint32_t w, r, f;
};

// Accepts end itself too, since ring_off counts it as offset 0.
bool ring_valid(const Report_Ring &g, uint32_t p) { return p >= g.start && p <= g.end; }
uint32_t ring_size(const Report_Ring &g) { return g.end - g.start; }
uint32_t ring_off(const Report_Ring &g, uint32_t p) { return p == g.end ? 0 : p - g.start; }
// Bytes from one pointer forward to another. The size is added before the subtraction so that the
// unsigned difference cannot wrap: in a ring of 60 bytes, offset 48 to offset 12 gives (12 + 60 -
// 48) % 60 = 24, four records. Equal positions give 0, so a distance of one whole ring looks the
// same as an empty one.
uint32_t ring_dist(const Report_Ring &g, uint32_t from, uint32_t to) {
    return (ring_off(g, to) + ring_size(g) - ring_off(g, from)) % ring_size(g);
}
// The result is always below end, because the offset is reduced by the ring size before start is
// added.
uint32_t ring_advance(const Report_Ring &g, uint32_t p, uint32_t n) {
    return g.start + (ring_off(g, p) + n) % ring_size(g);
}

// Three equal pointers mean nothing queued and nothing in flight.
void ring_set_all(const Report_Ring &g, uint32_t p) {
    uint8_t b[12];
    put_u32(b, 0, p);
    put_u32(b, 4, p);
    put_u32(b, 8, p);
    SRAM_Write_Buff(b, 12, g.ptrs);
}

// The three pointers; any of them out of range empties the ring (all three to its start).
// false when the ring was reset.
bool ring_read(const Report_Ring &g, Ring_Ptrs *p) {
    uint8_t b[12];
    SRAM_Read_Buff(b, 12, g.ptrs);
    p->w = get_u32(b, 0);
    p->r = get_u32(b, 4);
    p->f = get_u32(b, 8);
    if (ring_valid(g, p->w) && ring_valid(g, p->r) && ring_valid(g, p->f)) return true;
    Dbg_Println(DBG_BIT_NET_STATUS, "%s pointers out of range %08X %08X %08X, ring emptied", g.name, unsigned(p->w),
                unsigned(p->r), unsigned(p->f));
    ring_set_all(g, g.start);
    p->w = p->r = p->f = g.start;
    return false;
}

// The batch of a report: on a first transmission everything queued (read to write
// pointer), on a retransmission the batch already sent (read to in-flight pointer); at most
// 26 whole records, copied in ring order into dst. The end of the copied records becomes
// the in-flight pointer. Returns the byte count.
uint32_t batch_take(const Report_Ring &g, bool first, uint8_t *dst) {
    Ring_Ptrs p;
    // The result can be ignored here: a ring that was just reset has equal pointers and gives a
    // batch of 0 bytes.
    ring_read(g, &p);
    uint32_t n = ring_dist(g, p.r, first ? p.w : p.f);
    // A full ring may have pushed the read pointer past the in-flight one. In a ring of 60 bytes
    // with read at 12, in flight at 6 and write at 30, the distance wraps to 54 while 18 bytes are
    // queued, so nothing is sent again from this ring.
    if (!first && n > ring_dist(g, p.r, p.w)) n = 0; // an in-flight pointer past the queue
    if (n > BATCH_MAX) n = BATCH_MAX;
    // Cuts off a partial record, so the record count in the frame agrees with the bytes copied.
    n -= n % RECORD_LEN;
    const uint32_t from = p.r == g.end ? g.start : p.r;
    // The part up to the end of the ring; the rest continues at start. With 12 bytes left before
    // end and n = 30, the first read takes 12 bytes and the second 18.
    const uint32_t part = n < g.end - from ? n : g.end - from;
    CPU_CHARGE(CPU_COST_COPY_BYTE * n);
    if (part != 0) SRAM_Read_Buff(dst, uint16_t(part), from);
    if (n > part) SRAM_Read_Buff(dst + part, uint16_t(n - part), g.start);
    // Kept in SRAM beside the other pointers, so batch_done can later release exactly these bytes,
    // whatever has been queued since.
    SRAM_Write_DW(ring_advance(g, p.r, n), g.ptrs + 8);
    return n;
}

// The batch in flight is done (acknowledged or abandoned): the read pointer moves to the
// in-flight pointer, never backwards past records queued after a full ring moved it on.
void batch_done(const Report_Ring &g) {
    Ring_Ptrs p;
    if (!ring_read(g, &p)) return;
    // The same test as in batch_take: an in-flight pointer outside the queued stretch leaves the
    // read pointer alone, and the newer records still go out.
    if (ring_dist(g, p.r, p.f) <= ring_dist(g, p.r, p.w)) {
        SRAM_Write_DW(p.f, g.ptrs + 4);
        p.r = p.f;
    }
    Dbg_Println(DBG_BIT_NET_STATUS, "%s_Readaddr:%08X Ackaddr:%08X", g.name, unsigned(p.r), unsigned(p.f));
}

// ---------------------------------------------------------------- power-change block
constexpr uint32_t PC_BLOCK = SRAM_PowerChange_Pending_Addr;            // 0xC011
// The scan reads the block in one transfer and indexes the copy with the pc_ offsets, which count
// from the byte of pending bits.
constexpr uint32_t PC_BLOCK_LEN = SRAM_PowerChange_End_Addr - PC_BLOCK + 1; // up to the last stamp byte
constexpr uint32_t PC_WINDOW_MS = 4000;
uint32_t pc_cur(uint32_t ch) { return SRAM_PowerChange_Current_Addr(ch) - PC_BLOCK; }
uint32_t pc_rep(uint32_t ch) { return SRAM_PowerChange_Reported_Addr(ch) - PC_BLOCK; }
uint32_t pc_stamp(uint32_t ch) { return SRAM_PowerChange_Stamp_Addr(ch) - PC_BLOCK; }

// ---------------------------------------------------------------- relay image
constexpr uint32_t RELAY_BYTES = 3;

// ---------------------------------------------------------------- frames
constexpr uint16_t REBOOT_LEN = 38;
// Header 15, four channel bytes, CRC 2.
constexpr uint16_t POWER_LEN = 21;
constexpr uint16_t STATE_HEAD = 22;  // header and the reserved bytes before N
constexpr uint16_t PERIODIC_HEAD = 34;
// Room for two meter phases of 21 bytes and five temperature entries of 8: 34 + 42 + 40 + 2 = 118.
// The buffer is taken at this size and the frame sent at its real length.
constexpr uint16_t PERIODIC_MAX = PERIODIC_HEAD + 2 * 21 + 5 * 8 + 2;
constexpr uint8_t TEMP_ENTRIES_MAX = 5;
// The rent code is byte 15 and the CRC takes bytes 16 and 17.
constexpr uint16_t RENT_REPLY_MIN = 18;
// The last time field, the seconds, is byte 22; the CRC follows it.
constexpr uint16_t TIME_REPLY_MIN = 25;
// Bytes 23 and 24 carry the day hours. In a 25-byte reply the same positions hold the CRC, so the
// length decides whether they may be read.
constexpr uint16_t TIME_REPLY_DAY_HOURS = 27;
// One byte more than the rent reply, for the apply flag in byte 16.
constexpr uint16_t RENT_CMD_MIN = 19;
const char LAUNCHER_PREFIX[] = "Launcher_";
const char LAUNCHER_FALLBACK[] = "Launcher_R9G_V02 ";

// Passes started_here as true, so these frames are also written to the event log. The send gives
// the large buffer back.
uint8_t send_to_server(uint16_t len) { return UDP_Large_Frame_Send(len, server_info.dis_ip, server_info.dis_port, true); }

uint8_t bare_query(uint8_t cmd) {
    uint8_t *f = UDP_Large_Frame(UDP_FRAME_MIN_LEN);
    UDP_Add_Header(f, cmd, UDP_FRAME_MIN_LEN, UDP_Exchange_Frame_No());
    return send_to_server(UDP_FRAME_MIN_LEN);
}

// ---------------------------------------------------------------- rent
// Rent code (register RoomRent) to the room-state word's RoomState; 0 for an unlisted code.
uint8_t rent_room_state(uint8_t code) {
    // Callers also use the 0 as their test for an unknown code, so no listed code may map to it.
    switch (code) {
    case 2: return 1;
    case 8: return 2;
    case 4: return 3;
    case 16: return 4;
    default: return 0;
    }
}

void rent_register_set(uint8_t code) {
    // The whole 32-bit register is compared: a stored 0x102 is replaced by 2 although its low byte
    // matches. An equal value causes no write.
    if (Register_Read_DW(Register_RoomRent_OFFSET) != code) Register_Write_DW(code, Register_RoomRent_OFFSET);
}

// ---------------------------------------------------------------- time
bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, because m - 1 indexes the table. A century year is leap only when 400 divides
// it, so February 2000 has 29 days.
uint8_t month_days(uint32_t y, uint8_t m) {
    static const uint8_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return uint8_t(m == 2 && leap(y) ? 29 : DAYS[m - 1]);
}

// The calendar limits of the two-digit BCD year, as Unix times of the UTC+8 calendar.
constexpr uint32_t UNIX_2000_LOCAL = 946684800u - RTC_UTC_OFFSET_S;
// An exclusive limit, the first second after 2099. It still fits in 32 bits, so each time below it
// does too.
constexpr uint32_t UNIX_2100_LOCAL = 4102444800u - RTC_UTC_OFFSET_S;

// The server's time into the calendar: every field checked first; any bad one is logged
// and the calendar keeps its time. true when the calendar took the time.
bool server_time_take(const uint8_t *d) {
    const uint16_t year = get_u16(d, 15);
    const uint8_t month = d[17], day = d[18], hour = d[20], minute = d[21], second = d[22];
    uint8_t week = d[19];
    // The date, weekday and clock checks all run before the result is used, so one reply can log
    // several bad fields.
    bool ok = true;
    // The date is looked at only when the year is valid, and the month is tested ahead of the day,
    // so month_days never gets a month outside its table.
    if (year < 2000 || year > 2099) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Server time: year %u out of range", unsigned(year));
        ok = false;
    } else if (month < 1 || month > 12 || day < 1 || day > month_days(year, month)) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Server time: no such date %u-%u-%u", unsigned(year), month, day);
        ok = false;
    }
    // A weekday of 7 is taken as 0, because the calendar gets values from 0 to 6.
    if (week == 7) week = 0;
    if (week > 6) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Server time: weekday %u out of range", week);
        ok = false;
    }
    if (hour > 23 || minute > 59 || second > 59) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Server time: no such time %u:%u:%u", hour, minute, second);
        ok = false;
    }
    if (!ok) return false;

    S_RTC t;
    // The fields hold BCD: 2024 becomes 24 and then 0x24.
    t.year = DEV_Conversion_To_HEX(uint8_t(year - 2000));
    t.month = DEV_Conversion_To_HEX(month);
    t.day = DEV_Conversion_To_HEX(day);
    t.week = DEV_Conversion_To_HEX(week);
    t.hour = DEV_Conversion_To_HEX(hour);
    t.minute = DEV_Conversion_To_HEX(minute);
    t.second = DEV_Conversion_To_HEX(second);
    Dbg_Println(DBG_BIT_NET_STATUS, "Server time %02X-%02X-%02X %02X:%02X:%02X week %02X", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.week);

    const int16_t zone = g_time_info.timezone;
    if (zone != 0) {
        CPU_CHARGE(CPU_COST_CALENDAR);
        // The zone is a signed number of hours, and 64-bit signed arithmetic keeps a negative one
        // from wrapping. Zone -1 at 00:30 on 1 January 2000 gives 946657800 - 3600 = 946654200,
        // below the lower limit of 946656000, so that time is refused.
        const int64_t shifted = int64_t(RTC_Conversion_To_Unix(&t)) + int64_t(zone) * 3600;
        if (shifted < int64_t(UNIX_2000_LOCAL) || shifted >= int64_t(UNIX_2100_LOCAL)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Server time: zone %d leaves the calendar's years", int(zone));
            return false;
        }
        Unix_Conversion_To_RTC(&t, uint32_t(shifted));
        Dbg_Println(DBG_BIT_NET_STATUS, "Zone %d: %02X-%02X-%02X %02X:%02X:%02X", int(zone), t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
    }
    // One BCD field per byte, the smallest unit lowest: 12:34:56 on weekday 3 is 0x03123456, and
    // 17 May 2024 is 0x00240517.
    NetRTC_WriteDate(uint32_t(t.second) | uint32_t(t.minute) << 8 | uint32_t(t.hour) << 16 | uint32_t(t.week) << 24,
                     uint32_t(t.day) | uint32_t(t.month) << 8 | uint32_t(t.year) << 16);
    // Set only after the calendar was written, so a refused time leaves these flags as they were.
    server_info.sync_tick = 1;
    DevActionGlobal.TimeSyncFlag = 3;
    DevActionGlobal.TimeGetFlag = uint8_t(DevActionGlobal.TimeGetFlag + 1);
    return true;
}

// Day start and end hours, each taken only when it is an hour of the day.
void day_hours_take(uint8_t start, uint8_t end) {
    if (start <= 23) DevActionGlobal.DayStart = start;
    else Dbg_Println(DBG_BIT_NET_STATUS, "Day start hour %u out of range", start);
    if (end <= 23) DevActionGlobal.DayEnd = end;
    else Dbg_Println(DBG_BIT_NET_STATUS, "Day end hour %u out of range", end);
    Dbg_Println(DBG_BIT_NET_STATUS, "Day hours %u - %u", DevActionGlobal.DayStart, DevActionGlobal.DayEnd);
}

} // namespace

// ---------------------------------------------------------------- scans
void Udp_Scan_Roomstate(void) {
    CPU_CHARGE(CPU_COST_TASK);
    Ring_Ptrs p;
    // The pointers read here are not used. The call is made for its repair: a ring with damaged
    // pointers is emptied before the loop below queues relay changes.
    ring_read(ROOM_RING, &p);

    uint8_t now_bits[RELAY_BYTES], reported[RELAY_BYTES];
    SRAM_Read_Buff(now_bits, RELAY_BYTES, SRAM_BUS_N7IO_State_Addr);
    SRAM_Read_Buff(reported, RELAY_BYTES, SRAM_Relay_Reported_Addr);
    for (uint8_t i = 0; i < RELAY_BYTES; i++) {
        // Each set bit is a relay whose state differs from the one last queued for the server.
        const uint8_t diff = uint8_t(now_bits[i] ^ reported[i]);
        if (diff == 0) continue;
        Dbg_Println(DBG_BIT_NET_STATUS, "Relay byte %u: %02X reported %02X", i, now_bits[i], reported[i]);
        for (uint8_t b = 0; b < 8; b++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            if (!(diff & (1u << b))) continue;
            const uint16_t state = (now_bits[i] & (1u << b)) ? 1 : 2; // 1 on, 2 off
            // Loops are numbered from 1 across the three bytes: bit 2 of byte 1 is loop 1 * 8 + 2
            // + 1 = 11.
            Udp_Addtion_Roomstate(Dev_Host_HVout, 0, uint16_t(i * 8 + b + 1), state);
        }
        // Stored once all changes of this byte are queued, so the next scan does not queue them
        // again.
        SRAM_Write_Byte(now_bits[i], SRAM_Relay_Reported_Addr + i);
    }

    // Any record in either ring, whoever queued it, makes the report due.
    ring_read(ROOM_RING, &p);
    if (p.w != p.r) {
        server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag;
        return;
    }
    ring_read(FAULT_RING, &p);
    if (p.w != p.r) server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag;
}

// Returns the pending bits, one per channel. Only a channel whose window is open is compared; once
// closed, the scan does not open it again and ignores a difference between its current and
// reported values.
uint8_t UDP_ActSend_PowerChange_Scan_State(void) {
    CPU_CHARGE(CPU_COST_TASK);
    uint8_t blk[PC_BLOCK_LEN];
    SRAM_Read_Buff(blk, PC_BLOCK_LEN, PC_BLOCK);
    uint8_t pending = blk[0];
    bool changed = false;
    const uint32_t now = SysTick_1ms;
    for (uint32_t ch = 0; ch < POWERCHANGE_CHANNELS; ch++) {
        const uint8_t bit = uint8_t(1u << ch);
        const uint32_t stamp = get_u32(blk, pc_stamp(ch));
        if (!Time_Passed(now, stamp, PC_WINDOW_MS)) {
            // Still open: the scans keep it open while they follow each other within 4 s.
            SRAM_Write_DW(now, PC_BLOCK + pc_stamp(ch));
            const uint8_t cur = blk[pc_cur(ch)], rep = blk[pc_rep(ch)];
            if (cur != rep) {
                if (ch == POWERCHANGE_CH_ELE)
                    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Room power change %u -> %u", rep, cur);
                // The value counts as reported before it is sent, which keeps the next scan from
                // raising the same change again. From here on only the pending bit shows that the
                // server has yet to confirm it.
                SRAM_Write_Byte(cur, PC_BLOCK + pc_rep(ch));
                pending |= bit;
                changed = true;
            }
        } else if (pending & bit) {
            // Closed with a change still unacknowledged: it is forgotten.
            pending = uint8_t(pending & ~bit);
            // Written at once, because the write after the loop happens only when some value
            // changed.
            SRAM_Write_Byte(pending, SRAM_PowerChange_Pending_Addr);
        }
    }
    if (changed) {
        SRAM_Write_Byte(pending, SRAM_PowerChange_Pending_Addr);
        const uint8_t sta = server_info.udp_sta;
        if ((server_info.active_cmd_flag & UDP_ActSend_PowerChange_Flag) &&
            server_info.udp_send_flag == UDP_ActSend_PowerChange_Flag && (sta == 3 || sta == 4)) {
            // The report in flight is out of date: it is built again with a new number.
            server_info.udp_sta = 2;
        } else {
            server_info.active_cmd_flag |= UDP_ActSend_PowerChange_Flag;
        }
    }
    return pending;
}

// ---------------------------------------------------------------- senders
uint8_t Udp_Internal_Power_Change_Report_CMD(void) {
    uint8_t blk[1 + 2 * POWERCHANGE_CHANNELS];
    // Covers the pending byte and the current and reported values, but no stamps, so pc_rep has to
    // stay within this shorter copy.
    SRAM_Read_Buff(blk, sizeof blk, PC_BLOCK);
    uint8_t *f = UDP_Large_Frame(POWER_LEN);
    UDP_Add_Header(f, In_Power_Change_Cmd, POWER_LEN, UDP_Exchange_Frame_No());
    // A channel without a pending bit goes out as 0, not as its present value: pending bits 0x05
    // send the reported values of channels 0 and 2, and 0 for channels 1 and 3.
    for (uint32_t ch = 0; ch < POWERCHANGE_CHANNELS; ch++)
        f[15 + ch] = (blk[0] & (1u << ch)) ? blk[pc_rep(ch)] : 0;
    Dbg_Println(DBG_BIT_NET_STATUS, "Power change report %02X: %u %u %u %u", blk[0], f[15], f[16], f[17], f[18]);
    return send_to_server(POWER_LEN);
}

uint8_t Udp_Internal_RoomState(void) {
    // With a retry count of 0 the report takes what is queued now; later attempts repeat that
    // batch, and records added in the meantime wait for another report.
    const bool first = server_info.udp_retry_cnt == 0;
    const uint16_t no = UDP_Exchange_Frame_No();
    uint8_t *f = UDP_Large_Frame(STATE_HEAD + 2 + 2 * BATCH_MAX + 2);
    const uint32_t n = batch_take(ROOM_RING, first, f + STATE_HEAD + 1);
    // The fault batch starts behind the room batch and its own count byte. With 3 room and 2 fault
    // records, N is byte 22, the room records are 23 to 40, M is 41, the fault records are 42 to
    // 53, and the CRC brings the length to 56.
    const uint32_t m = batch_take(FAULT_RING, first, f + STATE_HEAD + 2 + n);
    if (n == 0 && m == 0) {
        // Nothing is sent on this path, so the buffer has to be given back here or it would stay
        // taken.
        UDP_Large_Frame_Drop();
        return 1;
    }
    const uint16_t len = uint16_t(STATE_HEAD + 2 + n + m + 2);
    UDP_Add_Header(f, In_DevState_Cmd, len, no);
    f[STATE_HEAD] = uint8_t(n / RECORD_LEN);
    f[STATE_HEAD + 1 + n] = uint8_t(m / RECORD_LEN);
    Dbg_Print_Buff(DBG_BIT_NET_STATUS, "Device state report", f, len - 2u);
    return send_to_server(len);
}

// A ring that added no records to the report has its in-flight pointer at the read position, so
// nothing is released from it.
void Udp_Internal_RoomState_Drop_Batch(void) {
    batch_done(ROOM_RING);
    batch_done(FAULT_RING);
}

// Writes 8-byte entries in list order and returns how many. buf must hold 8 * max bytes; once max
// is reached, further devices are left out.
uint8_t Find_TempDevice_List_Information(uint8_t *buf, uint8_t max) {
    uint8_t count = 0;
    const uint32_t end = SRAM_Device_List_Start_Addr + uint32_t(Find_The_Number_Of_Device_In_The_List()) * SRAM_Device_Slot_Size;
    for (uint32_t rec = SRAM_Device_List_Start_Addr; rec < end && count < max; rec += SRAM_Device_Slot_Size) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint8_t id[2];
        SRAM_Read_Buff(id, 2, rec);
        if (id[0] != DEV_RS485_TEMP) continue;
        // The field offsets used below hold only for a record of exactly this layout, so one with
        // another length or a failed data check is skipped before its fields are read.
        if (SRAM_Read_Word(rec + DEV_OFF_DATA_LEN) != DEV_HEADER_LEN + RS485_TEMP_INFO_LEN || Device_Data_Check(rec) != 0)
            continue;
        TemState_Struct last;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&last), sizeof last,
                       rec + DEV_HEADER_LEN + offsetof(RS485_TEMP_INFO, TemStateLast));
        uint8_t *e = buf + 8u * count;
        e[0] = DEV_RS485_TEMP;
        e[1] = id[1];
        put_u16(e, 2, 0);
        // The number of data bytes that follow: the state word and one more byte.
        e[4] = 3;
        put_u16(e, 5, Dev_Temp_State_Data(&last));
        e[7] = SRAM_Read_Byte(rec + DEV_HEADER_LEN + offsetof(RS485_TEMP_INFO, indoor_dec_temp));
        count++;
    }
    return count;
}

uint8_t Udp_Internal_Periodic_Report_PackSend(void) {
    uint8_t blk[PC_BLOCK_LEN];
    SRAM_Read_Buff(blk, PC_BLOCK_LEN, PC_BLOCK);
    uint8_t *f = UDP_Large_Frame(PERIODIC_MAX);
    f[15] = 4;
    uint8_t power = uint8_t(DevAction_EleState_Get() & 3);
    // Bits 2 and 3 carry channel 1, and only while a card device is in the list; otherwise they
    // stay 0. A power state of 1 with a channel value of 2 gives 0x09.
    if (Find_AllDevice_List_Information(DEV_RS485_CARD, 1) != 0) power |= uint8_t((blk[pc_cur(1)] & 3) << 2);
    f[16] = power;
    f[17] = blk[pc_cur(2)];
    f[18] = blk[pc_cur(3)];
    ServiceInfo_Get_ALL_Loop_State(f + 19);
    const uint32_t rent = Register_Read_DW(Register_RoomRent_OFFSET);
    // The register is wider than the code. Without the test of the whole value, 0x102 would be
    // reported as rent code 2. An unlisted code goes out as 0.
    f[27] = rent_room_state(uint8_t(rent)) != 0 && rent < 0x100 ? uint8_t(rent) : 0;
    f[28] = blk[SRAM_PowerChange_Periodic_Addr - PC_BLOCK];
    f[29] = uint8_t(DevActionGlobal.DimGlobalValue);

    uint16_t at = PERIODIC_HEAD;
    uint8_t entries = 0;
    const uint32_t meter = Find_AllDevice_List_Information(Dev_Energy_Monitor, 1);
    // The stored length must cover the whole structure before the two phase blocks are read from
    // it.
    if (meter != 0 && SRAM_Read_Word(meter + DEV_OFF_DATA_LEN) >= DEV_HEADER_LEN + sizeof(RS485_ENERGYMONITOR_INFO)) {
        for (uint8_t phase = 0; phase < 2; phase++) {
            f[at] = Dev_Energy_Monitor;
            f[at + 1] = 1;
            put_u16(f, at + 2u, uint16_t(phase + 1));
            f[at + 4] = ENERGYMONITOR_PHASE_LEN;
            SRAM_Read_Buff(f + at + 5, ENERGYMONITOR_PHASE_LEN, meter + DEV_HEADER_LEN + phase * ENERGYMONITOR_PHASE_LEN);
            at = uint16_t(at + 5 + ENERGYMONITOR_PHASE_LEN);
            entries++;
        }
    }
    const uint8_t temps = Find_TempDevice_List_Information(f + at, TEMP_ENTRIES_MAX);
    at = uint16_t(at + 8u * temps);
    // The count stands ahead of the entries but is known only now. Two phases and one temperature
    // device give 3 entries and a length of 34 + 42 + 8 + 2 = 86.
    f[33] = uint8_t(entries + temps);
    const uint16_t len = uint16_t(at + 2);
    // Not retransmitted, but its number is kept: an acknowledgement that comes later counts.
    UDP_Add_Header(f, In_PeriodicReport_Cmd, len, UDP_Exchange_Frame_No());
    return send_to_server(len);
}

uint8_t Udp_Internal_Reboot_Reason_Report_CMD(void) {
    uint8_t *f = UDP_Large_Frame(REBOOT_LEN);
    UDP_Add_Header(f, In_Reboot_Reason_Cmd, REBOOT_LEN, UDP_Exchange_Frame_No());
    uint8_t text[20];
    SRAM_Read_Buff(text, sizeof text, SRAM_Launcher_Version_Addr);
    // Only the nine characters of the prefix are compared, without the terminator. When they do
    // not match, the fixed text is sent instead, padded with zeros.
    if (std::memcmp(text, LAUNCHER_PREFIX, sizeof LAUNCHER_PREFIX - 1) != 0) {
        std::memset(text, 0, sizeof text);
        std::memcpy(text, LAUNCHER_FALLBACK, sizeof LAUNCHER_FALLBACK - 1);
    }
    // Fills bytes 16 to 34. A twentieth character would land on byte 35, which holds the reset
    // reason. Byte 15 stays 0 from the cleared buffer.
    std::memcpy(f + 16, text, 19);
    f[35] = SRAM_Read_Byte(SRAM_Reset_Reason_Addr);
    return send_to_server(REBOOT_LEN);
}

uint8_t Udp_Internal_GetRoomRent_CMD(void) { return bare_query(In_Get_RoomRent_Cmd); }
uint8_t Udp_Internal_GetTime_CMD(void) { return bare_query(In_QueryTime_Cmd); }

// ---------------------------------------------------------------- acknowledgements
uint8_t Udp_Internal_Power_Change_Report_Process(const uint8_t *data, uint16_t len) {
    const uint8_t r = Udp_Internal_Report_Ack(data, len, UDP_ActSend_PowerChange_Flag);
    if (r != UDP_RESULT_DONE) return r;
    // One report carries all pending channels, so a single accepted acknowledgement clears all
    // their bits.
    SRAM_Write_Byte(0, SRAM_PowerChange_Pending_Addr);
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_RoomState_Process(const uint8_t *data, uint16_t len) {
    const uint8_t r = Udp_Internal_Report_Ack(data, len, UDP_ActSend_DevState_Flag);
    if (r != UDP_RESULT_DONE) return r;
    // Reached only after an accepted acknowledgement; releasing the batch on a rejected one would
    // lose records the server may not have.
    Udp_Internal_RoomState_Drop_Batch();
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_Periodic_Report_Process(const uint8_t *data, uint16_t len) {
    return Udp_Internal_Report_Ack(data, len, UDP_ActSend_Periodic_Flag);
}

uint8_t Udp_Internal_Reboot_Reason_Report_Process(const uint8_t *data, uint16_t len) {
    return Udp_Internal_Report_Ack(data, len, UDP_ActSend_Reboot_Flag);
}

uint8_t Udp_Internal_GetRoomRent_Process(const uint8_t *data, uint16_t len) {
    if (!UDP_Frame_CRC_OK(data, len)) return UDP_RESULT_CRC_ERROR;
    if (len < RENT_REPLY_MIN) return 1; // no rent code: the query is asked again
    // Comes before the code is judged, so a reply with an unknown code also goes through the
    // acknowledgement, and the room then keeps its state.
    const uint8_t r = Udp_Internal_Report_Ack(data, len, UDP_ActSend_RoomState_Flag);
    if (r != UDP_RESULT_DONE) return r;
    const uint8_t code = data[15];
    const uint8_t state = rent_room_state(code);
    if (state == 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Room rent reply: code %u unknown", code);
        return UDP_RESULT_DONE;
    }
    // Has to be read before rent_register_set stores the new code, or no change would ever be
    // seen.
    const bool changed = Register_Read_DW(Register_RoomRent_OFFSET) != code;
    Dbg_Println(DBG_BIT_NET_STATUS, "Room rent reply: %u", code);
    if (changed && (code == 2 || code == 8)) {
        // The room is let again or left: its next power-on is the first.
        Dbg_Println(DBG_BIT_NET_STATUS, "Room rent %u: first power-on", code);
        ServiceInfo_Set_first_power_on(1);
    }
    rent_register_set(code);
    DevAction_RoomState_Set(state);
    return UDP_RESULT_DONE;
}

uint8_t Udp_Internal_GetTime_Process(const uint8_t *data, uint16_t len) {
    if (!UDP_Frame_CRC_OK(data, len)) return UDP_RESULT_CRC_ERROR;
    if (len < TIME_REPLY_MIN) return 1; // no time in it: the query is asked again
    const uint8_t r = Udp_Internal_Report_Ack(data, len, UDP_ActSend_TimeSync_Flag);
    if (r != UDP_RESULT_DONE) return r;
    // Taken separately from the time, so valid day hours are kept even when the time in the same
    // reply is refused.
    if (len >= TIME_REPLY_DAY_HOURS) day_hours_take(data[23], data[24]);
    // The result is not used: the reply counts as handled even when the calendar refused its time.
    server_time_take(data);
    return UDP_RESULT_DONE;
}

// ---------------------------------------------------------------- 0x0C
uint8_t Udp_Internal_RoomRent_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    // The length in the header must also equal the received one. A frame that fails here changes
    // nothing and gets no acknowledgement.
    if (!UDP_Frame_CRC_OK(data, len) || get_u16(data, 2) != len || len < RENT_CMD_MIN) return UDP_RESULT_CRC_ERROR;
    const uint8_t code = data[15], apply = data[16];
    const uint8_t state = rent_room_state(code);
    if (state != 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "Set room rent %u, apply %u", code, apply);
        // The apply flag only adds the hand-over to the service device; the register and the room
        // state are set with or without it.
        if (apply == 1) {
            Dbg_Println(DBG_BIT_NET_STATUS, "Room rent %u handed to the service device", code);
            ServiceInfo_Set_RoomState(state);
        }
        rent_register_set(code);
        DevAction_RoomState_Set(state);
    } else {
        Dbg_Println(DBG_BIT_NET_STATUS, "Set room rent: code %u unknown", code);
    }
    // Sent for an unknown code as well. It repeats the frame number of the command, from bytes 9
    // and 10, and goes back to the address and port the command came from.
    Udp_Internal_Process_Ack(In_Set_RoomRent_Cmd, get_u16(data, 9), ip, port);
    return UDP_RESULT_DONE;
}
