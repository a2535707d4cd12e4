/*
 * Reads a scene's outputs back from the devices and condenses the answers into one open or close
 * value in the action record. DevAction_State_Get picks the rule by SceneExcute: Expand_State_Get
 * starts at open and looks for an output that differs, MainSwitch_Expand_State_Get starts at close
 * and looks for one that is on, and Sleep_State_Get starts at open and looks for a light still on.
 * The first two read relays and dimmers through group_read, and other types loop by loop through
 * loop_state. A read that fails leaves the starting value alone. The sleep branch also changes the
 * shared sleep flags in DevActionGlobal.
 */
#include "logic/scene_state.h"

#include <cstddef>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "logic/action_engine.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/scene_common.h"
#include "logic/scene_output.h"

namespace {

// GBK: " 当前场景名:%d 场景状态:%d" (the scene's new state)
const char TEXT_STATE[] = " \xb5\xb1\xc7\xb0\xb3\xa1\xbe\xb0\xc3\xfb:%d \xb3\xa1\xbe\xb0\xd7\xb4\xcc\xac:%d";
// GBK: "进入睡眠场景 5", "退出睡眠场景 -5", "退出睡眠场景 -6" (sleep entered or left by the sleep scene's state)
const char TEXT_SLEEP_IN_5[] = "\xbd\xf8\xc8\xeb\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 5";
const char TEXT_SLEEP_OUT_5[] = "\xcd\xcb\xb3\xf6\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 -5";
const char TEXT_SLEEP_OUT_6[] = "\xcd\xcb\xb3\xf6\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 -6";

// The groups of the read under way and one device's states (kept off the 2 KB stack).
Scene_Group rd_relays, rd_dimmers;
// Overwritten for every device that group_read reads, as the two groups are in every round, so
// group_read must not be entered again while it runs.
uint16_t rd_states[SCENE_GROUP_LOOPS];

// Group reads: every grouped device is read once through the record of its first output,
// whatever the reads before it found (the read is where a dimmer reports its levels).
// Returns 1 when some device answered `hit`.
bool group_read(const DEV_ACTION_INFO *a, uint8_t mode, uint16_t hit) {
    bool found = false;
    const uint8_t n = Scene_Out_Count(a);
    Scene_Group &relays = rd_relays, &dimmers = rd_dimmers;
    // With a limit of 50 outputs this gives rounds 0 and 1, since 30 < 50 but 60 is not. A round
    // without devices ends the loop sooner.
    for (uint8_t round = 0; round * SCENE_GROUP_MAX < DevCtrlNumMax; round++) {
        if (!Expand_And_Dimm_Action_Get(a, round, &relays, &dimmers)) break;
        for (uint8_t k = 0; k < n; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            Scene_Out o = Scene_Out_At(a, k);
            if (o.target == 0) continue;
            Scene_Group *g = o.type == Dev_Host_HVout ? &relays : o.type == DEV_RS485_PWM ? &dimmers : nullptr;
            if (g == nullptr) continue;
            int i = -1;
            for (uint8_t j = 0; j < g->count && j < SCENE_GROUP_MAX; j++)
                if (g->Addr[j] == o.addr) i = j;
            // An index of -1 means the device belongs to another round; a zero mask means it was
            // already read in this one.
            if (i < 0 || g->Mask[i] == 0) continue;
            uint16_t *states = rd_states;
            // The device is compared with the scene's configured states in either mode; the mask
            // limits the comparison to the loops this scene names.
            Scene_Group_States(a, o.type, o.addr, SCENE_GROUP_CONFIGURED, states);
            uint16_t r = 0;
            if (Dev_Fun_Call_Group_State_Get(Scene_Group_State_Slot(o.target), o.target, mode, g->Mask[i],
                                             SCENE_GROUP_LOOPS, states, &r) &&
                r == hit)
                found = true;
            // Clearing the mask marks the device as done: a scene with loops 1 and 3 of one relay
            // module reads that module once, at the first of the two outputs.
            g->Mask[i] = 0;
        }
    }
    return found;
}

// One loop's state, when the target can tell it.
bool loop_state(const Scene_Out &o, uint16_t *state) {
    return Dev_Fun_Call_Loop_State_Get(Scene_State_Slot(o.target), o.target, o.loop, state) != 0;
}

// Whether one immediate output reads as not set by the scene (Expand_State_Get's table).
bool output_differs(const DEV_ACTION_INFO *a, const Scene_Out &o) {
    const bool sleep = a->SceneExcute == LIGHT_SCENE_SLEEP;
    const uint8_t way = Ctrl_Way(o.ctrl), value = Ctrl_Value(o.ctrl);
    uint16_t L = 0;
    switch (o.type) {
    case Dev_Host_LVoutput:
    case Dev_Host_Service:
    case DEV_RS485_SWT:
    case Dev_Scene_Restore:
        // A sleep scene ignores these outputs, and a control way other than 1, 2 or 6 has no state
        // to compare with. A failed read counts as no difference, so a silent device cannot close
        // the scene.
        if (sleep || (way != 1 && way != 2 && way != 6) || !loop_state(o, &L)) return false;
        return L != way;
    case Dev_NodeCurtain:
    case DEV_RS485_CURTAIN:
        if (sleep || !loop_state(o, &L)) return false;
        if (way == 1 || way == 2 || way == 6 || way == 21 || way == 22) return L != way;
        // Ways 4 and 5 name no fixed end state, so the curtain differs only when it reads as
        // stopped.
        if (way == 4 || way == 5) return L == DEV_CTRLWAY_STOP;
        return false;
    case DEV_RS485_MUSIC: {
        if (sleep) return false;
        const DEV_MUSIC_CTRLSTATE m = KZR_Music_CtrlState_Get(o.ctrl);
        if (m.CtrlDirect != 0 || (m.CtrlDir != 1 && m.CtrlDir != 2)) return false;
        const uint8_t protocol = SRAM_Read_Byte(o.target + offsetof(Device_Public_Information_G, Protocol));
        if (protocol != 1 && protocol != 2 && protocol != 6) return false;
        if (!loop_state(o, &L)) return false;
        // Protocol 1 reports the direction as the whole value, protocols 2 and 6 in bits 4 to 7:
        // 0x21 there gives direction 2.
        return protocol == 1 ? L != m.CtrlDir : ((L >> 4) & 0x0F) != m.CtrlDir;
    }
    case DEV_Virtual_ColorTemp:
        if ((way != 1 && way != 2) || !loop_state(o, &L)) return false;
        // Way 1 expects the configured value with bit 7 set, so 0x32 must read back as 0xB2. Way 2
        // compares bit 7 alone and ignores the level below it.
        if (way == 1) return L != uint16_t(value | 0x80);
        return ((L >> 7) & 1) != ((value >> 7) & 1);
    case DEV_RS485_STRIP:
        if (!Build_Second_Line || !loop_state(o, &L)) return false;
        return L != way;
    default: return false;
    }
}

void set_state(DEV_ACTION_INFO *a, uint8_t state, bool print) {
    // An unchanged state returns early, so the debug line appears on a change and not at every
    // poll.
    if (a->DevActionState.SceneState == state) return;
    if (print) Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_STATE, a->DevActionCore.ActionNo, state);
    a->DevActionState.SceneState = state;
}

