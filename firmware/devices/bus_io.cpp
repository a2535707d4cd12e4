/*
 * Runs the polled serial exchange with the bus I/O module and keeps its record in external RAM. A
 * poll loads the record, picks one command from the pending flags, builds and sends the frame,
 * then stores the record again. A reply is checked, confirms the command it answers and is decoded
 * into input, output, relay and clock state. The access routines at the end mostly change flags in
 * the record, and a later poll turns these into frames. Most routines share one working copy, so a
 * record must be written back before another of them runs.
 */
#include "devices/bus_io.h"

#include <cstring>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/packed.h"
#include "board/rtc.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "bus/dev_fun.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "local/lv_input.h"
#include "logic/dev_action.h"
#include "pctest/pc_test.h"

// 0 makes the next accepted reply go to decide_version alone; 1 lets replies be confirmed and
// decoded. It lies outside the record and is distinct from the record's DI_Init_flag, which says
// that the input levels have been taken over.
uint8_t DI_Init_flg;
// Counts replies whose module clock equals the calendar in all seven fields. Writing the calendar
// sets it back to 0.
uint8_t rtc_err;

namespace {

constexpr uint16_t INFO_LEN = sizeof(BUS_N7IO_INFO);
constexpr uint8_t DI_CFG_TAIL[4] = {0x03, 0xE8, 0x0B, 0xB8};

uint8_t *bytes_of(BUS_N7IO_INFO *info) { return reinterpret_cast<uint8_t *>(info); }

// The working copy of the module record for the driver's own calls (poll, reply, access
// routines). None of them calls another while it holds the copy, and the 396 bytes stay
// off the stack of the bus port chain.
struct N7IO_Work {
    Device_Public_Information_G h;
    BUS_N7IO_INFO info;
};
N7IO_Work work;

// Two-bit fields: item n in byte n / 4, bits 2 (n mod 4) and 2 (n mod 4) + 1.
void put2(uint8_t *buf, unsigned n, uint8_t v) { buf[n / 4] = uint8_t(buf[n / 4] | ((v & 3u) << (2 * (n % 4)))); }
// Item 5, for example, is read from byte 1, bits 2 and 3.
uint8_t get2(const uint8_t *buf, unsigned n) { return uint8_t((buf[n / 4] >> (2 * (n % 4))) & 3u); }

// A version that passes neither this test nor the next is handled as the third layout, which the
// debug texts call N14IO.
bool layout_nxio(uint8_t version) { return version == N7IO_VERSION_NXIO; }
bool layout_n7io(uint8_t version) { return version == N7IO_VERSION_N7IO; }

// The type byte of the next frame: a new sequence number when the last send was answered,
// else the same one with the repeat bit.
uint8_t next_type_byte(BUS_N7IO_INFO *info) {
    // A non-zero count means that a counted send is still unanswered. Keeping the number lets a
    // reply to either the first frame or its repeat pass the sequence check in
    // BUS_N7IO_Reply_Handle.
    if (info->DevSendCnt != 0) return uint8_t(info->DevSendSN | BUS_Retry_Flag);
    uint8_t sn = info->DevSendSN;
    // The number has to stay within 0 to 15, because the reply check compares it with the low four
    // bits of the type byte.
    KZR_SN_Get(&sn, 0, 15);
    info->DevSendSN = sn;
    return sn;
}

// The clock of a 0x27 frame: the server time run on from its arrival once one was
// received, else the module clock as it stands.
void frame_clock(uint8_t *out) {
    S_RTC t;
    if (DevActionGlobal.TimeSyncFlag & TIMESYNC_SERVER_TIME) {
        CPU_CHARGE(CPU_COST_CALENDAR);
        // The unsigned difference stays right when the seconds counter wraps. Adding it to the
        // Unix time lets the conversion carry over minutes, midnight and month ends.
        uint32_t elapsed = SysTick_1s - g_time_info.Mcu_GetTime_tick;
        Unix_Conversion_To_RTC(&t, RTC_Conversion_To_Unix(&Net_RTC_Data) + elapsed);
    } else {
        t = MCU_RTC_Data;
    }
    out[0] = t.year;
    out[1] = t.month;
    out[2] = t.day;
    out[3] = t.hour;
    out[4] = t.minute;
    out[5] = t.second;
    out[6] = t.week;
}

// Chooses the command of a counted poll and prepares its flags: the first that applies.
uint8_t poll_command(BUS_N7IO_INFO *info, uint32_t now) {
    // Switching the music off goes before everything else and is repeated on each counted poll
    // until confirm clears the flag or the time plus N7IO_MUSIC_OFF_ADD_MS has run out. Other
    // pending commands wait meanwhile. The unsigned difference survives a wrap of the millisecond
    // tick.
    if (info->Music_Power_Off_Enable_Flag == 1) {
        if (uint32_t(now - info->Music_Power_Off_Tick) < info->Music_Power_Off_Time + N7IO_MUSIC_OFF_ADD_MS)
            return KZR_N7IO_CloseMusic_CMD;
        info->Music_Power_Off_Enable_Flag = 0;
    }
    if (info->Relay_Control_Flag != 0) {
        // The copy notes which relays this frame carries, so that the reply clears those bits and
        // leaves requests made after the send pending.
        info->Last_Relay_Control_Flag = info->Relay_Control_Flag;
        return KZR_N7IO_Set_Relay_CMD;
    }
    if (info->Relay_Inching_Control_Flag != 0) {
        info->Last_Relay_Inching_Control_Flag = info->Relay_Inching_Control_Flag;
        return KZR_N7IO_Set_Relay_Inching_CMD;
    }
    if (info->DI_Control_Flag != 0) {
        // While the reset flag stands, each input configuration sent restarts the settling time.
        // Clearing DI_Init_flag also makes BUS_N7IO_Relays_Known answer 0 until the module has
        // settled again.
        if (info->DI_Reset_Flag == 1) {
            info->DI_Reset_Tick = now;
            info->DI_Init_flag = 0;
        }
        info->Last_DI_Control_Flag = info->DI_Control_Flag;
        return KZR_N7IO_Set_Di_CMD;
    }
    if (info->DO_Control_Flag != 0) {
        // Bit 7 is dropped before the flag is used. A flag of 0x80 alone therefore sends one frame
        // that selects no output and leaves nothing pending.
        info->DO_Control_Flag = uint8_t(info->DO_Control_Flag & 0x7Fu);
        info->Last_DO_Control_Flag = info->DO_Control_Flag;
        return KZR_N7IO_Set_Do_CMD;
    }
    if (info->DO_Inching_Control_Flag != 0) {
        info->DO_Inching_Control_Flag = uint8_t(info->DO_Inching_Control_Flag & 0x7Fu);
        info->Last_DO_Inching_Control_Flag = info->DO_Inching_Control_Flag;
        return KZR_N7IO_Set_Do_Inching_CMD;
    }
    // This is reached when no input configuration is pending any more, so after a lost
    // configuration the inputs are set up before the relays are sent again.
    if (info->Relay_Reset_Flag == 1) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO Relay Reset!!!!!!");
        info->Relay_Reset_Flag = 0;
        // All 32 bits are set although a frame carries 20 or 24 relays. The copy in
        // Last_Relay_Control_Flag holds the same 32 bits, so one confirmation clears the surplus
        // ones as well.
        info->Relay_Control_Flag = 0xFFFFFFFFu;
        info->Last_Relay_Control_Flag = info->Relay_Control_Flag;
        return KZR_N7IO_Set_Relay_CMD;
    }
    uint8_t sync = DevActionGlobal.TimeSyncFlag;
    if (info->rtc_set_flag == 1 || (sync & TIMESYNC_SET_MODULE_CLOCK) != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO Set RTC!!!!!!");
        // Both requests are dropped when the command is chosen, not when it is answered, as
        // confirm has no case for the clock. An invalid clock in a later NXIO reply raises
        // rtc_set_flag again.
        info->rtc_set_flag = 0;
        DevActionGlobal.TimeSyncFlag = uint8_t(sync & ~TIMESYNC_SET_MODULE_CLOCK);
        return KZR_N7IO_SetRTC_CMD;
    }
    return KZR_N7IO_Inquire_CMD;
}

