/*
 * Turns the input states held in the bus I/O module's record into press, release and hold events
 * that the room logic can query. Each pass of Dev_LVinput_Dis compares the module's input fields
 * with what was last handled, stores one pending event per channel in the view record and updates
 * the last-input globals. Dev_LVinput_InType_Get then hands an event out once and clears it, which
 * also lets a closed dry contact go on to hold events. The module record must exist before the
 * view is created, because the view keeps its address.
 */
#include "local/lv_input.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "bus/dev_fun.h"
#include "chip.h"
#include "devices/bus_io.h"
#include "logic/dev_action.h"
#include "net/udp_pc_test.h"
#include "pctest/pc_test.h"

namespace {

constexpr uint16_t PRIV_LEN = sizeof(NOR_LVINPUT_INFO);

uint8_t *bytes_of(NOR_LVINPUT_INFO *p) { return reinterpret_cast<uint8_t *>(p); }

// The working copy of a view record for one call at a time (creation, the pass, the event
// query: none calls another), kept off the stack of the start-up and local-poll chains.
struct LV_Input_Work {
    Device_Public_Information_G h;
    NOR_LVINPUT_INFO p;
};
LV_Input_Work work;

const char TEXT_KEY_EVENT[] = "%s Key_Type:%d \xbb\xd8\xc2\xb7:%d \xd7\xb4\xcc\xac:%d"; // %s Key_Type: loop: state:
const char TEXT_EVENT_CLEARED[] = "%s %d: %d \xb6\xaf\xd7\xf7\xc7\xe5\xbf\xd5";            // %s loop: event cleared

// The last input event, for the room logic.
void input_event(uint8_t type, uint8_t addr, uint8_t loop) {
    // The pass uses type 255 with address and loop 0 for events that should not leave an input
    // named here.
    DevActionGlobal.InputType = type;
    DevActionGlobal.InputAddr = addr;
    DevActionGlobal.InputLoop = loop;
}

// The PC tool's input test sees each channel's new code.
void report_channel(uint8_t channel, uint8_t code) {
    const uint8_t flag = g_pc_test.test_flag;
    if (flag != PC_TEST_INPUT && flag != PC_TEST_INPUT_UDP) return;
    uint8_t bitmap[4] = {0, 0, 0, 0};
    // Two bits per channel, four channels to a byte, so four bytes cover the 13 inputs. Channel 5
    // with code 3 puts 0x0C in byte 1; the other channels read 0, whatever their state.
    bitmap[channel / 4] = uint8_t((code & 3u) << (2 * (channel % 4)));
    if (flag == PC_TEST_INPUT) {
        KZR_PC_Testing_Data_Reported2(1, N7IOTYPE, 0, bitmap, sizeof bitmap);
    } else {
        uint8_t frame[7] = {PC_TEST_INPUT_UDP, N7IOTYPE, 0, bitmap[0], bitmap[1], bitmap[2], bitmap[3]};
        Udp_Internal_PC_Testing_Reported(frame, sizeof frame, g_pc_test.pc_ip, g_pc_test.pc_port);
    }
}

} // namespace

void KZR_Nor_Dev_LVinput_Init(uint8_t addr, uint16_t count) {
    CPU_CHARGE(CPU_COST_TASK);
    // The view has no inputs of its own, so without the module record nothing is created.
    const uint32_t io = Find_AllDevice_List_Information(N7IOTYPE, 0);
    if (io == 0) return;
    Device_Public_Information_G &h = work.h;
    std::memset(&h, 0, sizeof h);
    h.type = Dev_Host_LVinput;
    h.addr = addr;
    h.port = Normal_Port;
    h.DevFunInfo.Dev_Data_Process = DEV_FUN_ID_LVINPUT_DATA_PROCESS;
    h.DevFunInfo.Dev_Input_Type_Get = DEV_FUN_ID_LVINPUT_INPUT_TYPE_GET;
    NOR_LVINPUT_INFO &p = work.p;
    // Zeroing leaves Dev_Init_Flag at 0, which makes the first pass record levels without raising
    // events for them.
    std::memset(&p, 0, sizeof p);
    // The limit is applied before narrowing to 8 bits. A count of 0 is kept, and
    // Dev_LVinput_InType_Get then refuses every loop.
    p.LVinputValidNum = count > LVINPUT_LOOP_MAX ? uint8_t(LVINPUT_LOOP_MAX) : uint8_t(count);
    p.DevN7IOAddr = io;
    Add_Nor_Device_To_List2(&h, bytes_of(&p), PRIV_LEN);
}