uint8_t neight_flag() {
    return U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH);
}

} // namespace

void Expand_State_Get(DEV_ACTION_INFO *a) {
    // The group read runs before the loop and is never skipped, because dimmers report their
    // levels in it. The single reads after it stop at the first difference. A scene with nothing
    // to compare ends up open.
    uint8_t state = group_read(a, 1, DEV_STATE_CLOSE) ? DEV_STATE_CLOSE : DEV_STATE_OPEN;
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n && state != DEV_STATE_CLOSE; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0 || o.cont != 0) continue;
        if (output_differs(a, o)) state = DEV_STATE_CLOSE;
    }
    set_state(a, state, true);
}

void MainSwitch_Expand_State_Get(DEV_ACTION_INFO *a) {
    // The opposite start to Expand_State_Get: one matching output is enough for open, and a scene
    // with nothing to compare ends up closed. The loop does not stop at a match, so the remaining
    // outputs are still read.
    bool open = group_read(a, 2, DEV_STATE_OPEN);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0 || o.cont != 0) continue;
        const uint8_t way = Ctrl_Way(o.ctrl), value = Ctrl_Value(o.ctrl);
        uint16_t L = 0;
        if ((o.type == DEV_RS485_STRIP || o.type == Dev_Rs485_DM60 || o.type == DEV_Virtual_ColorTemp) && way == 1) {
            if (loop_state(o, &L) && L == value) open = true;
        } else if (o.type == Dev_Scene_Restore && (way == 1 || way == 2)) {
            if (loop_state(o, &L) && L == way) open = true;
        }
    }
    set_state(a, open ? DEV_STATE_OPEN : DEV_STATE_CLOSE, false);
}