// Counts a send until a reply clears the counter. If N7IO_OFFLINE_SENDS were 5, five unanswered
// sends would raise the count to 5 and the sixth would mark the module offline and set the count
// to 0, so the next frame takes a new sequence number.
void note_counted_send(const Device_Public_Information_G &h, BUS_N7IO_INFO *info) {
    info->inquire_tick = SysTick_1ms;
    KZR_Communication_Record(&info->comm_record, KZR_COMM_OPT_SEND, 0);
    if (info->DevSendCnt < N7IO_OFFLINE_SENDS) {
        info->DevSendCnt++;
        return;
    }
    if (info->DevOffline != DEV_IS_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO OFFLINE");
        LOG_Device_Online_Record(h.type, h.addr, 2);
    }
    info->DevOffline = DEV_IS_OFFLINE;
    info->DevSendCnt = 0;
    // DevOfflineLast remembers the line state last passed on as a fault, so the fault is written
    // on the change and not on every later round of unanswered sends.
    if (info->DevOfflineLast != DEV_IS_OFFLINE) {
        info->DevOfflineLast = DEV_IS_OFFLINE;
        Write_Device_Fault_State(h.type, h.addr, In_ErrFun_LineState, 1);
    }
}

// Runs for each accepted reply, but logs and clears the line fault only on the change from
// offline. Setting the send count to 0 is what lets next_type_byte move on to a new sequence
// number.
void note_online(const Device_Public_Information_G &h, BUS_N7IO_INFO *info) {
    if (info->DevOffline == DEV_IS_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO LogInfo_Device_Online...........");
        LOG_Device_Online_Record(h.type, h.addr, 1);
    }
    info->DevSendCnt = 0;
    info->DevOffline = DEV_IS_ONLINE;
    if (info->DevOfflineLast == DEV_IS_OFFLINE) {
        info->DevOfflineLast = DEV_IS_ONLINE;
        Write_Device_Fault_State(h.type, h.addr, In_ErrFun_LineState, 0);
    }
}

// The first accepted reply after start (or after a DI mismatch) decides the layout by its
// length; it is not decoded further.
void decide_version(BUS_N7IO_INFO *info, const uint8_t *f, uint16_t len) {
    // From the next reply on, frames are confirmed and decoded.
    DI_Init_flg = 1;
    if (len > N7IO_DECIDE_NXIO_OVER) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "NXIO USE_FLOOR_TYPE");
        info->N7IO_Version = N7IO_VERSION_NXIO;
        // Thirteen bits, inputs 0 to 12, are marked pending, so a coming poll sends the whole
        // input configuration. The shorter layout below marks seven, inputs 0 to 6.
        info->DI_Control_Flag = 0x1FFFu;
        // The version byte is byte 23: a shorter reply does not hold it.
        if (len >= N7IO_LAYOUT_LEN_NXIO) info->comm_version = f[23];
    } else {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO USE_FLOOR_TYPE");
        info->N7IO_Version = N7IO_VERSION_N7IO;
        info->DI_Control_Flag = 0x7Fu;
    }
    info->Last_DI_Control_Flag = 0;
    // Keeps the full input mask of this layout, because DI_Control_Flag loses bits as inputs are
    // confirmed and decode needs the whole mask to start over.
    info->NxIO_DI_Control_Flag = info->DI_Control_Flag;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "IO VERSION:%d", info->N7IO_Version);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Control_Flag:%X", unsigned(info->DI_Control_Flag));
}

