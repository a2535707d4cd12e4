#include "logic/action_engine.h"

#include <cstddef>
#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "chip.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_dly.h"
#include "logic/scene_common.h"
#include "logic/scene_output.h"
#include "logic/scene_state.h"

namespace {

uint32_t dev_action_processing_tick;

// The walk's record, and the record of a scene run by number or address (which a fired
// action may start while the walk's record is in use). Kept out of the 2 KB stack.
DEV_ACTION_INFO walk_rec;
DEV_ACTION_INFO run_rec;
bool run_busy; // a scene run by number or address is under way

constexpr uint8_t INPUT_TYPES[] = {2, 4, 5, 6, 7, 10, 11, 20, 24, 37, 40, 45, 46, 54, 55};
constexpr uint8_t DRIVEN_TYPES[] = {1, 3, 4, 5, 6, 7, 11, 13, 15, 18, 20, 24, 40, 48, 49, 50, 51, 52, 56, 57, 59};

template <size_t N> bool in_list(uint8_t t, const uint8_t (&list)[N]) {
    for (uint8_t v : list)
        if (v == t) return true;
    return false;
}

// GBK: "动作参数校验未通过:%d" (an action record failed its check)
const char TEXT_BAD_RECORD[] = "\xb6\xaf\xd7\xf7\xb2\xce\xca\xfd\xd0\xa3\xd1\xe9\xce\xb4\xcd\xa8\xb9\xfd:%d";
// GBK: "找到多联编号:%d 动作地址:%08X" (the action of the press number found)
const char TEXT_MULTI_FOUND[] = "\xd5\xd2\xb5\xbd\xb6\xe0\xc1\xaa\xb1\xe0\xba\xc5:%d \xb6\xaf\xd7\xf7\xb5\xd8\xd6\xb7:%08X";
// GBK: "当前动作下标:%d" (the walk ends at this action)
const char TEXT_WALK_END[] = "\xb5\xb1\xc7\xb0\xb6\xaf\xd7\xf7\xcf\xc2\xb1\xea:%d";
// GBK: "动作已锁定" (the action never fires)
const char TEXT_LOCKED[] = "\xb6\xaf\xd7\xf7\xd2\xd1\xcb\xf8\xb6\xa8";
// GBK: "准备控制场景 场景号:%d" (a scene request)
const char TEXT_SCENE_REQUEST[] = "\xd7\xbc\xb1\xb8\xbf\xd8\xd6\xc6\xb3\xa1\xbe\xb0 \xb3\xa1\xbe\xb0\xba\xc5:%d";
// GBK: "遍历所有动作，准备执行场景编号:%d" (looking for the scene's number)
const char TEXT_SCENE_BY_NO[] = "\xb1\xe9\xc0\xfa\xcb\xf9\xd3\xd0\xb6\xaf\xd7\xf7\xa3\xac\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb3\xa1"
                                "\xbe\xb0\xb1\xe0\xba\xc5:%d";
// GBK: "进入睡眠场景" / "退出睡眠场景" (sleep entered / left)
const char TEXT_SLEEP_IN[] = "\xbd\xf8\xc8\xeb\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0";
const char TEXT_SLEEP_OUT[] = "\xcd\xcb\xb3\xf6\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0";
// GBK: "场景地址无效:%08X" (no action slot there)
const char TEXT_BAD_SCENE_ADDR[] = "\xb3\xa1\xbe\xb0\xb5\xd8\xd6\xb7\xce\xde\xd0\xa7:%08X";
// GBK: "场景控制，场景地址有效:%08X，场景号:%d" (a scene run by its slot)
const char TEXT_SCENE_BY_ADDR[] = "\xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6\xa3\xac\xb3\xa1\xbe\xb0\xb5\xd8\xd6\xb7\xd3\xd0\xd0\xa7:%08X"
                                  "\xa3\xac\xb3\xa1\xbe\xb0\xba\xc5:%d";
// GBK: "普通场景控制关闭，场景号:%d" (a scene closed by command)
const char TEXT_SCENE_CLOSE[] = "\xc6\xd5\xcd\xa8\xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6\xb9\xd8\xb1\xd5\xa3\xac\xb3\xa1\xbe\xb0\xba\xc5:%d";
// GBK: "准备执行背景音乐指定文件夹开播放，回路:%d 状态: %04X" / "准备执行背景音乐开关机模式控制，状态: %04X"
const char TEXT_MUSIC_FOLDER[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb1\xb3\xbe\xb0\xd2\xf4\xc0\xd6\xd6\xb8\xb6\xa8\xce\xc4\xbc\xfe"
                                 "\xbc\xd0\xbf\xaa\xb2\xa5\xb7\xc5\xa3\xac\xbb\xd8\xc2\xb7:%d \xd7\xb4\xcc\xac: %04X";
const char TEXT_MUSIC_POWER[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb1\xb3\xbe\xb0\xd2\xf4\xc0\xd6\xbf\xaa\xb9\xd8\xbb\xfa\xc4\xa3"
                                "\xca\xbd\xbf\xd8\xd6\xc6\xa3\xac\xd7\xb4\xcc\xac: %04X";
// GBK: "进入睡眠场景 2", "退出睡眠场景 1", "进入睡眠场景 1" (the sleep action's branches)
const char TEXT_SLEEP_IN_2[] = "\xbd\xf8\xc8\xeb\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 2";
const char TEXT_SLEEP_OUT_1[] = "\xcd\xcb\xb3\xf6\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 1";
const char TEXT_SLEEP_IN_1[] = "\xbd\xf8\xc8\xeb\xcb\xaf\xc3\xdf\xb3\xa1\xbe\xb0 1";

// The condition test, field by field in this order, with the line that names a failure.
struct Cond_Field {
    uint8_t pos, width;
    const char *text;
};
const Cond_Field COND_FIELDS[] = {
    {U64COND_RoomState_POS, U64COND_RoomState_WIDTH, "\xb7\xbf\xcc\xac"},                 // 房态 rent state
    {U64COND_EleState_POS, U64COND_EleState_WIDTH, "\xc8\xa1\xb5\xe7"},                   // 取电 room power
    {U64COND_DndState_POS, U64COND_DndState_WIDTH, "\xce\xf0\xc8\xc5"},                   // 勿扰 do not disturb
    {U64COND_CleanState_POS, U64COND_CleanState_WIDTH, "\xc7\xe5\xc0\xed"},               // 清理 clean
    {U64COND_CallState_POS, U64COND_CallState_WIDTH, "\xba\xf4\xbd\xd0"},                 // 呼叫 call
    {U64COND_WashState_POS, U64COND_WashState_WIDTH, "\xcf\xb4\xd2\xc2"},                 // 洗衣 laundry
    {U64COND_CheckOutState_POS, U64COND_CheckOutState_WIDTH, "\xcd\xcb\xb7\xbf"},         // 退房 check-out
    {U64COND_WaitState_POS, U64COND_WaitState_WIDTH, "\xc9\xd4\xba\xf3"},                 // 稍后 later
    {U64COND_SosState_POS, U64COND_SosState_WIDTH, "SOS"},                                // SOS
    {U64COND_RentState_POS, U64COND_RentState_WIDTH, "\xd4\xa4\xd4\xbc\xb4\xfd\xd7\xe2"}, // 预约待租 reserved
    {U64COND_LockState_POS, U64COND_LockState_WIDTH, "\xbf\xaa\xcb\xf8"},                 // 开锁 unlock
    {U64COND_LuggageState_POS, U64COND_LuggageState_WIDTH, "\xd0\xd0\xc0\xee"},           // 行李 luggage
    {U64COND_StrongState_POS, U64COND_StrongState_WIDTH, "\xb1\xa3\xcf\xd5\xcf\xe4"},     // 保险箱 safe
    {U64COND_DoorState_POS, U64COND_DoorState_WIDTH, "\xc3\xc5\xb4\xc5"},                 // 门磁 door contact
    {U64COND_SeasonState_POS, U64COND_SeasonState_WIDTH, "\xbc\xbe\xbd\xda"},             // 季节 season
    {U64COND_TimeState_POS, U64COND_TimeState_WIDTH, "\xca\xb1\xbc\xe4"},                 // 时间 time of day
};
// GBK: "%s未判断通过" (the field's test failed), with the action's and the room's values.
const char TEXT_COND_FAIL[] = "%s\xce\xb4\xc5\xd0\xb6\xcf\xcd\xa8\xb9\xfd %d %d";

uint8_t room_field(unsigned pos, unsigned width) { return U64Cond_Get(DevActionGlobal.DevActionU64Cond, pos, width); }
Dev_Action_U64Cond cond_of(const DEV_ACTION_INFO *a) { return KZ_GET(a->DevActionCond, DevActionU64Cond); }
uint8_t neight_flag() { return room_field(U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH); }

void note_neight_state() {
    const uint8_t ns = DevAction_NeightState_Get();
    if (DevActionGlobal.Last_NeightState != ns) DevActionGlobal.Last_NeightState = ns;
}

// The night light is the sleep action's light outputs.
void open_night_light() {
    DevAction_NeightState_Set(NightModeOpen);
    DevAction_No_Ctrl(DevActionGlobal.SleepActionNo, LIGHT_MODE_CTRL, SCENE_CMD_OPEN);
}
void close_night_light() {
    DevAction_NeightState_Set(NightModeClose);
    DevAction_No_Ctrl(DevActionGlobal.SleepActionNo, LIGHT_MODE_CTRL, SCENE_CMD_CLOSE);
}

// The bus music module (type 21, address 1) stops playing.
void stop_music() {
    const uint32_t rec = Find_AllDevice_List_Information(DEV_RS485_MUSIC, 1);
    if (rec != 0) (void)Scene_Drive(0, 0, rec, 0, MUSIC_CTRL_STOP);
}

void toggle_scene(const DEV_ACTION_INFO *a) {
    if (a->DevActionState.SceneState == DEV_STATE_CLOSE) {
        DevAction_ExpandCtrl(a);
    } else if (a->DevActionState.SceneState == DEV_STATE_OPEN) {
        DevAction_ExpandClose(a, NOR_MODE_CTRL);
    }
}
void toggle_main_switch(const DEV_ACTION_INFO *a) {
    if (a->DevActionState.SceneState == DEV_STATE_CLOSE) {
        DevAction_ExpandLightOpen(a);
    } else if (a->DevActionState.SceneState == DEV_STATE_OPEN) {
        DevAction_ExpandClose(a, SLEEP_MODE_CTRL);
    }
}

void run_plain(DEV_ACTION_INFO *a, uint8_t mode) {
    switch (mode) {
    case LIGHT_SCENE_TWO: toggle_scene(a); break;
    case LIGHT_SCENE_MAINSWITCH: toggle_main_switch(a); break;
    case LIGHT_SCENE_Rotary: DevAction_RotaryCtrl(a); break;
    default: DevAction_ExpandCtrl(a); break; // 1, 6, 11
    }
}

void sleep_enter() {
    DevActionGlobal.SleepMode_State = 1;
    DevActionGlobal.SleepLight_State = 0;
}

// The modes that take part in the night-light machine: 1, 2, 5, 6, 11 and 12.
void run_night_machine(DEV_ACTION_INFO *a, uint8_t mode) {
    const bool night = neight_flag() == 1 &&
                       U64Cond_Get(cond_of(a), U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH) == 1;
    const bool from_panel = a->DevActionInput.DevType == DEV_RS485_SWT;
    const uint8_t ns = DevAction_NeightState_Get();
    if (!night) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %d: not night-related, mode %d", a->DevActionCore.ActionNo, mode);
        run_plain(a, mode);
        if (!from_panel) return;
        if (mode == LIGHT_SCENE_HELPSLEEP) {
            sleep_enter();
        } else if (mode != LIGHT_SCENE_Rotary) {
            DevActionGlobal.SleepMode_State = 0;
        }
        return;
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %d: night-related, mode %d, night state %d", a->DevActionCore.ActionNo,
                mode, ns);
    switch (ns) {
    case NightModeClose:
        run_plain(a, mode);
        if (mode == LIGHT_SCENE_HELPSLEEP && from_panel) {
            DevAction_NeightState_Set(NightModeStart);
            sleep_enter();
        }
        break;
    case NightModeStart:
        open_night_light();
        if (mode == LIGHT_SCENE_HELPSLEEP) {
            stop_music();
            if (from_panel) DevActionGlobal.SleepMode_State = 0;
        } else if (from_panel) {
            DevActionGlobal.SleepMode_State = 0;
            if (mode != LIGHT_SCENE_Rotary) stop_music();
        }
        break;
    case NightModeOpen:
        close_night_light();
        run_plain(a, mode);
        if (mode == LIGHT_SCENE_HELPSLEEP && from_panel) {
            DevAction_NeightState_Set(NightModeStart);
            sleep_enter();
        }
        break;
    default: break; // state 3: nothing until the sleep action fires
    }
}

void run_sleep_action(DEV_ACTION_INFO *a) {
    if (neight_flag() == 0) {
        DevAction_ExpandCtrl(a);
        sleep_enter();
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_IN_2);
    } else if (DevAction_NeightState_Get() == NightModeStart) {
        DevAction_NeightState_Set(NightModeOpen);
        DevAction_ExpandLightOpen(a);
        DevActionGlobal.SleepMode_State = 0;
        stop_music();
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_OUT_1);
    } else {
        DevAction_NeightState_Set(NightModeStart);
        DevAction_ExpandClose(a, SLEEP_MODE_CTRL);
        sleep_enter();
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_IN_1);
    }
}

