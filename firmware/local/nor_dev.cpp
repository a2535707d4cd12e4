/*
 * Runs the periodic operation of the local devices, paced by the millisecond counter. When the
 * period has passed, the task walks the records one after another from the list start held in
 * SRAM, reads the head of each, and calls the operation whose id the record carries, if its type
 * is polled.
 */
#include "local/nor_dev.h"

#include <cstddef>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "chip.h"

KZR_NORDEV_Manage_G NorDevInfoGlobal;

namespace {

const char TEXT_WALK_START[] = "\xc6\xd5\xcd\xa8\xc9\xe8\xb1\xb8\xb1\xe9\xc0\xfa\xbf\xaa\xca\xbc:%08X,\xc9\xe8\xb1\xb8\xb8\xf6\xca\xfd:%d"; // local walk starts: list start, count

uint32_t dev_Nor_processing_tick; // SysTick_1ms at the last pass
uint8_t FlagDis = 1;              // the first pass prints where the walk starts

// What the poll reads of a record: the header up to the end of its Dev_Data_Process slot.
constexpr uint32_t DATA_PROCESS_OFFSET =
    offsetof(Device_Public_Information_G, DevFunInfo) + offsetof(Struct_Dev_Fun_Info, Dev_Data_Process);
// The 4 bytes added are the operation id itself; reading no further keeps the SRAM transfer per
// record short.
constexpr uint16_t POLL_READ_LEN = DATA_PROCESS_OFFSET + 4;

} // namespace

uint8_t KZR_Nor_Dev_Polled_Type(uint8_t type) {
    switch (type) {
    case Dev_Host_LVinput: case Dev_Host_LVoutput: case Dev_Host_Service: case Dev_NodeCurtain:
    case DEV_Virtual_NoCard: case DEV_Virtual_Card: case DEV_Virtual_Time: case Dev_Rs485_DM60_LD:
    case Dev_Rs485_DM60_LS: case Dev_Rs485_DM60_Relay: case DEV_Virtual_ColorTemp: case DEV_Carbon_Saved:
    case Dev_Scene_Restore: case Dev_Virtual_GlobalSet: case Dev_NOR_ZoneControl:
        return 1;
    default:
        return 0;
    }
}

void KZR_Nor_Dev_Polling_Task(void) {
    // Read again on each pass, so the walk follows the list when its start moves.
    uint32_t start = SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr);
    if (FlagDis) {
        FlagDis = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_WALK_START, unsigned(start), NorDevInfoGlobal.NorDeviceNum);
    }
    for (uint8_t i = 0; i < NorDevInfoGlobal.NorDeviceNum; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t rec = start + uint32_t(i) * SRAM_Device_List_Size;
        uint8_t head[POLL_READ_LEN];
        SRAM_Read_Buff(head, POLL_READ_LEN, rec);
        if (!KZR_Nor_Dev_Polled_Type(head[DEV_OFF_TYPE])) continue;
        Dev_Fun_Call_Data_Process(get_u32(head, DATA_PROCESS_OFFSET), rec);
    }
}

void KZR_Nor_Dev_ModeTask(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!Time_Reached(SysTick_1ms, dev_Nor_processing_tick, KZR_NOR_DEV_POLL_PERIOD_MS)) return;
    // The period restarts from the actual time, so a late pass is not made up: one due at 5 but
    // run at 9 makes the next due at 14.
    dev_Nor_processing_tick = SysTick_1ms;
    KZR_Nor_Dev_Polling_Task();
}