// A result equal to the last command minus 0x20 confirms it: its pending bits lose those
// the frame carried.
void confirm(uint32_t rec, BUS_N7IO_INFO *info, const uint8_t *f, uint16_t len) {
    uint8_t result = f[PKT_PARA];
    // The clock command 0x27, for example, is answered by result 0x07. With any other result the
    // pending bits stay, and the command is chosen again by a later poll.
    if (result != uint8_t(info->Send_Type - 0x20u)) return;
    switch (result) {
    case KZR_N7IO_Relay_Result:
        // Bits requested since the send survive: with 0x5 sent and relay 1 requested afterwards,
        // the flag is 0x7, and clearing 0x5 leaves 0x2 for the next poll.
        info->Relay_Control_Flag &= ~info->Last_Relay_Control_Flag;
        break;
    case KZR_N7IO_Relay_Inching_Result:
        info->Relay_Inching_Control_Flag &= ~info->Last_Relay_Inching_Control_Flag;
        break;
    case KZR_N7IO_Do_Result:
        info->DO_Control_Flag = uint8_t(info->DO_Control_Flag & ~info->Last_DO_Control_Flag);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "KZR_N7IO_Set_DO_Succ");
        break;
    case KZR_N7IO_Do_Inching_Result:
        info->DO_Inching_Control_Flag = uint8_t(info->DO_Inching_Control_Flag & ~info->Last_DO_Inching_Control_Flag);
        break;
    case KZR_N7IO_Di_Result:
        info->DI_Control_Flag = uint16_t(info->DI_Control_Flag & ~info->Last_DI_Control_Flag);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "KZR_N7IO_Set_Di_CMD Clear!!!!!!!");
        // Later input commands no longer restart the settling time, so it runs from the last
        // configuration sent while the flag was set.
        info->DI_Reset_Flag = 0;
        break;
    case KZR_N7IO_CloseMusic_Result:
        info->Music_Power_Off_Enable_Flag = 0;
        // The music module is being switched off: the BUS port rests for that long.
        BUS485_Info.Bus_Stop_Time = info->Music_Power_Off_Time;
        BUS485_Info.Bus_Stop_Flag = 1;
        break;
    default:
        // Leaving here also skips the log entry below, which is kept for confirmed control
        // commands.
        return; // the inquire and the clock clear nothing
    }
    LOG_Device_COMM_Control_Reply_Record2(rec + DEV_OFF_PORT, rec + DEV_OFF_BAUD, f, len);
}

// The module's clock of an NXIO reply (bytes 24-30) keeps the calendar in step.
void take_clock(BUS_N7IO_INFO *info, const uint8_t *f, uint16_t len) {
    // A zero year, month or day means that the reply brings no clock. That is not treated as a
    // wrong clock, so the module's clock is not set because of it.
    if (len >= N7IO_CLOCK_LEN && f[24] != 0 && f[25] != 0 && f[26] != 0) {
        if (KZR_NXIO_RTC_TimeValid(f + 24)) {
            g_time_info.nxio_rtc_cnt = 0;
            g_time_info.time_select = RTC_TIME_SELECT_MODULE;
            S_RTC cur;
            RTC_ReadDate(&cur);
            // The calendar is written on a difference in any field, the seconds and the weekday
            // included.
            if (cur.year != f[24] || cur.month != f[25] || cur.day != f[26] || cur.hour != f[27] ||
                cur.minute != f[28] || cur.second != f[29] || cur.week != f[30]) {
                // The bytes stay in BCD and are packed with the smallest unit lowest. Weekday 3 at
                // 12:34:56 gives 0x03123456, and year 0x24, month 0x05, day 0x17 give 0x00240517.
                uint32_t time = uint32_t(f[29]) | (uint32_t(f[28]) << 8) | (uint32_t(f[27]) << 16) |
                                (uint32_t(f[30]) << 24);
                uint32_t date = uint32_t(f[26]) | (uint32_t(f[25]) << 8) | (uint32_t(f[24]) << 16);
                RTC_WriteDate(time, date);
                RTC_ReadDate(&RTC_Raw_Data);
                rtc_err = 0;
            } else {
                // A module clock that stands still is no longer used.
                if (rtc_err < N7IO_RTC_STANDING_MAX) rtc_err++;
                // The count stops at the limit, so it cannot wrap to 0 and bring the module clock
                // back. Each further equal reply overrides the selection made above.
                if (rtc_err >= N7IO_RTC_STANDING_MAX) g_time_info.time_select = 1;
            }
        } else {
            // Asks a later poll to send the clock to the module, once no command of higher rank is
            // pending.
            info->rtc_set_flag = 1;
        }
    }
    // Ten replies in a row without a valid clock give the module clock up too.
    g_time_info.nxio_rtc_cnt++;
    if (g_time_info.nxio_rtc_cnt >= N7IO_RTC_MISSING_MAX) {
        g_time_info.nxio_rtc_cnt = 0;
        g_time_info.time_select = 1;
    }
}

const char *const DI_FAIL_TEXT[3] = {
    "N7IO DI_Type %d Fail! temp1:%d , temp2:%d",
    "N14IO DI_Type %d Fail! temp1:%d , temp2:%d",
    "NXIO DI_Type %d Fail! temp1:%d , temp2:%d",
};