// Item 8 of the walk: a changed scene state drives the indicators and is saved.
void save_if_changed(uint32_t slot, DEV_ACTION_INFO *a) {
    Dev_Action_State &s = a->DevActionState;
    if (s.SceneStateLast == s.SceneState) return;
    s.SceneStateLast = s.SceneState;
    DevAction_IndicateCtrl(a);
    DevAction_Record_Write(slot, a);
}

// The action of press number n on the input loop of the device: the first in the table
// whose input record and loop are these and whose MultiNumber is n (its input event and
// conditions are not looked at). No record before the device's ActionCoord has the device
// as its input, so the search starts there. 0 when none.
uint32_t multi_substitute(uint32_t dev_rec, uint16_t first, uint16_t loop, uint8_t n) {
    const uint16_t count = DevActionGlobal.DevActionNum > DevActionNumMax ? uint16_t(DevActionNumMax)
                                                                           : DevActionGlobal.DevActionNum;
    for (uint16_t i = first; i < count; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        const uint32_t slot = DevAction_Slot_Addr(i);
        if (DevAction_AddrIn_Read(slot) != dev_rec) continue;
        // inAddr (36..37) up to MultiNumber (53) in one read.
        uint8_t b[DEV_ACTION_DevAddrIn_OFFSET - DEV_ACTION_Input_OFFSET];
        SRAM_Read_Buff(b, sizeof b, slot + DEV_ACTION_Input_OFFSET);
        if (get_u16(b, 2) == loop && b[53 - DEV_ACTION_Input_OFFSET] == n) return slot;
    }
    return 0;
}

} // namespace