namespace {
// Most passes find nothing to do: the view's events and levels and the module's input
// fields tell first, without the whole records.
bool pass_due(uint32_t rec) {
    constexpr uint16_t V0 = offsetof(NOR_LVINPUT_INFO, DevReadBuf);
    // One read spans DevReadBuf to Dev_Init_Flag, so the flag is the last byte, v[VN - 1].
    // DevReadBufLast and DevN7IOAddr must stay between these two fields, or the offsets below
    // point outside the buffer.
    constexpr uint16_t VN = offsetof(NOR_LVINPUT_INFO, Dev_Init_Flag) + 1 - V0;
    uint8_t v[VN];
    Dev_Record_Peek(rec, V0, v, VN);
    const uint8_t *pending = v, *last = v + (offsetof(NOR_LVINPUT_INFO, DevReadBufLast) - V0);
    const uint32_t io = get_u32(v, offsetof(NOR_LVINPUT_INFO, DevN7IOAddr) - V0);
    if (io == 0) return false;
    constexpr uint16_t M0 = offsetof(BUS_N7IO_INFO, DI_Type);
    // The span from DI_Type to the end of DI_LastStart is 49 bytes, against 346 for the whole
    // private record. DI_Start must remain inside it.
    constexpr uint16_t MN = offsetof(BUS_N7IO_INFO, DI_LastStart) + N7IO_DI_NUM - M0;
    uint8_t m[MN];
    Dev_Record_Peek(io, M0, m, MN);
    const uint8_t *types = m, *start = m + (offsetof(BUS_N7IO_INFO, DI_Start) - M0),
                  *last_start = m + (offsetof(BUS_N7IO_INFO, DI_LastStart) - M0);
    if (v[VN - 1] == 0) {
        uint8_t known = 0;
        // DI_Init_flag lies outside the span read above, so it is fetched separately, and only
        // until the view has been initialised.
        Dev_Record_Peek(io, offsetof(BUS_N7IO_INFO, DI_Init_flag), &known, 1);
        if (known == 1) return true;
    }
    CPU_CHARGE(CPU_COST_SCAN_ITEM * N7IO_DI_NUM);
    // These tests must cover the same cases as the loop in Dev_LVinput_Dis. A case handled there
    // but missing here would wait until some other input made a pass due.
    for (uint8_t i = 0; i < N7IO_DI_NUM; i++) {
        const uint8_t type = uint8_t(types[i] & 0x0Fu);
        if (type == BUS_N7IO_DI_Key_Type && start[i] != 0) return true;
        if ((type == BUS_N7IO_DI_Pir_Type || type == BUS_N7IO_DI_Dry_Type) && start[i] != last_start[i]) return true;
        if (type == BUS_N7IO_DI_Dry_Type && pending[i] == 0 && last[i] == 1) {
            // HoldTick is read only for a closed dry contact with no pending event, which keeps
            // the usual pass short.
            uint8_t t[4];
            Dev_Record_Peek(rec, uint16_t(offsetof(NOR_LVINPUT_INFO, HoldTick) + 4u * i), t, 4);
            if (SysTick_1s > get_u32(t, 0) + 1) return true;
        }
    }
    return false;
}
} // namespace