// Decoding of an accepted reply by the record's layout: inputs, DO, relays, clock, mirror.
void decode(uint32_t rec, BUS_N7IO_INFO *info, const uint8_t *f, uint16_t len) {
    const uint8_t ver = info->N7IO_Version;
    const bool n7 = layout_n7io(ver), nx = layout_nxio(ver);
    // The fixed offsets read below are covered by this length. The clock and the mains period of
    // an NXIO reply lie further back and have their own length checks.
    const uint16_t need = n7 ? N7IO_LAYOUT_LEN_N7IO : nx ? N7IO_LAYOUT_LEN_NXIO : N7IO_LAYOUT_LEN_N14IO;
    if (len < need) {
        // The module answered: the reply confirms as usual, but it holds no state to take.
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO reply %d bytes, layout needs %d: not decoded", len, need);
        return;
    }
    const uint32_t now = SysTick_1ms;
    const bool settled = Time_Passed(now, info->DI_Reset_Tick, N7IO_DI_SETTLE_MS);
    const unsigned inputs = n7 ? N7IO_DI_NUM_N7IO : N7IO_DI_NUM;
    // Types and states take two bits per input. The N7IO layout has two bytes for each, enough for
    // 8 inputs; the others have four bytes for each, enough for 16.
    const uint8_t *types = f + 8;
    const uint8_t *states = n7 ? f + 10 : f + 12;
    bool mismatch = false, di_event = false;
    uint8_t changes = 0;

    // 1. Inputs: a type that matches the configuration confirms it; its state is taken once
    // the module has settled after a re-configuration.
    CPU_CHARGE(CPU_COST_SCAN_ITEM * inputs);
    for (unsigned n = 0; n < inputs; n++) {
        uint8_t t = uint8_t(info->DI_Type[n] & 0x0Fu);
        uint8_t r = get2(types, n);
        // The low four bits of the configured type are compared with the two bits reported. A
        // configured type outside the key to dry contact range also counts as a mismatch, even
        // when both sides agree.
        if (t != r || t < BUS_N7IO_DI_Key_Type || t > BUS_N7IO_DI_Dry_Type) {
            if (n7 && n < 4)
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO DI_Type %d Fail! %d:%d", n, t, r);
            else
                Dbg_Println(DBG_BIT_DEVICE_STATUS, DI_FAIL_TEXT[n7 ? 0 : nx ? 2 : 1], n, t, r);
            mismatch = true;
            continue;
        }
        // A matching type confirms the input by itself, without waiting for the result of the
        // configuration command.
        info->DI_Control_Flag = uint16_t(info->DI_Control_Flag & ~(1u << n));
        // In the N7IO layout inputs 4 and up are taken at once, while all others wait for the
        // settling time.
        if (!settled && !(n7 && n >= 4)) continue;
        uint8_t s = get2(states, n);
        // A key reports presses, so each non-zero state is an event even if it repeats, and its 0
        // is not stored. Other types give an event on a change alone: a contact that stays at 1
        // gives none.
        if (t == BUS_N7IO_DI_Key_Type ? s != 0 : s != info->DI_Start[n]) {
            info->DI_Start[n] = s;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "N7IO DI%d state:%d", n, s);
            di_event = true;
        }
    }
    // 2. Once settled, the view's last levels start from the module's.
    if ((n7 || nx) && info->DI_Init_flag == 0 && settled) {
        // BUS_N7IO_Relays_Known trusts the relay levels from this flag on. They are taken further
        // down in the same call, before the record is stored, so flag and levels reach the record
        // together.
        info->DI_Init_flag = 1;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * N7IO_DI_NUM);
        for (unsigned i = 0; i < N7IO_DI_NUM; i++) {
            info->DI_LastStart[i] = info->DI_Start[i];
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Init_flag Init CH%d:%d", i, info->DI_Start[i]);
        }
    }
    // 3. Level word and DO state.
    info->DI_Level_Actual_Start = n7 ? f[12] : get_u16(f, 16);
    uint16_t dout = n7 ? f[13] : get_u16(f, 18);
    info->DO_Level_Actual_Start = dout;
    // DO_Level_Perfect_Start holds the last value passed to the mirror, so the external RAM is
    // written on a change and not for every reply.
    if (dout != info->DO_Level_Perfect_Start) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, n7 ? "N7IO_DO_Status Change" : nx ? "NXIO_DO_Status Change" : "N14IO_DO_Status Change");
        info->DO_Level_Perfect_Start = dout;
        SRAM_Write_Byte(uint8_t(dout), SRAM_LOG_N7IO_Addr + N7IO_MIRROR_DO_OFF);
        changes++;
    }
    // 4. Version byte, clock and mains period of the newer module.
    if (nx) {
        info->comm_version = f[23];
        take_clock(info, f, len);
        info->AC_period = len >= N7IO_AC_PERIOD_LEN ? f[31] : 0xFFu;
    }
    // 5. Relays.
    const uint8_t *rb = f + (n7 ? 14 : 20);
    // The lowest relay is in bit 0 of the first byte. Bytes 0x01, 0x02, 0x00 give 0x000201, which
    // is relays 0 and 9 on.
    uint32_t relays = uint32_t(rb[0]) | (uint32_t(rb[1]) << 8) | (uint32_t(rb[2]) << 16);
    info->Relay_Level_Actual_Start = relays;
    if (relays != info->Relay_Level_Perfect_Start) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, (n7 || nx) ? "NXIO_Relay_Status Change" : "N14IO_Relay_Status Change");
        info->Relay_Level_Perfect_Start = relays;
        SRAM_Write_Buff(rb, 3, SRAM_LOG_N7IO_Addr + N7IO_MIRROR_RELAY_OFF);
        changes++;
    }
    // 6. A control test of the PC tool sees the mirror.
    if (changes != 0 && g_pc_test.test_flag == PC_TEST_CONTROL)
        KZR_PC_Testing_Data_Reported(2, N7IOTYPE, 0, SRAM_LOG_N7IO_Addr, 4);
    // 7. Input states into the mirror when an event was taken.
    if (di_event) {
        uint32_t word = n7 ? get_u16(f, 10) : get_u32(f, 12);
        // A key that repeats the same state raises an event but leaves the word equal, so the
        // mirror is not written again.
        if (word != info->DI_Perfect_State) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, nx || n7 ? "NXIO_DI_Status Change" : "N14IO_DI_Status Change");
            info->DI_Actual_State = word;
            info->DI_Perfect_State = word;
            // Two bytes are mirrored in every layout, which covers inputs 0 to 7.
            SRAM_Write_Buff(states, 2, SRAM_LOG_N7IO_Addr + N7IO_MIRROR_DI_OFF);
            changes++;
        }
    }
    // 8. A module that reports other input types has lost its configuration: configure
    // every input again, then every relay, and decide the version again.
    if (mismatch) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Reset_Flag");
        // This must come after the input loop, as it brings back the bits that the loop has just
        // cleared for matching inputs. With DI_Init_flg at 0, the next accepted reply decides the
        // layout and marks all inputs pending once more, so the configuration can be confirmed
        // only by a reply after that one.
        info->DI_Control_Flag = info->NxIO_DI_Control_Flag;
        info->Last_DI_Control_Flag = 0;
        info->DI_Reset_Flag = 1;
        info->Relay_Reset_Flag = 1;
        DI_Init_flg = 0;
    }
    // 9. A change seen in the answer to an inquire.
    if (info->Send_Type == KZR_N7IO_Inquire_CMD && changes != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "KZR Inquire_CMD Reply Change");
        LOG_Device_COMM_ASK_TO_Reply_Record2(rec + DEV_OFF_PORT, rec + DEV_OFF_BAUD, now - info->inquire_tick, f, len);
    }
}

