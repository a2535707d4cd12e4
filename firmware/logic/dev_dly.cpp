/*
 * Keeps delay nodes in SRAM, one for each pair of target and loop, and runs an output or a scene
 * once a node's deadline has passed. Adding a node only reserves it; DevDly_InfoSet arms it with a
 * state and a deadline. The main-loop task then visits one node a run and hands it to
 * KZR_DevDly_Process, which disarms it, drives the target and arms it again if it blinks. Nodes
 * are numbered from 0 without gaps, and the index turns a pair into its number.
 */
#include "logic/dev_dly.h"

#include <cstddef>
#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "logic/action_table.h"
#include "logic/action_task.h"
#include "logic/dev_action.h"
#include "logic/logic_index.h"

namespace {

// GBK texts of the log.
const char TEXT_AREA_FULL[] = "\xd1\xd3\xca\xb1\xc9\xe8\xb1\xb8\xcc\xed\xbc\xd3\xb3\xac\xb9\xfd\xb7\xb6\xce\xa7 \xd1\xd3\xca\xb1\xc9\xe8\xb1\xb8\xc9\xcf\xcf\xde: %d"; // more delay nodes than the limit
const char TEXT_BAD_UNIT[] = "\xd1\xd3\xca\xb1\xb5\xa5\xce\xbb\xce\xaa\xce\xde\xd0\xa7:"; // invalid delay unit
const char TEXT_ARMED[] = "\xd1\xd3\xca\xb1\xbd\xda\xb5\xe3\xb8\xb3\xd6\xb5\xa3\xac\xbd\xda\xb5\xe3\xb5\xd8\xd6\xb7:%08X \xd6\xb4\xd0\xd0\xb1\xea\xd6\xbe:%d \xca\xb1\xbc\xe4:%02x%02x, \xd6\xb4\xd0\xd0\xb7\xbd\xca\xbd:%04X \xc9\xc1\xcb\xb8\xb1\xea\xd6\xbe:%d"; // node set: address, flag, delay, state, blink
const char TEXT_SCENE_DUE[] = "\xb3\xa1\xbe\xb0\xd1\xd3\xca\xb1\xd6\xb4\xd0\xd0\xb5\xbd\xca\xb1\xbc\xe4\xa3\xac\xb3\xa1\xbe\xb0\xb5\xd8\xd6\xb7:%08X \xd7\xb4\xcc\xac: %04X"; // scene delay due: slot, state

uint32_t dev_devdly_processing_tick; // SysTick_1ms at the task's last run

// Milliseconds of one count of each unit (units 1..4).
const uint32_t UNIT_MS[] = {0, 1, 1000, 60000, 3600000};

// Target types whose output operation a due node drives.
bool drives_device(uint8_t type) {
    // A due node of a type outside this list drives nothing, but it is still disarmed, or armed
    // again if it blinks. Type 0 does not come here: KZR_DevDly_Process runs it as a scene first.
    switch (type) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 11: case 13: case 18: case 21: case 24: case 40:
    case 45: case 46: case 48: case 49: case 50: case 51: case 52: case 53: case 54: case 57: case 59:
        return true;
    default:
        return false;
    }
}

void node_read(uint32_t node, Struct_Dev_Dly *d) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(d), DevDlyStructLen, node);
}
void node_write(uint32_t node, const Struct_Dev_Dly *d) {
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(d), DevDlyStructLen, node);
}

// The device's output operation for a loop, through its checked function slot.
void drive_output(uint32_t rec, uint16_t loop, uint16_t state) {
    // The function pointer is fetched from the device record at the moment the node is due; the
    // node holds just the record's address.
    uint8_t b[4];
    SRAM_Read_Buff(b, 4, rec + offsetof(Device_Public_Information_G, DevFunInfo) +
                             offsetof(Struct_Dev_Fun_Info, Dev_Output_Ctrl));
    Dev_Fun_Call_Output_Ctrl(get_u32(b, 0), 0, 0, rec, loop, state);
}

} // namespace

// The result can go straight to DevDly_InfoSet, which ignores the 0 returned when the pair has no
// node.
uint32_t DevDlyAddr_Get(uint32_t target, uint16_t loop) {
    if (DevActionGlobal.DevDlyNum == 0) return 0;
    uint16_t n = Logic_Index_Dly_Find(target, loop, DevActionGlobal.DevDlyNum);
    return n == LOGIC_INDEX_NONE ? 0 : DevDly_Node_Addr(n);
}

uint32_t Add_DevDly_To_List(uint8_t type, uint32_t target, uint16_t loop) {
    uint16_t n = DevActionGlobal.DevDlyNum;
    if (n >= DevDlyNumMax) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_AREA_FULL, int(DevDlyNumMax));
        return 0;
    }
    // A failed search also yields the bucket for the new pair. Logic_Index_Dly_Add uses it below,
    // so nothing may change the index in between.
    uint32_t free_bucket;
    uint16_t found = Logic_Index_Dly_Find(target, loop, n, &free_bucket);
    if (found != LOGIC_INDEX_NONE) return DevDly_Node_Addr(found);
    // The area is not cleared at start: a new node starts idle, whatever the area held. It
    // is made where the index gathers new nodes, if it does.
    Struct_Dev_Dly own;
    Struct_Dev_Dly *room = Logic_Index_Dly_Node_Room(n);
    Struct_Dev_Dly &d = room != nullptr ? *room : own;
    std::memset(&d, 0, sizeof d);
    d.DevDlyCore.DevType = type;
    KZ_SET(d.DevDlyCore, DevDlyAddr, target);
    KZ_SET(d.DevDlyCore, DevOutputLoop, loop);
    uint32_t node = DevDly_Node_Addr(n);
    if (room != nullptr) Logic_Index_Dly_Node_Made();
    else node_write(node, &d);
    Logic_Index_Dly_Add(free_bucket, n);
    // The count goes up last: until then n is both the new node's number and the number of nodes
    // already in use.
    DevActionGlobal.DevDlyNum = uint16_t(n + 1);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Delay node %08X (%d nodes) target:%08X loop:%d", unsigned(node),
                DevActionGlobal.DevDlyNum, unsigned(target), loop);
    return node;
}