uint8_t DevAction_Is_Input_Type(uint8_t type) { return in_list(type, INPUT_TYPES) ? 1 : 0; }

// ---------------------------------------------------------------- the task and the walk

void KZR_DevAction_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (!Time_Reached(SysTick_1ms, dev_action_processing_tick, DEV_ACTION_TASK_PERIOD_MS)) return;
    uint8_t devices = DevActionGlobal.DevNum;
    if (devices > DEV_LIST_SLOTS) devices = DEV_LIST_SLOTS;
    if (DevActionGlobal.Devi >= devices) DevActionGlobal.Devi = 0;
    while (DevActionGlobal.Devi < devices) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        const uint32_t rec = SRAM_Device_List_Start_Addr + SRAM_Device_List_Size * uint32_t(DevActionGlobal.Devi);
        if (DevAction_Is_Input_Type(SRAM_Read_Byte(rec + DEV_OFF_TYPE))) {
            Device_Public_Information_G h;
            Dev_Header_Read(rec, &h);
            KZR_DevAction_Cycle(rec, &h);
            DevActionGlobal.Devi++;
            break;
        }
        DevActionGlobal.Devi++;
    }
    dev_action_processing_tick = SysTick_1ms;
}

void KZR_DevAction_Cycle(uint32_t dev_rec, const Device_Public_Information_G *hdr) {
    const uint16_t count = DevActionGlobal.DevActionNum > DevActionNumMax ? uint16_t(DevActionNumMax)
                                                                           : DevActionGlobal.DevActionNum;
    const uint16_t first = KZ_GET(*hdr, ActionCoord);
    const uint32_t input_slot = KZ_GET(hdr->DevFunInfo, Dev_Input_Type_Get);
    for (uint16_t i = first; i < count; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = DevAction_Slot_Addr(i);
        if (DevAction_AddrIn_Read(slot) != dev_rec) continue;
        DEV_ACTION_INFO *a = &walk_rec;
        if (!DevAction_Record_Read(slot, a)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_BAD_RECORD, i);
            continue;
        }
        DevAction_State_Get(a);
        const Dev_Action_U64Cond cond = cond_of(a);
        const uint16_t loop = KZ_GET(a->DevActionInput, inAddr);
        const uint16_t event = KZ_GET(a->DevActionInput, inType);
        bool fired = false, power = false;
        uint8_t r = 0;
        if (U64Cond_Get(cond, U64COND_DevActionOutFlag_POS, U64COND_DevActionOutFlag_WIDTH) == 1) {
            // Never fires, consumes nothing; its scene state is still kept.
        } else if (a->DevActionState.SceneReuseFlag == 0) {
            if (Dev_Fun_Call_Input_Type_Get(input_slot, dev_rec, loop, event, &r) && r == 1) {
                if (KZR_DevAction_Cond_Judge(a)) {
                    fired = true;
                } else if (U64Cond_Get(cond, U64COND_EleCtrlFlag_POS, U64COND_EleCtrlFlag_WIDTH) == 1) {
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %d: conditions failed, power-on flag set: room power on",
                                a->DevActionCore.ActionNo);
                    const uint8_t on[DevCtrlLen] = {Dev_Host_Service, 0, 0, 0, DEV_CTRLWAY_OPEN, 0};
                    (void)DevAddrCtr(nullptr, on, DevCtrlLen);
                    DevAction_State_Get(a);
                    power = true;
                }
            }
        } else if (a->SceneExcute == LIGHT_SCENE_MULTI && a->DevActionInput.DevType == DEV_RS485_SWT) {
            if (KZR_DevAction_Cond_Judge(a) && Dev_Fun_Call_Input_Type_Get(input_slot, dev_rec, loop, event, &r) &&
                (r & 1u) != 0) {
                const uint8_t n = uint8_t(r >> 1);
                if (n == a->DevActionState.MultiNumber) {
                    fired = true;
                } else {
                    const uint32_t sub = multi_substitute(dev_rec, first, loop, n);
                    if (sub != 0) {
                        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MULTI_FOUND, n, unsigned(sub));
                        save_if_changed(slot, a); // the visited action keeps its own state
                        if (!DevAction_Record_Read(sub, a)) {
                            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_BAD_RECORD, i);
                            continue;
                        }
                        slot = sub;
                        fired = true;
                    }
                }
            }
        } else if (KZR_DevAction_Cond_Judge(a) && Dev_Fun_Call_Input_Type_Get(input_slot, dev_rec, loop, event, &r) &&
                   r == 1) {
            fired = true;
        }
        if (fired) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action fired: input type %d addr %d loop %d, action %d at %08X",
                        a->DevActionInput.DevType, a->DevActionInput.DevAddr, KZ_GET(a->DevActionInput, inAddr),
                        a->DevActionCore.ActionNo, unsigned(slot));
            DevAction_Output(a);
            DevAction_State_Get(a);
        }
        save_if_changed(slot, a);
        if (fired || power) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_WALK_END, i);
            return;
        }
    }
}