void refuse(const char *text, const uint8_t *f, uint16_t len) {
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, text, f, len < N7IO_RecvData_Len_MAX ? len : N7IO_RecvData_Len_MAX);
}

void fill_defaults(BUS_N7IO_INFO *info) {
    std::memset(info, 0, sizeof *info);
    info->N7IO_Version = N7IO_VERSION_INITIAL;
    for (unsigned i = 0; i < N7IO_DI_NUM; i++) {
        // Input 6 differs from the rest: it starts as a key with low level. The level sits in the
        // high bits of the type byte, above the type itself.
        info->DI_Type[i] = (i == 6) ? uint8_t(BUS_N7IO_DI_Key_Type | BUS_N7IO_DI_Level_LOW) : BUS_N7IO_DI_DEFAULT_TYPE;
        info->DI_Detection_Time[i] = BUS_N7IO_DI_DEFAULT_DEBOUNCE;
    }
}

// Read-modify-write of the module record for the access routines; 0 when rec is not a
// valid bus I/O module record.
uint8_t module_read(uint32_t rec, Device_Public_Information_G *h, BUS_N7IO_INFO *info) {
    // Callers pass the result of a device search straight in, and 0 stands for no module found.
    if (rec == 0) return 0;
    return BUS_N7IO_Record_Read(rec, h, info);
}

} // namespace

uint16_t BUS_N7IO_Frame_Build(const BUS_N7IO_INFO *info, uint8_t cmd, uint8_t type_byte, uint8_t *frame) {
    // put2 only sets bits, so the frame has to start as zeros. Items that are not pending then
    // stay 0. The caller's buffer must hold N7IO_FRAME_MAX bytes whatever the command.
    std::memset(frame, 0, N7IO_FRAME_MAX);
    CPU_CHARGE(CPU_COST_FILL_BYTE * N7IO_FRAME_MAX);
    const uint8_t ver = info->N7IO_Version;
    uint8_t *p = frame + PKT_PARA;
    uint16_t len = 7;
    switch (cmd) {
    case KZR_N7IO_Set_Relay_CMD:
    case KZR_N7IO_Set_Relay_Inching_CMD: {
        const unsigned n = layout_nxio(ver) ? 24 : 20;
        const uint32_t flag = cmd == KZR_N7IO_Set_Relay_CMD ? info->Relay_Control_Flag : info->Relay_Inching_Control_Flag;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
        for (unsigned i = 0; i < n; i++) {
            if (flag & (1u << i)) put2(p, i, cmd == KZR_N7IO_Set_Relay_CMD ? info->Relay_Control[i] : info->Relay_Mode[i]);
        }
        // Four relays share a byte: 24 relays need 6 bytes and give length 13, 20 relays need 5
        // and give 12.
        len = uint16_t(7 + n / 4);
        if (cmd == KZR_N7IO_Set_Relay_Inching_CMD) {
            // The times of all relays are sent, not just those pending, at two bytes each. The
            // frame ends at 13 + 48 = 61 bytes for NXIO and at 12 + 40 = 52 otherwise.
            for (unsigned i = 0; i < n; i++) put_u16_be(frame, len + 2 * i, info->Relay_Inching_Time[i]);
            len = uint16_t(len + 2 * n);
        }
        break;
    }
    case KZR_N7IO_Set_Do_CMD:
    case KZR_N7IO_Set_Do_Inching_CMD: {
        const unsigned slots = layout_n7io(ver) ? 8 : 16;
        const uint8_t flag = cmd == KZR_N7IO_Set_Do_CMD ? info->DO_Control_Flag : info->DO_Inching_Control_Flag;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * N7IO_DO_NUM);
        for (unsigned i = 0; i < N7IO_DO_NUM; i++) {
            if (flag & (1u << i)) put2(p, i, cmd == KZR_N7IO_Set_Do_CMD ? info->DO_Control[i] : info->DO_Mode[i]);
        }
        // The length follows the slots of the layout, not the outputs in use: 9 bytes with 8
        // slots, 11 with 16. Inching adds two bytes per slot, for 25 or 43 in all, and slots
        // without an output keep time 0.
        len = uint16_t(7 + slots / 4);
        if (cmd == KZR_N7IO_Set_Do_Inching_CMD) {
            for (unsigned i = 0; i < N7IO_DO_NUM; i++) put_u16_be(frame, len + 2 * i, info->DO_Inching_Time[i]);
            len = uint16_t(len + 2 * slots);
        }
        break;
    }
    case KZR_N7IO_Set_Di_CMD: {
        const unsigned slots = layout_n7io(ver) ? 8 : 16;
        // The parameters are types, levels, one debounce byte per slot and the fixed tail. With 8
        // slots that is 7 + 2 + 2 + 8 + 4 = 23 bytes, with 16 slots 7 + 4 + 4 + 16 + 4 = 35.
        uint8_t *levels = p + slots / 4;
        uint8_t *debounce = levels + slots / 4;
        const unsigned n = slots < N7IO_DI_NUM ? slots : N7IO_DI_NUM;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
        for (unsigned i = 0; i < n; i++) {
            if (!(info->DI_Control_Flag & (1u << i))) continue;
            put2(p, i, uint8_t(info->DI_Type[i] & 3u));
            put2(levels, i, uint8_t((info->DI_Type[i] >> 4) & 3u));
            debounce[i] = info->DI_Detection_Time[i];
        }
        std::memcpy(debounce + slots, DI_CFG_TAIL, sizeof DI_CFG_TAIL);
        len = uint16_t(debounce + slots + sizeof DI_CFG_TAIL - frame);
        break;
    }
    case KZR_N7IO_SetRTC_CMD:
        frame_clock(p);
        len = 14;
        break;
    case KZR_N7IO_CloseMusic_CMD:
        // The N7IO layout gets the bare command of 7 bytes; the others also get the time as 16
        // bits.
        if (!layout_n7io(ver)) {
            put_u16(frame, PKT_PARA, uint16_t(info->Music_Power_Off_Time));
            len = 9;
        }
        break;
    default: break; // the inquire has no parameters
    }
    frame[PKT_ADD_FM] = 0;
    frame[PKT_TYPE] = type_byte;
    frame[PKT_DevType] = N7IOTYPE;
    frame[PKT_ADD_TO] = N7IO_MODULE_ADDR;
    frame[PKT_LEN] = uint8_t(len);
    frame[PKT_CMD] = cmd;
    // Sealing comes last, since the checksum has to match the finished header and parameters.
    KZR_Bus_Frame_Seal(frame, len, PKT_CHKSUM);
    return len;
}

