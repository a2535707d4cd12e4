/*
 * Carries the room state across a reset through a small checked record in the SPI SRAM. At start
 * the record is either taken back into DevActionGlobal or rejected in favour of defaults. From
 * then on a polled task compares the live values with their Last_ twins and rewrites the record
 * when one differs. The restore has to run before the first save, which could otherwise overwrite
 * the record it needs.
 */
#include "board/snapshot.h"

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"
#include "logic/dev_action.h"

namespace {
uint32_t save_tick; // SysTick_1ms of the last look at the values

// Offsets of the snapshot bytes.
enum : uint32_t {
    SNAP_MAGIC = 0,
    SNAP_LEN = 1,
    SNAP_CHECK = 2,
    SNAP_ELE = 3,
    SNAP_DIM = 4,
    SNAP_CCT = 6,
    SNAP_SLEEP_MODE = 8,
    SNAP_SLEEP_LIGHT = 9,
    SNAP_PERSON = 10,
    SNAP_CARD = 11,
    SNAP_CARD_TYPE = 12,
    SNAP_NIGHT = 13,
};
// Ties the last offset to the length: 13 + 1 = 14, so a byte added at the end without a new length
// stops the build.
static_assert(SNAP_NIGHT + 1 == SNAPSHOT_LEN, "snapshot byte map");

bool values_unchanged(void) {
    const KZR_DevAction_Manage_G &g = DevActionGlobal;
    return DevAction_EleState_Get() == g.Last_EleState && g.DimGlobalValue == g.Last_DimGlobalValue &&
           g.CCTValue == g.Last_CCTValue && g.SleepMode_State == g.Last_SleepMode_State &&
           g.SleepLight_State == g.Last_SleepLight_State && g.Person_Detected == g.Last_Person_Detected &&
           g.CardState == g.Last_CardState && g.Rs485CardType == g.Last_Rs485CardType &&
           DevAction_NeightState_Get() == g.Last_NeightState;
}

// The reasons after which the room takes back its previous power state.
bool reset_keeps_power(uint32_t reason) { return reason == 1 || reason == 3 || reason == 5; }
} // namespace

void LOG_Save_Global_Parameters(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!Time_Reached(SysTick_1ms, save_tick, SNAPSHOT_SAVE_PERIOD_MS)) return;
    // Stamped even when nothing changed, so the comparison itself is paced too. A value that
    // changes and returns between two looks is not saved.
    save_tick = SysTick_1ms;
    if (values_unchanged()) return;

    KZR_DevAction_Manage_G &g = DevActionGlobal;
    // The Last_ twins are updated first and the record is built from them, so the bytes stored
    // match what the next look compares against.
    g.Last_EleState = DevAction_EleState_Get();
    g.Last_DimGlobalValue = g.DimGlobalValue;
    g.Last_CCTValue = g.CCTValue;
    g.Last_SleepMode_State = g.SleepMode_State;
    g.Last_SleepLight_State = g.SleepLight_State;
    g.Last_Person_Detected = g.Person_Detected;
    g.Last_CardState = g.CardState;
    g.Last_Rs485CardType = g.Rs485CardType;
    g.Last_NeightState = DevAction_NeightState_Get();

    uint8_t snap[SNAPSHOT_LEN];
    snap[SNAP_MAGIC] = SNAPSHOT_MAGIC;
    snap[SNAP_LEN] = SNAPSHOT_LEN;
    snap[SNAP_CHECK] = 0;
    snap[SNAP_ELE] = g.Last_EleState;
    put_u16(snap, SNAP_DIM, g.Last_DimGlobalValue);
    put_u16(snap, SNAP_CCT, g.Last_CCTValue);
    snap[SNAP_SLEEP_MODE] = g.Last_SleepMode_State;
    snap[SNAP_SLEEP_LIGHT] = g.Last_SleepLight_State;
    snap[SNAP_PERSON] = g.Last_Person_Detected;
    snap[SNAP_CARD] = g.Last_CardState;
    snap[SNAP_CARD_TYPE] = g.Last_Rs485CardType;
    snap[SNAP_NIGHT] = g.Last_NeightState;
    // Must come last, with the check byte still 0. If the other bytes sum to 0x34, 0xCB is stored;
    // the whole record then sums to 0xFF, whose inverse is the 0 the restore expects.
    snap[SNAP_CHECK] = CheckSum(snap, SNAPSHOT_LEN);
    Dbg_Println(DBG_BIT_SYS_STATUS, "%s %d", __func__, g.Last_Person_Detected);
    SRAM_Write_Buff(snap, SNAPSHOT_LEN, SRAM_Global_Parameters_Addr);
}

uint8_t SRAM_PowerOn_Restore_ParaInfo(void) {
    uint8_t snap[SNAPSHOT_LEN];
    SRAM_Read_Buff(snap, SNAPSHOT_LEN, SRAM_Global_Parameters_Addr);
    KZR_DevAction_Manage_G &g = DevActionGlobal;

    if (snap[SNAP_MAGIC] != SNAPSHOT_MAGIC || snap[SNAP_LEN] != SNAPSHOT_LEN || CheckSum(snap, SNAPSHOT_LEN) != 0) {
        // The other room values and the Last_ twins stay as they are on this path.
        DevAction_NeightState_Set(NightModeOpen);
        g.SleepMode_State = 0;
        DevAction_EleState_Set(reset_keeps_power(SRAM_Read_DW(SRAM_Reset_Reason_Addr)) ? EleState_On : EleState_Off);
        return 1;
    }

    // Masked to the field's width in the room-state word: with 3 bits, 0x0B becomes 3.
    const uint8_t ele = uint8_t(snap[SNAP_ELE] & ((1u << U64COND_EleState_WIDTH) - 1u));
    const uint8_t night = uint8_t(snap[SNAP_NIGHT] & ((1u << U64COND_NeightState_WIDTH) - 1u));
    DevAction_EleState_Set(ele);
    // Live value and twin are set together, so the restore itself does not count as a change at
    // the next save.
    g.Last_EleState = ele;
    g.DimGlobalValue = g.Last_DimGlobalValue = get_u16(snap, SNAP_DIM);
    g.CCTValue = g.Last_CCTValue = get_u16(snap, SNAP_CCT);
    g.SleepMode_State = g.Last_SleepMode_State = snap[SNAP_SLEEP_MODE];
    g.SleepLight_State = g.Last_SleepLight_State = snap[SNAP_SLEEP_LIGHT];
    g.Person_Detected = g.Last_Person_Detected = snap[SNAP_PERSON];
    g.CardState = g.Last_CardState = snap[SNAP_CARD];
    g.Rs485CardType = g.Last_Rs485CardType = snap[SNAP_CARD_TYPE];
    DevAction_NeightState_Set(night);
    g.Last_NeightState = night;
    g.sram_save_flag = SNAPSHOT_MAGIC;

    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_EleState:%d ", g.Last_EleState);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_DimGlobalValue:%d ", g.Last_DimGlobalValue);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_CCTValue:%d ", g.Last_CCTValue);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_SleepMode_State:%d ", g.Last_SleepMode_State);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_SleepLight_State:%d ", g.Last_SleepLight_State);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_Person_Detected:%d ", g.Last_Person_Detected);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_CardState:%d ", g.Last_CardState);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Last_NeightState:%d ", g.Last_NeightState);
    return 0;
}