void DevDly_InfoSet(uint32_t node, uint8_t execute, uint16_t state, uint16_t delay, uint8_t blink) {
    if (node == 0) return;
    uint8_t count = uint8_t(delay);
    uint8_t unit = uint8_t(delay >> 8);
    if (unit >= sizeof UNIT_MS / sizeof UNIT_MS[0]) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s%d", TEXT_BAD_UNIT, unit);
        return;
    }
    // For delay 0x0205 count is 5 and unit is 2, which puts the deadline 5 x 1000 ms ahead. The
    // longest delay, 255 x 3600000 = 918000000 ms, still fits in 32 bits.
    uint32_t deadline = unit == DELAY_TIME_NONE ? 0 : SysTick_1ms + count * UNIT_MS[unit];
    Struct_Dev_Dly d;
    node_read(node, &d);
    // An identical request costs no SRAM write and no log line. Without a unit the deadline is 0
    // each time, so repeats match; with a unit they match only within the same millisecond.
    if (KZ_GET(d, DlyExcuteTime) == deadline && d.DlyExcuteFlag == execute && KZ_GET(d, DevOutputType) == state &&
        d.DlyBlinkFlag == blink && d.DlyBlinkTime.DelayCont == count && d.DlyBlinkTime.DelayWeight == unit)
        return;
    d.DlyExcuteFlag = execute;
    KZ_SET(d, DevOutputType, state);
    // Example: a node repeats every 2 s and gets DLY_BLINK_END with delay 0x0203. Its deadline
    // stays, the state given here is driven when it passes, and the close follows 3 s later,
    // because the new delay is stored below in either case.
    if (blink == DLY_BLINK_END) {
        // A blinking node ends after the period that runs; an idle one keeps flag and deadline.
        if (d.DlyBlinkFlag == DLY_BLINK_REPEAT) d.DlyBlinkFlag = DLY_BLINK_END;
    } else {
        d.DlyBlinkFlag = blink;
        KZ_SET(d, DlyExcuteTime, deadline);
    }
    d.DlyBlinkTime.DelayCont = count;
    d.DlyBlinkTime.DelayWeight = unit;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ARMED, unsigned(node), execute, count, unit, state, d.DlyBlinkFlag);
    node_write(node, &d);
}

void KZR_DevDly_Process(uint32_t node) {
    Struct_Dev_Dly d;
    node_read(node, &d);
    if (d.DlyExcuteFlag != 1 || !DevDly_Due(SysTick_1ms, KZ_GET(d, DlyExcuteTime))) return;
    d.DlyExcuteFlag = 0;
    uint32_t target = KZ_GET(d.DevDlyCore, DevDlyAddr);
    uint16_t loop = KZ_GET(d.DevDlyCore, DevOutputLoop);
    uint16_t state = KZ_GET(d, DevOutputType);
    uint8_t type = d.DevDlyCore.DevType;
    if (target != 0) {
        if (type == 0) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_DUE, unsigned(target), state);
            DevAction_DevAddr_Ctrl(target, 1, 1, state);
        } else if (drives_device(type)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Delay due type:%d loop:%d state:%04X", type, loop, state);
            drive_output(target, loop, state);
        }
    }
    // Stores the cleared execute flag. Without it a single delay would stay armed and run again at
    // the task's next visit.
    node_write(node, &d);
    uint16_t delay = uint16_t(d.DlyBlinkTime.DelayCont | d.DlyBlinkTime.DelayWeight << 8);
    if (d.DlyBlinkFlag == DLY_BLINK_REPEAT) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Delay blink type:%d loop:%d state:%04X", type, loop, state);
        // The next period counts from now and not from the old deadline, so the wait for the
        // task's visit lengthens each period.
        DevDly_InfoSet(node, 1, state, delay, DLY_BLINK_REPEAT);
    } else if (d.DlyBlinkFlag == DLY_BLINK_END) {
        // DLY_BLINK_ONCE replaces the end mark, so after the close has run neither branch arms the
        // node again and it stays idle.
        DevDly_InfoSet(node, 1, uint16_t(DEV_CTRLWAY_CLOSE), delay, DLY_BLINK_ONCE); // close, value 0
    }
}

void KZR_DevDly_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!Time_Reached(SysTick_1ms, dev_devdly_processing_tick, DEV_DLY_TASK_PERIOD_MS)) return;
    dev_devdly_processing_tick = SysTick_1ms;
    if (DevActionGlobal.DevDlyNum == 0) return;
    // One node is handled per run, so with 100 nodes a due node can wait about 100 task periods
    // for its turn. The test against DevDlyNum wraps the round back to node 0.
    if (DevActionGlobal.DevDlyi >= DevActionGlobal.DevDlyNum) DevActionGlobal.DevDlyi = 0;
    KZR_DevDly_Process(DevDly_Node_Addr(DevActionGlobal.DevDlyi));
    DevActionGlobal.DevDlyi = uint16_t(DevActionGlobal.DevDlyi + 1);
}