// Polls the module once. The record is stored after the send because the reply is matched against
// the sequence number, the command and the pending copies kept in it.
uint8_t KZR_BUS_N7IO_Cycle_Call(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    Dev_Record_Read(rec, &h, bytes_of(&info), INFO_LEN);
    // While the BUS port waits for a rate change the module is only asked, uncounted.
    const bool counted = !(h.port == Bus_port && BUS485_Info.BUS_Start == Baud_Wait);
    // Skipping poll_command leaves all pending flags and the clock request untouched, so they are
    // sent once counted polls resume.
    const uint8_t cmd = counted ? poll_command(&info, SysTick_1ms) : KZR_N7IO_Inquire_CMD;
    uint8_t frame[N7IO_FRAME_MAX];
    const uint16_t len = BUS_N7IO_Frame_Build(&info, cmd, next_type_byte(&info), frame);
    info.Send_Type = cmd;
    MCU485_SendString(h.port, frame, len);
    if (cmd != KZR_N7IO_Inquire_CMD) LOG_Device_COMM_Send_Control_Record2(rec + DEV_OFF_PORT, rec + DEV_OFF_BAUD, frame, len);
    // The count is raised after the frame is built. Raised earlier, even a first send would carry
    // the repeat bit.
    if (counted) note_counted_send(h, &info);
    Dev_Record_Write(rec, &h, bytes_of(&info), INFO_LEN);
    return 1;
}

// Works on the caller's copies and leaves storing to the caller. N7IO_REPLY_REFUSED means that the
// record copy is unchanged; the two other results mean that it has changed and must be written
// back.
uint8_t BUS_N7IO_Reply_Handle(uint32_t rec, Device_Public_Information_G *hdr, BUS_N7IO_INFO *info,
                              const uint8_t *f, uint16_t len) {
    CPU_CHARGE(CPU_COST_TASK);
    if (len > N7IO_RecvData_Len_MAX) {
        refuse("N7IO Check_Len Fail!", f, len);
        return N7IO_REPLY_REFUSED;
    }
    // The shortest reply holds the result byte 7.
    if (len < PKT_PARA + 1u || f[PKT_LEN] != len) {
        refuse("N7IO PKT_LEN Fail:", f, len);
        return N7IO_REPLY_REFUSED;
    }
    // The sum runs over the whole frame with its checksum byte and is 0 for an intact one.
    if (CheckSum(f, len) != 0) {
        refuse("N7IO Check Fail:", f, len);
        return N7IO_REPLY_REFUSED;
    }
    // An intact frame counts as a reply in the statistics even when one of the checks below
    // refuses it.
    KZR_Communication_Record(&info->comm_record, KZR_COMM_OPT_REPLY, 1);
    const char *fail = nullptr;
    // The first check that fails supplies the text. The sequence check ignores the upper four bits
    // of the type byte, and it refuses a late answer to a frame with an older number.
    if (f[PKT_ADD_FM] != N7IO_MODULE_ADDR) fail = "N7IO PKT_ADD_FM Fail:";
    else if ((f[PKT_TYPE] & 0x0Fu) != info->DevSendSN) fail = "N7IO PKT_TYPE Fail:";
    else if (f[PKT_DevType] != N7IOTYPE) fail = "N7IO PKT_DevType Fail:";
    else if (f[PKT_ADD_TO] != 0) fail = "N7IO PKT_ADD_TO Fail:";
    else if (f[PKT_CMD] != KZR_N7IO_Reply_CMD) fail = "N7IO PKT_CMD Fail:";
    else if (f[PKT_PARA] == KZR_N7IO_Error_Result) fail = "N7IO PKT_REV Fail:";
    if (fail != nullptr) {
        refuse(fail, f, len);
        return N7IO_REPLY_REFUSED_RECORDED;
    }
    note_online(*hdr, info);
    if (DI_Init_flg == 0) {
        decide_version(info, f, len);
        return N7IO_REPLY_ACCEPTED;
    }
    // The order matters: decode may mark all inputs pending and set DI_Reset_Flag after a
    // mismatch, and a confirm that ran afterwards could clear that flag again.
    confirm(rec, info, f, len);
    decode(rec, info, f, len);
    return N7IO_REPLY_ACCEPTED;
}

uint8_t KZR_BUS_N7IO_Data_Processing(uint32_t rec, uint32_t frame_addr, uint16_t len) {
    CPU_CHARGE(CPU_COST_TASK);
    uint8_t f[N7IO_RecvData_Len_MAX];
    // The stack buffer holds N7IO_RecvData_Len_MAX bytes, so a longer frame is never read in full;
    // its beginning is read for the debug output.
    if (len > N7IO_RecvData_Len_MAX) {
        SRAM_Read_Buff(f, N7IO_RecvData_Len_MAX, frame_addr);
        refuse("N7IO Check_Len Fail!", f, N7IO_RecvData_Len_MAX);
        return 1;
    }
    SRAM_Read_Buff(f, len, frame_addr);
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    Dev_Record_Read(rec, &h, bytes_of(&info), INFO_LEN);
    uint8_t r = BUS_N7IO_Reply_Handle(rec, &h, &info, f, len);
    // A reply refused with a changed record is stored as well, to keep its entry in the
    // communication statistics.
    if (r != N7IO_REPLY_REFUSED) Dev_Record_Write(rec, &h, bytes_of(&info), INFO_LEN);
    return r == N7IO_REPLY_ACCEPTED ? 0 : 1;
}