uint8_t KZR_DevAction_Cond_Judge(const DEV_ACTION_INFO *a) {
    const Dev_Action_U64Cond cond = cond_of(a);
    if (U64Cond_Get(cond, U64COND_DevActionOutFlag_POS, U64COND_DevActionOutFlag_WIDTH) == 1) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_LOCKED);
        return 0;
    }
    for (const Cond_Field &f : COND_FIELDS) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        const uint8_t want = U64Cond_Get(cond, f.pos, f.width);
        const uint8_t room = room_field(f.pos, f.width);
        if (want != 0 && want != room) {
            Dbg_Println(DBG_BIT_CONDITION_STATUS, TEXT_COND_FAIL, f.text, want, room);
            return 0;
        }
    }
    return 1;
}

void DevAction_Output(DEV_ACTION_INFO *a) {
    const uint8_t mode = a->SceneExcute;
    switch (mode) {
    case LIGHT_SCENE_ONE:
    case LIGHT_SCENE_TWO:
    case LIGHT_SCENE_MAINSWITCH:
    case LIGHT_SCENE_HELPSLEEP:
    case LIGHT_SCENE_MULTI: run_night_machine(a, mode); break;
    case LIGHT_SCENE_Rotary:
        if (!Build_Second_Line) run_night_machine(a, mode);
        break;
    case LIGHT_SCENE_SLEEP: run_sleep_action(a); break;
    case LIGHT_SCENE_SLEEP_UNRELATED: DevAction_ExpandCtrl(a); break;
    default: break;
    }
    note_neight_state();
}