void Sleep_State_Get(DEV_ACTION_INFO *a) {
    // Open means here that the lights are off, as sleep wants them; one relay that reads open or
    // one dimmer level above 0 turns the result to close.
    uint8_t state = DEV_STATE_OPEN;
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        // Outputs with a nonzero cont are not passed over in this loop, unlike in the next one: a
        // relay or dimmer that is on counts even when the scene switches it later.
        if (o.target == 0) continue;
        uint16_t L = 0;
        if (o.type == Dev_Host_HVout) {
            if (loop_state(o, &L) && L == DEV_STATE_OPEN) state = DEV_STATE_CLOSE;
        } else if (o.type == DEV_RS485_PWM) {
            if (loop_state(o, &L) && L != 0) state = DEV_STATE_CLOSE;
        }
    }
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0 || o.cont != 0 || o.type != DEV_Virtual_ColorTemp) continue;
        const uint8_t way = Ctrl_Way(o.ctrl);
        uint16_t L = 0;
        if ((way == 1 || way == 2) && loop_state(o, &L) && L != Ctrl_Value(o.ctrl)) state = DEV_STATE_CLOSE;
    }
    set_state(a, state, false);
}

void DevAction_State_Get(DEV_ACTION_INFO *a) {
    switch (a->SceneExcute) {
    case LIGHT_SCENE_ONE:
    case LIGHT_SCENE_TWO:
    case LIGHT_SCENE_HELPSLEEP: Expand_State_Get(a); break;
    case LIGHT_SCENE_MAINSWITCH: MainSwitch_Expand_State_Get(a); break;
    case LIGHT_SCENE_SLEEP:
        // With the flag at 1 the state is computed from the lights only after CardInFlag was
        // raised; otherwise it is set to open at NightModeStart or keeps its last value.
        if (neight_flag() == 1) {
            if (DevAction_NeightState_Get() == NightModeStart) {
                // Sleep entered, night rise awaited: the scene reads open without a read.
                a->DevActionState.SceneState = DEV_STATE_OPEN;
                if (DevActionGlobal.SleepLight_State != 1) {
                    DevActionGlobal.SleepMode_State = 1;
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_IN_5);
                }
            }
            // Must follow the block above, so that a light found on replaces the open just set.
            // While the lights read off, CardInFlag stays 1 and the next call checks again.
            if (DevActionGlobal.CardInFlag == 1) {
                Sleep_State_Get(a);
                if (a->DevActionState.SceneState == DEV_STATE_CLOSE) {
                    // Room power came on and a light is on: sleep ends.
                    DevActionGlobal.CardInFlag = 0;
                    DevActionGlobal.SleepMode_State = 0;
                    DevAction_NeightState_Set(NightModeClose);
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_OUT_5);
                }
            }
        } else {
            Expand_State_Get(a);
            // Without the night flag the scene state is computed at every call, but a close ends
            // sleep only together with CardInFlag. Clearing that flag makes the exit happen once
            // per card event.
            if (a->DevActionState.SceneState == DEV_STATE_CLOSE && DevActionGlobal.CardInFlag == 1) {
                DevActionGlobal.CardInFlag = 0;
                DevActionGlobal.SleepMode_State = 0;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_OUT_6);
            }
        }
        break;
    default: break; // 11, 12, 14 and the rest keep their state
    }
    // Fetched after the switch because the sleep branch may just have set NightModeClose; it runs
    // for every mode, including those that compute no state.
    const uint8_t ns = DevAction_NeightState_Get();
    if (DevActionGlobal.Last_NeightState != ns) DevActionGlobal.Last_NeightState = ns;
}