// Expects seven bytes in the order year, month, day, hour, minute, second, weekday, and returns 0
// at the first bad one. The limits are BCD: 0x59 is the last valid minute and 0x60 is refused. The
// day may reach 0x31 in any month.
uint8_t KZR_NXIO_RTC_TimeValid(const uint8_t *clock) {
    struct Field {
        const char *text;
        uint8_t lo, hi;
    };
    static const Field FIELDS[7] = {
        {"N7IO year error:%02x", 0x24, 0x50}, {"N7IO mon error:%02x", 0x01, 0x12}, {"N7IO day error:%02x", 0x01, 0x31},
        {"N7IO hour error:%02x", 0x00, 0x23}, {"N7IO min error:%02x", 0x00, 0x59}, {"N7IO sec error:%02x", 0x00, 0x59},
        {"N7IO week error:%02x", 0x00, 0x06},
    };
    CPU_CHARGE(CPU_COST_SCAN_ITEM * 7);
    for (unsigned i = 0; i < 7; i++) {
        uint8_t b = clock[i];
        if (RTC_TimeDate_Correct_Figure(b) != 0 || b < FIELDS[i].lo || b > FIELDS[i].hi) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, FIELDS[i].text, b);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------- creation

void KZR_BUS_NXIO_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    (void)payload;
    (void)len;
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    std::memset(&h, 0, sizeof h);
    h.type = N7IOTYPE;
    h.addr = dev->addr;
    h.port = Bus_port;
    h.baud = Bus_Baud;
    h.retry_num = N7IO_REPEATSENDTIMEMAX;
    h.wait_time = N7IO_SEND_WAIT_TIME;
    h.Protocol = 0;
    h.polling_cf = DEV_FUN_ID_N7IO_POLLING;
    h.processing_cf = DEV_FUN_ID_N7IO_PROCESSING;
    BUS_N7IO_INFO &info = work.info;
    // The defaults hold until KZR_BUS_NXIO_DI_For_Logic_Init puts in the configured inputs, which
    // needs the record created here.
    fill_defaults(&info);
    uint32_t rec = KZR_Bus_Device_Create(&h, bytes_of(&info), INFO_LEN);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "KZR_BUS_NXIO_For_Logic_Init addr:%d record:%08X", h.addr, unsigned(rec));
}

void KZR_BUS_NXIO_DI_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    CPU_CHARGE(CPU_COST_TASK);
    uint32_t rec = Find_AllDevice_List_Information(N7IOTYPE, 0);
    if (rec == 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "KZR_BUS_NXIO_DI_For_Logic_Init: no bus I/O module");
        return;
    }
    const uint16_t inputs = KZ_GET(*dev, input_num);
    // The low byte alone gives the count, then cut to N7IO_DI_NUM, so that a larger number cannot
    // write past the arrays of the record.
    uint8_t count = uint8_t(inputs & 0xFFu);
    if (count > N7IO_DI_NUM) count = N7IO_DI_NUM;
    const uint32_t need = LOGICFILE_DEVICE_INFO_LEN + LOGIC_DEVICE_INPUT_CFG_LEN * uint32_t(count);
    // A short payload is reported but not refused: the entries that fit are used and the rest get
    // the defaults.
    if (len < need) Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI config payload %d bytes, %d needed", len, int(need));
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    if (!BUS_N7IO_Record_Read(rec, &h, &info)) return;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * count);
    for (uint8_t i = 0; i < count; i++) {
        const uint32_t off = LOGICFILE_DEVICE_INFO_LEN + LOGIC_DEVICE_INPUT_CFG_LEN * uint32_t(i);
        uint8_t type = BUS_N7IO_DI_DEFAULT_TYPE, debounce = BUS_N7IO_DI_DEFAULT_DEBOUNCE;
        // An entry that does not lie wholly inside the payload keeps the defaults.
        if (off + LOGIC_DEVICE_INPUT_CFG_LEN <= len) {
            uint8_t t = payload[off], level = payload[off + 1];
            // Type and level must both be valid. An entry with level 3, for example, keeps the
            // default type and debounce as a whole.
            if (t >= BUS_N7IO_DI_Key_Type && t <= BUS_N7IO_DI_Dry_Type && (level == 1 || level == 2)) {
                type = uint8_t(t | (level == 1 ? BUS_N7IO_DI_Level_HIGH : BUS_N7IO_DI_Level_LOW));
                debounce = payload[off + 2];
            }
        }
        info.DI_Type[i] = type;
        info.DI_Detection_Time[i] = debounce;
    }
    // No input is marked pending here. That happens in decide_version on the first accepted reply,
    // or in decode when the module reports other types.
    BUS_N7IO_Record_Write(rec, &h, &info);
    // This gets the input number as configured, not the count cut down above.
    KZR_Nor_Dev_LVinput_Init(dev->addr, inputs);
}

// ---------------------------------------------------------------- access

uint8_t BUS_N7IO_Record_Read(uint32_t rec, Device_Public_Information_G *hdr, BUS_N7IO_INFO *info) {
    if (!Dev_Record_Read_Valid(rec, hdr, bytes_of(info), INFO_LEN)) return 0;
    return hdr->type == N7IOTYPE ? 1 : 0;
}

void BUS_N7IO_Record_Write(uint32_t rec, Device_Public_Information_G *hdr, const BUS_N7IO_INFO *info) {
    Dev_Record_Write(rec, hdr, reinterpret_cast<const uint8_t *>(info), INFO_LEN);
}

void BUS_N7IO_Relay_Pending(BUS_N7IO_INFO *info, uint8_t relay) {
    if (relay >= N7IO_RELAY_NUM) return;
    info->Relay_Control_Flag |= 1u << relay;
    // Removing the bit from the copy keeps a reply already on its way from confirming the new
    // request. If relay 3 was sent as on and is now wanted off, that reply leaves bit 3 pending
    // and the next relay command sends off.
    info->Last_Relay_Control_Flag &= ~(1u << relay);
}