void Dev_LVinput_Dis(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!pass_due(rec)) return;
    Device_Public_Information_G &h = work.h;
    NOR_LVINPUT_INFO &p = work.p;
    if (!Dev_Record_Read_Valid(rec, &h, bytes_of(&p), PRIV_LEN)) return;
    const uint32_t io_rec = p.DevN7IOAddr;
    if (io_rec == 0) return;
    Device_Public_Information_G ioh;
    BUS_N7IO_INFO io;
    if (!BUS_N7IO_Record_Read(io_rec, &ioh, &io)) return;
    const uint8_t coord = uint8_t(KZ_GET(h, DevCoord));
    const uint32_t now_s = SysTick_1s;
    // The first pass once the module's states are known takes every level as it stands.
    const bool first = p.Dev_Init_Flag == 0 && io.DI_Init_flag == 1;
    bool changed = false;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * N7IO_DI_NUM);
    for (uint8_t i = 0; i < N7IO_DI_NUM; i++) {
        const uint8_t type = uint8_t(io.DI_Type[i] & 0x0Fu);
        // For a key, DI_Start carries an event and not a level, so DI_LastStart plays no part.
        if (type == BUS_N7IO_DI_Key_Type) {
            const uint8_t e = io.DI_Start[i];
            if (e == 0) continue;
            DevActionGlobal.Devi = coord;
            p.DevReadBuf[i] = e;
            p.DevReadBufLast[i] = e;
            // A key is named as the last input on release, whereas a PIR or dry contact is named
            // on press. A key's press leaves the last-input values as they were.
            if (e == LVINPUT_EV_RELEASE) input_event(h.type, h.addr, i);
            else if (e == LVINPUT_EV_HOLD) input_event(255, 0, 0);
            Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_KEY_EVENT, __func__, type, i, e);
            // Clearing the event marks it as taken. It takes effect with the module record's write
            // at the end; without it the next pass would raise the same event again.
            io.DI_Start[i] = 0;
            report_channel(i, e);
            changed = true;
            continue;
        }
        if (type != BUS_N7IO_DI_Pir_Type && type != BUS_N7IO_DI_Dry_Type) continue;
        const uint8_t level = io.DI_Start[i];
        // On the first pass, levels equal to DI_LastStart are also taken, so that DevReadBufLast
        // shows the real position of an input that has not moved.
        if (level != io.DI_LastStart[i] || first) {
            io.DI_LastStart[i] = level;
            if (level == 0) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s,Loop:%d Release", __func__, i);
                p.DevReadBufLast[i] = 2;
                // Dev_Init_Flag is set only after the loop, so all channels in the first changed
                // pass see 0. Their levels are recorded, but a contact already closed at start
                // raises no press.
                if (p.Dev_Init_Flag == 1) {
                    p.DevReadBuf[i] = LVINPUT_EV_RELEASE;
                    DevActionGlobal.Devi = coord;
                    input_event(255, 0, 0);
                } else {
                    p.DevReadBuf[i] = 0;
                }
            } else if (level == 1) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s,Loop:%d Press", __func__, i);
                p.DevReadBufLast[i] = 1;
                // The hold time counts from here, also for a contact found closed at start, which
                // can therefore still raise holds later.
                p.HoldTick[i] = now_s;
                if (p.Dev_Init_Flag == 1) {
                    p.DevReadBuf[i] = LVINPUT_EV_PRESS;
                    DevActionGlobal.Devi = coord;
                    input_event(h.type, h.addr, i);
                } else {
                    p.DevReadBuf[i] = 0;
                }
            }
            // Level codes 2 and 3 are noted and reported, and raise nothing.
            report_channel(i, level);
            changed = true;
        }
        // A closed dry contact whose last event was consumed holds.
        if (type == BUS_N7IO_DI_Dry_Type && p.DevReadBuf[i] == 0 && p.DevReadBufLast[i] == 1 &&
            now_s > p.HoldTick[i] + 1) {
            // Waiting for an empty DevReadBuf keeps a hold from replacing a press that has not
            // been queried. A press at second 100 gives its first hold at 102, since 101 is not
            // greater than 100 + 1. The tick restarts there, so the next comes at 104 at the
            // earliest, once this one is consumed.
            p.HoldTick[i] = now_s;
            p.DevReadBuf[i] = LVINPUT_EV_HOLD;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Loop:%d Hold", __func__, i);
            changed = true;
        }
    }
    // An unchanged pass skips both record writes.
    if (!changed) return;
    p.Dev_Init_Flag = 1;
    // Both records must be written: the view holds the new events, the module record the marks
    // that they were taken. The module record goes back whole, so nothing else may change it
    // between its read above and this write.
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    BUS_N7IO_Record_Write(io_rec, &ioh, &io);
}

uint8_t Dev_LVinput_InType_Get(uint32_t rec, uint16_t loop, uint16_t type) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_LVINPUT_INFO &p = work.p;
    if (rec == 0 || !Dev_Record_Read_Valid(rec, &h, bytes_of(&p), PRIV_LEN)) return 0;
    if (loop >= p.LVinputValidNum || loop >= LVINPUT_LOOP_MAX) return 0;
    // A query for a different type leaves the event pending, so the logic can ask for press,
    // release and hold in turn.
    if (p.DevReadBuf[loop] != type) return 0;
    // Clearing and storing makes the event single-use: the same query gives 0 until a new event
    // arrives. It also frees the channel for the next hold.
    p.DevReadBuf[loop] = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_EVENT_CLEARED, __func__, loop, type);
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    return 1;
}

// Reads single bytes instead of the record, so it neither consumes a pending event nor disturbs
// the shared working copy. The result tells whether the view has been initialised, and the level
// is meaningful only when it is 1. For PIR and dry inputs the level is 1 pressed or 2 released;
// for a key it is the last event code.
uint8_t Dev_LVinput_Level_Get(uint32_t rec, uint16_t loop, uint8_t *level) {
    CPU_CHARGE(CPU_COST_TASK);
    uint8_t init = 0, last = 0;
    if (rec != 0) {
        Dev_Record_Peek(rec, offsetof(NOR_LVINPUT_INFO, Dev_Init_Flag), &init, 1);
        // A loop out of range gives level 0 but still returns the initialised flag, so the caller
        // cannot use the result to detect a bad loop.
        if (loop < LVINPUT_LOOP_MAX) Dev_Record_Peek(rec, uint16_t(offsetof(NOR_LVINPUT_INFO, DevReadBufLast) + loop), &last, 1);
    }
    if (level != nullptr) *level = last;
    return init;
}