// ---------------------------------------------------------------- DevActionCtrl

uint8_t DevActionCtrl(uint8_t *p, uint8_t DataLen) {
    if (p == nullptr || DataLen != DevCtrlLen) return 2;
    if (p[DEVCTRL_TYPE_OFFSET] != 0) return DevAddrCtr(nullptr, p, DataLen);
    DevActionGlobal.ServerCtrl = 1;
    const uint16_t n = get_u16(p, DEVCTRL_LOOP_OFFSET);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_REQUEST, n);
    // A scene request for the sleep scene always closes it.
    if (n == DevActionGlobal.SleepActionNo) p[DEVCTRL_STATE_OFFSET] = SCENE_CMD_CLOSE;
    DevAction_No_Ctrl(n, SCENE_MODE_CTRL, get_u16(p, DEVCTRL_STATE_OFFSET));
    // A number that no action has leaves the request open; it must not carry over to the
    // next scene run, which would then do the server's sleep bookkeeping.
    DevActionGlobal.ServerCtrl = 0;
    return 2;
}

uint8_t DevAddrCtr(const DEV_ACTION_INFO *info, const uint8_t *p, uint8_t DataLen) {
    (void)DataLen;
    const uint32_t rec = Find_AllDevice_List_Information(p[DEVCTRL_TYPE_OFFSET], p[DEVCTRL_ADDR_OFFSET]);
    if (rec == 0) return 2;
    const uint8_t type = SRAM_Read_Byte(rec + DEV_OFF_TYPE);
    const uint16_t loop = get_u16(p, DEVCTRL_LOOP_OFFSET);
    const uint16_t ctrl = get_u16(p, DEVCTRL_STATE_OFFSET);
    if (in_list(type, DRIVEN_TYPES)) {
        (void)Scene_Drive(0, 0, rec, loop, ctrl);
    } else if (type == DEV_RS485_MUSIC && info != nullptr) {
        // Music is driven only for an action whose warning condition the room meets.
        const uint8_t want = U64Cond_Get(cond_of(info), U64COND_WarningState_POS, U64COND_WarningState_WIDTH);
        if (want != 0 && want != room_field(U64COND_WarningState_POS, U64COND_WarningState_WIDTH)) return 1;
        const DEV_MUSIC_CTRLSTATE m = KZR_Music_CtrlState_Get(ctrl);
        if (m.CtrlDirect == 4) return 1;
        if (m.CtrlDirect == 3) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_FOLDER, loop, ctrl);
        } else {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_POWER, ctrl);
        }
        (void)Scene_Drive(0, 0, rec, loop, ctrl);
    }
    return 1;
}