void BUS_N7IO_Do_Pending(BUS_N7IO_INFO *info, uint8_t out) {
    if (out >= N7IO_DO_NUM) return;
    info->DO_Control_Flag = uint8_t(info->DO_Control_Flag | (1u << out));
    // As with the relays, an answer to an earlier frame can then no longer clear this new request.
    info->Last_DO_Control_Flag = uint8_t(info->Last_DO_Control_Flag & ~(1u << out));
}

uint8_t BUS_N7IO_Relays_Known(uint32_t rec, uint32_t *relays) {
    CPU_CHARGE(CPU_COST_TASK);
    if (rec == 0) return 0;
    uint8_t known = 0;
    // One byte is looked at first, which spares reading the whole record while the levels are not
    // known yet. The full read then checks the record type and the flag again. On a 0 the caller's
    // value stays as it was.
    Dev_Record_Peek(rec, offsetof(BUS_N7IO_INFO, DI_Init_flag), &known, 1);
    if (known != 1 || !BUS_N7IO_Record_Read(rec, &work.h, &work.info) || work.info.DI_Init_flag != 1) return 0;
    *relays = work.info.Relay_Level_Actual_Start;
    return 1;
}

// Queues the relays selected by mask and leaves the others as they are. Mask 0x06 with on 0x02
// sets relay 1 high and relay 2 low. A return of 1 means that the request is stored, not that the
// module has switched.
uint8_t BUS_N7IO_Relays_Set(uint32_t rec, uint32_t mask, uint32_t on) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!module_read(rec, &work.h, &work.info)) return 0;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * N7IO_RELAY_NUM);
    for (uint8_t i = 0; i < N7IO_RELAY_NUM; i++) {
        if (!(mask & (1u << i))) continue;
        work.info.Relay_Control[i] = (on & (1u << i)) ? BUS_N7IO_OUT_HIGH : BUS_N7IO_OUT_LOW;
        BUS_N7IO_Relay_Pending(&work.info, i);
    }
    BUS_N7IO_Record_Write(rec, &work.h, &work.info);
    return 1;
}

namespace {
// PC test states 1, 2, 3 are output modes 2 (high), 1 (low), 3 (toggle).
uint8_t test_state_mode(uint16_t state) {
    switch (state) {
    case 1: return BUS_N7IO_OUT_HIGH;
    case 2: return BUS_N7IO_OUT_LOW;
    case 3: return BUS_N7IO_OUT_TOGGLE;
    // 0 tells both callers to ignore the request.
    default: return 0;
    }
}
} // namespace

void BUS_N7IO_Control_Relay(uint32_t rec, uint16_t loop, uint16_t state) {
    CPU_CHARGE(CPU_COST_TASK);
    uint8_t mode = test_state_mode(state);
    // The loop number is checked before it indexes the record, and a bad request ends without
    // reading or changing the record.
    if (loop >= N7IO_RELAY_NUM || mode == 0) return;
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    if (!module_read(rec, &h, &info)) return;
    info.Relay_Control[loop] = mode;
    BUS_N7IO_Relay_Pending(&info, uint8_t(loop));
    BUS_N7IO_Record_Write(rec, &h, &info);
}

void BUS_N7IO_Control_Do(uint32_t rec, uint16_t loop, uint16_t state) {
    CPU_CHARGE(CPU_COST_TASK);
    uint8_t mode = test_state_mode(state);
    if (loop >= N7IO_DO_NUM || mode == 0) return;
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    if (!module_read(rec, &h, &info)) return;
    info.DO_Control[loop] = mode;
    BUS_N7IO_Do_Pending(&info, uint8_t(loop));
    BUS_N7IO_Record_Write(rec, &h, &info);
}

void BUS_N7IO_Music_Close_Control(uint32_t time_ms) {
    CPU_CHARGE(CPU_COST_TASK);
    // A time of 0 or from the limit up is ignored, whereas a short one is raised to the minimum
    // below.
    if (time_ms == 0 || time_ms >= N7IO_MUSIC_OFF_LIMIT_MS) return;
    uint32_t rec = Find_AllDevice_List_Information(N7IOTYPE, 0);
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    if (!module_read(rec, &h, &info)) return;
    info.Music_Power_Off_Enable_Flag = 1;
    info.Music_Power_Off_Time = time_ms < N7IO_MUSIC_OFF_MIN_MS ? N7IO_MUSIC_OFF_MIN_MS : time_ms;
    // The repeat window in poll_command runs from this tick, so a second call while the command is
    // pending starts the window again.
    info.Music_Power_Off_Tick = SysTick_1ms;
    BUS_N7IO_Record_Write(rec, &h, &info);
}

// Only leaves a request in the record; the clock values are taken when the frame is built, so they
// do not age while the command waits.
void BUS_NXIO_Set_RTC_Time(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    BUS_N7IO_INFO &info = work.info;
    if (!module_read(rec, &h, &info)) return;
    info.rtc_set_flag = 1;
    BUS_N7IO_Record_Write(rec, &h, &info);
}

uint8_t Get_BUS_N7IO_Online_Status(uint32_t rec) {
    // Without a module the answer is online. A module not yet marked offline is reported as online
    // too, even before its first reply.
    if (rec == 0) return 1;
    // The byte is read straight from the external RAM, so the shared working copy is not
    // disturbed.
    uint8_t off = SRAM_Read_Byte(rec + DEV_HEADER_LEN + offsetof(BUS_N7IO_INFO, DevOffline));
    return off == DEV_IS_OFFLINE ? 2 : 1;
}

// 0xFF stands for no value: no module, an unknown selector, or a mains period that the last NXIO
// reply was too short to hold.
uint8_t Get_Bus_NXIO_COMM_Info(uint32_t rec, uint8_t what) {
    if (rec == 0) return 0xFF;
    switch (what) {
    case 1: return SRAM_Read_Byte(rec + DEV_HEADER_LEN + offsetof(BUS_N7IO_INFO, comm_version));
    case 2: return SRAM_Read_Byte(rec + DEV_HEADER_LEN + offsetof(BUS_N7IO_INFO, AC_period));
    default: return 0xFF;
    }
}
