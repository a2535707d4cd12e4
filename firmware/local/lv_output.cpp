/*
 * Holds a wanted state per loop in a local record and carries changes into the bus I/O module's
 * record. The control operation touches the wanted state only; the periodic pass compares it with
 * a second array of what was last passed on, and that difference marks a loop as due. Once the
 * module's states are known, the pass copies them into both arrays a single time, so taking them
 * over sends nothing. The functions work on stack copies, so a change counts only after the record
 * is written back.
 */
#include "local/lv_output.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "devices/bus_io.h"
#include "pctest/pc_test.h"

namespace {

constexpr uint16_t PRIV_LEN = sizeof(NOR_LVOUTPUT_INFO);

uint8_t *bytes_of(NOR_LVOUTPUT_INFO *p) { return reinterpret_cast<uint8_t *>(p); }

const char TEXT_DO_INIT_ON[] = "DO \xb3\xf5\xca\xbc\xbb\xaf:\xb5\xda%d\xc2\xb7 \xbf\xaa";  // DO start-up: loop %d on
const char TEXT_DO_INIT_OFF[] = "DO \xb3\xf5\xca\xbc\xbb\xaf:\xb5\xda%d\xc2\xb7 \xb9\xd8"; // DO start-up: loop %d off
// about to pass the low-voltage output's state on, loop: state:
const char TEXT_DO_SYNC[] = "\xd7\xbc\xb1\xb8\xcd\xac\xb2\xbd\xc8\xf5\xb5\xe7\xca\xe4\xb3\xf6\xb5\xc4\xd7\xb4\xcc\xac\xa3\xac\xbb\xd8"
                            "\xc2\xb7:%d \xd7\xb4\xcc\xac:%d";

// The count comes from the stored record, so it is capped at the 32 slots before it bounds an
// index or a compare: a stored 40 gives 32.
uint8_t loops_of(const NOR_LVOUTPUT_INFO &p) {
    return p.LVoutputLoopValidNum > LVOUTPUT_STATE_SLOTS ? uint8_t(LVOUTPUT_STATE_SLOTS) : p.LVoutputLoopValidNum;
}

} // namespace

void KZR_Nor_Dev_LVoutput_Init(uint8_t addr) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G h;
    std::memset(&h, 0, sizeof h);
    h.type = Dev_Host_LVoutput;
    h.addr = addr;
    h.port = Normal_Port;
    h.DevFunInfo.Dev_Data_Process = DEV_FUN_ID_LVOUTPUT_DATA_PROCESS;
    h.DevFunInfo.Dev_Output_Ctrl = DEV_FUN_ID_LVOUTPUT_CONTROL;
    h.DevFunInfo.Dev_Output_Loop_State_Get = DEV_FUN_ID_LVOUTPUT_LOOP_STATE;
    NOR_LVOUTPUT_INFO p;
    std::memset(&p, 0, sizeof p);
    p.LVoutputLoopValidNum = LVOUTPUT_LOOPS;
    // A result of 0 stays in the record, and the pass then returns before touching anything.
    p.DevN7IOAddr = Find_AllDevice_List_Information(N7IOTYPE, 0);
    Add_Nor_Device_To_List2(&h, bytes_of(&p), PRIV_LEN);
}

void TQM_LVoutput_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    (void)in_rec;
    (void)in_loop;
    CPU_CHARGE(CPU_COST_TASK);
    const uint8_t way = uint8_t(ctrl & 0xFFu);
    if (rec == 0 || (way != 1 && way != 2 && way != 4)) return;
    Device_Public_Information_G h;
    NOR_LVOUTPUT_INFO p;
    if (!Dev_Record_Read_Valid(rec, &h, bytes_of(&p), PRIV_LEN) || h.type != Dev_Host_LVoutput) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "LVoutput record %08X invalid, left alone", unsigned(rec));
        return;
    }
    if (loop >= loops_of(p)) return;
    const uint8_t now = p.DevLVoutputState[loop];
    // A toggle turns 1 into 0 and any other stored value into 1; only the low byte selects, so
    // 0x0104 toggles too.
    const uint8_t next = way == 1 ? 1 : way == 2 ? 0 : (now == 1 ? 0 : 1);
    if (next == now) return;
    p.DevLVoutputState[loop] = next;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "LVoutput loop:%d,state:%d", loop, next);
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
}