// ---------------------------------------------------------------- scenes by number and address

void DevAction_No_Ctrl(uint16_t no, uint8_t Mode, uint16_t CtrlState) {
    if (no == 0) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_BY_NO, no);
    if (run_busy) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Scene %d: another scene run is under way, not started", no);
        return;
    }
    // Only the numbers are read on the way (2 bytes a slot), the whole record once found.
    const uint32_t slot = DevAction_No_Get(no);
    if (slot == 0) return;
    run_busy = true;
    DEV_ACTION_INFO *a = &run_rec;
    (void)DevAction_Record_Read(slot, a); // run whatever its check byte says
    DevDly_InfoSet(DevDlyAddr_Get(slot, no), 0, CtrlState, 0, DLY_BLINK_ONCE);
    const uint8_t mode = a->SceneExcute;
    const uint8_t scene_mode = (no == 4 || mode == LIGHT_SCENE_SLEEP) ? SLEEP_MODE_CTRL : NOR_MODE_CTRL;
    DevAction_Mode_Ctrl(a, Mode, scene_mode, CtrlState);
    if (DevActionGlobal.ServerCtrl == 1) {
        DevActionGlobal.ServerCtrl = 0;
        if (mode == LIGHT_SCENE_SLEEP) {
            if (neight_flag() == 1 && DevAction_NeightState_Get() != NightModeStart)
                DevAction_NeightState_Set(NightModeStart);
            sleep_enter();
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_IN);
        } else {
            if (neight_flag() == 1) DevAction_NeightState_Set(NightModeClose);
            DevActionGlobal.SleepMode_State = 0;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_SLEEP_OUT);
        }
    }
    run_busy = false;
}

void DevAction_DevAddr_Ctrl(uint32_t addr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    if (addr < SRAM_DevAction_List_Start_Addr || addr > SRAM_DevAction_List_End_Addr - 1) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_BAD_SCENE_ADDR, unsigned(addr));
        return;
    }
    if (run_busy) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Scene at %08X: another scene run is under way, not started", unsigned(addr));
        return;
    }
    run_busy = true;
    DEV_ACTION_INFO *a = &run_rec;
    (void)DevAction_Record_Read(addr, a);
    const uint16_t no = a->DevActionCore.ActionNo;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_BY_ADDR, unsigned(addr), no);
    if (no == 4) {
        // Scene number 4 run from a delay always closes its light outputs, awaiting the night rise.
        if (neight_flag() == 1 && DevAction_NeightState_Get() != NightModeStart)
            DevAction_NeightState_Set(NightModeStart);
        DevAction_Mode_Ctrl(a, LIGHT_MODE_CTRL, SLEEP_MODE_CTRL, SCENE_CMD_CLOSE);
    } else {
        DevAction_Mode_Ctrl(a, Mode, SceneMode, CtrlState);
    }
    run_busy = false;
}

void DevAction_Mode_Ctrl(DEV_ACTION_INFO *a, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    switch (CtrlState) {
    case SCENE_CMD_DLY_CLEAR: DevAction_ExpandDlyClear(a); break;
    case SCENE_CMD_OPEN:
        if (Mode == SCENE_MODE_CTRL) {
            DevAction_ExpandCtrl(a);
        } else if (Mode == LIGHT_MODE_CTRL) {
            DevAction_ExpandLightOpen(a);
        }
        break;
    case SCENE_CMD_CLOSE:
        if (Mode == SCENE_MODE_CTRL) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_CLOSE, a->DevActionCore.ActionNo);
            DevAction_ExpandClose(a, SceneMode);
        } else if (Mode == LIGHT_MODE_CTRL) {
            DevAction_ExpandLightClose(a);
        }
        break;
    default: break;
    }
}