uint16_t LVoutput_Loop_State(uint32_t rec, uint16_t loop) {
    CPU_CHARGE(CPU_COST_TASK);
    if (rec == 0) return 0;
    Device_Public_Information_G h;
    NOR_LVOUTPUT_INFO p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    if (loop >= loops_of(p)) return 0;
    // A stored 0 is answered as 2, which leaves 0 free to mean that there is no such loop.
    return p.DevLVoutputState[loop] == 1 ? 1 : 2;
}

void Dev_LVoutput_Dis(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G h;
    NOR_LVOUTPUT_INFO p;
    // Most passes find nothing to do: the view's own states tell first, without the module.
    Dev_Record_Peek(rec, 0, bytes_of(&p), PRIV_LEN);
    const uint32_t io_rec = p.DevN7IOAddr;
    if (io_rec == 0) return;
    bool due = false;
    if (p.init_flag == 0) {
        uint8_t known = 0;
        Dev_Record_Peek(io_rec, offsetof(BUS_N7IO_INFO, DI_Init_flag), &known, 1);
        due = known == 1;
    }
    CPU_CHARGE(CPU_COST_COMPARE_BYTE * loops_of(p));
    // A control given before the module's states are known gets past this test too, because its
    // arrays differ.
    if (!due && std::memcmp(p.DevLVoutputState, p.DevLVoutputStateLast, loops_of(p)) == 0) return;
    // The peek brought no header, which the write-back needs, so the record is read again in full;
    // if it now names another module, the pass gives up.
    if (!Dev_Record_Read_Valid(rec, &h, bytes_of(&p), PRIV_LEN) || p.DevN7IOAddr != io_rec) return;
    Device_Public_Information_G ioh;
    BUS_N7IO_INFO io;
    if (!BUS_N7IO_Record_Read(io_rec, &ioh, &io)) return;
    const uint8_t n = loops_of(p);
    bool changed = false;
    // Once the module's states are known, the loops start from its DO states.
    if (p.init_flag == 0 && io.DI_Init_flag == 1) {
        p.init_flag = 1;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
        for (uint8_t i = 0; i < n; i++) {
            // With DO states 0x0005, loops 0 and 2 start on and the others off; loops from 16 up
            // have no bit here and start off. A state wanted earlier is overwritten.
            const uint8_t on = i < 16 ? uint8_t((io.DO_Level_Actual_Start >> i) & 1u) : 0;
            p.DevLVoutputState[i] = on;
            p.DevLVoutputStateLast[i] = on;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, on ? TEXT_DO_INIT_ON : TEXT_DO_INIT_OFF, i);
        }
        changed = true;
    }
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        if (p.DevLVoutputState[i] == p.DevLVoutputStateLast[i]) continue;
        p.DevLVoutputStateLast[i] = p.DevLVoutputState[i];
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_DO_SYNC, i, p.DevLVoutputState[i]);
        // Loops past the module's five outputs keep their state in the view.
        if (i < N7IO_DO_NUM) {
            io.DO_Control[i] = p.DevLVoutputState[i] == 1 ? BUS_N7IO_OUT_HIGH : BUS_N7IO_OUT_LOW;
            BUS_N7IO_Do_Pending(&io, i);
        }
        changed = true;
    }
    if (!changed) return;
    if (g_pc_test.test_flag == PC_TEST_CONTROL_UDP) KZR_PC_Testing_Data_Reported(2, N7IOTYPE, 0, SRAM_LOG_N7IO_Addr, 4);
    // Both writes belong together: the view now says the change was passed on, so without the
    // module's write no later pass would see a difference and send it.
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    BUS_N7IO_Record_Write(io_rec, &ioh, &io);
}
