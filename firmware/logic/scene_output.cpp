/*
 * Carries out the outputs of an action record when a scene opens, closes, switches its lights or
 * follows a knob, and makes indicators follow the scene's state. The open, close, light and knob
 * routines share one path: group_control first sends combined calls to relay and dimmer devices,
 * then a second walk arms or cancels delay nodes and drives the listed types loop by loop. Masks
 * and states for the combined calls come from Expand_And_Dimm_Action_Get and Scene_Group_States,
 * which must select the same outputs.
 */
#include "logic/scene_output.h"

#include <cstddef>
#include <cstring>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "bus/key_panel.h"
#include "chip.h"
#include "logic/action_engine.h"
#include "logic/action_table.h"
#include "logic/dev_dly.h"
#include "logic/scene_common.h"

namespace {

// Immediate outputs each routine drives one by one, by target type.
constexpr uint8_t OPEN_TYPES[] = {3, 4, 5, 6, 7, 11, 13, 15, 18, 20, 40, 45, 46, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 59};
// Types for which closing is simply state 2. Service, curtain and music outputs close by rules of
// their own and have separate branches in DevAction_ExpandClose.
constexpr uint8_t CLOSE_TYPES[] = {3, 6, 18, 51, 52, 55, 56, 59};
constexpr uint8_t LIGHT_OPEN_TYPES[] = {3, 18, 48, 49, 50, 51, 52, 55, 56, 59};
// Limits which delayed outputs DevAction_ExpandLightOpen arms. The full open, light close and knob
// routines arm a delay whatever the type.
constexpr uint8_t LIGHT_OPEN_DELAY_TYPES[] = {1, 3, 18, 24, 52, 55, 56, 59};
constexpr uint8_t LIGHT_CLOSE_TYPES[] = {3, 18, 51, 52, 55, 56, 59};
constexpr uint8_t KNOB_TYPES[] = {18, 48, 52, 56, 59};
constexpr uint8_t DM60_TYPES[] = {Dev_Rs485_DM60, Dev_Rs485_DM60_LD, Dev_Rs485_DM60_LS};

template <size_t N> bool in_list(uint8_t t, const uint8_t (&list)[N]) {
    for (uint8_t v : list)
        if (v == t) return true;
    return false;
}

// The state 2 (close, value 0).
constexpr uint16_t CTRL_CLOSE = DEV_CTRLWAY_CLOSE;

// Byte offsets in the private data of the input devices a knob scene reads.
constexpr uint16_t PWM_DevRecBuf_OFFSET = 196; // levels received from a protocol-3 dimmer
constexpr uint16_t PWM_DevRecBuf_LEN = 32;

// GBK: "2025-10-11取消 设备输出场景控制,场景地址:%08X 场景控制状态%d" (an immediate scene output runs nothing)
const char TEXT_SCENE_OUTPUT[] = "2025-10-11\xc8\xa1\xcf\xfb \xc9\xe8\xb1\xb8\xca\xe4\xb3\xf6\xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6,"
                                 "\xb3\xa1\xbe\xb0\xb5\xd8\xd6\xb7:%08X \xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6\xd7\xb4\xcc\xac%d";
// GBK: "准备延时设备执行置位，设备类型:%d  %d路 内容: %d,时间：%d单位：%d" (a delay node armed or cancelled)
const char TEXT_DELAY_SET[] = "\xd7\xbc\xb1\xb8\xd1\xd3\xca\xb1\xc9\xe8\xb1\xb8\xd6\xb4\xd0\xd0\xd6\xc3\xce\xbb\xa3\xac"
                              "\xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd:%d  %d\xc2\xb7 \xc4\xda\xc8\xdd: %d,\xca\xb1\xbc\xe4\xa3\xba%d"
                              "\xb5\xa5\xce\xbb\xa3\xba%d";
// GBK: "继电器状态群控控制开始%d，回路标志:%08X 场景名:%s " (relay group call)
const char TEXT_RELAY_GROUP[] = "\xbc\xcc\xb5\xe7\xc6\xf7\xd7\xb4\xcc\xac\xc8\xba\xbf\xd8\xbf\xd8\xd6\xc6\xbf\xaa\xca\xbc%d"
                                "\xa3\xac\xbb\xd8\xc2\xb7\xb1\xea\xd6\xbe:%08X \xb3\xa1\xbe\xb0\xc3\xfb:%s ";
// GBK: "PWM调光状态群控控制开始地址:%d，回路标志:%08X 场景名:%s " (dimmer group call)
const char TEXT_DIMM_GROUP[] = "PWM\xb5\xf7\xb9\xe2\xd7\xb4\xcc\xac\xc8\xba\xbf\xd8\xbf\xd8\xd6\xc6\xbf\xaa\xca\xbc\xb5\xd8"
                               "\xd6\xb7:%d\xa3\xac\xbb\xd8\xc2\xb7\xb1\xea\xd6\xbe:%08X \xb3\xa1\xbe\xb0\xc3\xfb:%s ";
// GBK: "PWM调光 群控控制开始地址:%d，回路标志:%08X 场景名:%s " (dimmer group call of a knob scene)
const char TEXT_KNOB_GROUP[] = "PWM\xb5\xf7\xb9\xe2 \xc8\xba\xbf\xd8\xbf\xd8\xd6\xc6\xbf\xaa\xca\xbc\xb5\xd8\xd6\xb7:%d\xa3\xac"
                               "\xbb\xd8\xc2\xb7\xb1\xea\xd6\xbe:%08X \xb3\xa1\xbe\xb0\xc3\xfb:%s ";
// GBK: "准备执行背景音乐指定文件夹开播放，回路:%d 状态: %04X" (music: play a folder)
const char TEXT_MUSIC_FOLDER[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb1\xb3\xbe\xb0\xd2\xf4\xc0\xd6\xd6\xb8\xb6\xa8\xce\xc4\xbc\xfe"
                                 "\xbc\xd0\xbf\xaa\xb2\xa5\xb7\xc5\xa3\xac\xbb\xd8\xc2\xb7:%d \xd7\xb4\xcc\xac: %04X";
// GBK: "准备执行背景音乐开关机模式控制，地址:%d 回路:%d状态: %04X" (music: power mode)
const char TEXT_MUSIC_POWER[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb1\xb3\xbe\xb0\xd2\xf4\xc0\xd6\xbf\xaa\xb9\xd8\xbb\xfa\xc4\xa3"
                                "\xca\xbd\xbf\xd8\xd6\xc6\xa3\xac\xb5\xd8\xd6\xb7:%d \xbb\xd8\xc2\xb7:%d\xd7\xb4\xcc\xac: %04X";
// GBK: "准备执行华尔思音乐控制，状态: %04X" (music of protocol 6)
const char TEXT_MUSIC_P6[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xbb\xaa\xb6\xfb\xcb\xbc\xd2\xf4\xc0\xd6\xbf\xd8\xd6\xc6\xa3\xac"
                             "\xd7\xb4\xcc\xac: %04X";
// GBK: "准备执行背景音乐关播放，状态: %04X" (music as the scene closes)
const char TEXT_MUSIC_CLOSE[] = "\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb1\xb3\xbe\xb0\xd2\xf4\xc0\xd6\xb9\xd8\xb2\xa5\xb7\xc5\xa3\xac"
                                "\xd7\xb4\xcc\xac: %04X";
// GBK: "场景状态改变准备执行反馈灯控制：场景名:%s，控制状态：%d,设备数量:%d" (indicators follow the scene)
const char TEXT_INDICATE[] = "\xb3\xa1\xbe\xb0\xd7\xb4\xcc\xac\xb8\xc4\xb1\xe4\xd7\xbc\xb1\xb8\xd6\xb4\xd0\xd0\xb7\xb4\xc0\xa1"
                             "\xb5\xc6\xbf\xd8\xd6\xc6\xa3\xba\xb3\xa1\xbe\xb0\xc3\xfb:%s\xa3\xac\xbf\xd8\xd6\xc6\xd7\xb4\xcc\xac"
                             "\xa3\xba%d,\xc9\xe8\xb1\xb8\xca\xfd\xc1\xbf:%d";
// GBK: "反馈灯控制顺便清延时执行,设备类型: %d 地址:%d，回路:%d，状态:%d" (indicator driven, its delay cancelled)
const char TEXT_INDICATE_OUT[] = "\xb7\xb4\xc0\xa1\xb5\xc6\xbf\xd8\xd6\xc6\xcb\xb3\xb1\xe3\xc7\xe5\xd1\xd3\xca\xb1\xd6\xb4\xd0\xd0,"
                                 "\xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd: %d \xb5\xd8\xd6\xb7:%d\xa3\xac\xbb\xd8\xc2\xb7:%d\xa3\xac"
                                 "\xd7\xb4\xcc\xac:%d";
// GBK: "开启闪烁,状态:%04X" (blinking starts)
const char TEXT_BLINK_ON[] = "\xbf\xaa\xc6\xf4\xc9\xc1\xcb\xb8,\xd7\xb4\xcc\xac:%04X";
// GBK: "关闭闪烁" (blinking ends)
const char TEXT_BLINK_OFF[] = "\xb9\xd8\xb1\xd5\xc9\xc1\xcb\xb8";
// GBK: "485窗帘场景关闭控制 state:%4X" (RS-485 curtain stopped as the scene closes)
const char TEXT_CURTAIN485_CLOSE[] = "485\xb4\xb0\xc1\xb1\xb3\xa1\xbe\xb0\xb9\xd8\xb1\xd5\xbf\xd8\xd6\xc6 state:%4X";

// Packs the delay into one word, count in the low byte and unit in the high byte: count 5 with
// unit 2 gives 0x0205.
uint16_t delay_of(const Scene_Out &o) { return uint16_t(o.cont | (o.weight << 8)); }

// The action's input, for the calls made "with the action's input".
void input_of(const DEV_ACTION_INFO *a, const Scene_Out &o, uint16_t ctrl, uint32_t *in_rec, uint16_t *in_loop) {
    // ctrl serves only the log line below; the caller gets back just the record and the loop.
    const uint32_t rec = Scene_Input_Rec(a);
    *in_rec = rec;
    *in_loop = 0;
    // Without an input device both results stay 0, the same pair that drive_alone passes, and
    // nothing is logged.
    if (rec == 0) return;
    *in_loop = KZ_GET(a->DevActionInput, inAddr);
    // GBK: "输入设备地址:%04X 设备类型:%d 地址:%04X %d路 控制状态: %04X" (the input passed along)
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "\xca\xe4\xc8\xeb\xc9\xe8\xb1\xb8\xb5\xd8\xd6\xb7:%04X \xc9\xe8\xb1\xb8\xc0\xe0\xd0\xcd:%d \xb5\xd8\xd6\xb7"
                ":%04X %d\xc2\xb7 \xbf\xd8\xd6\xc6\xd7\xb4\xcc\xac: %04X",
                unsigned(rec), o.type, o.addr, o.loop, ctrl);
}

// Drives one loop and names the action's input as the origin. The result of Scene_Drive is
// dropped, so a target without an output operation is not reported to the caller.
void drive_with_input(const DEV_ACTION_INFO *a, const Scene_Out &o, uint16_t ctrl) {
    uint32_t in_rec;
    uint16_t in_loop;
    input_of(a, o, ctrl, &in_rec, &in_loop);
    (void)Scene_Drive(in_rec, in_loop, o.target, o.loop, ctrl);
}

// Used where the target is to act without an originating device: record 0 and loop 0 stand for no
// input.
void drive_alone(const Scene_Out &o, uint16_t ctrl) { (void)Scene_Drive(0, 0, o.target, o.loop, ctrl); }

// The same call as in arm_node but with 0 as its second argument, which cancels instead of arming;
// the state and delay are passed along unchanged.
void cancel_node(const Scene_Out &o) { DevDly_InfoSet(o.node, 0, o.ctrl, delay_of(o), DLY_BLINK_ONCE); }

void arm_node(const Scene_Out &o) {
    // A delayed output without a node has nowhere to wait, so it is left out, log line included.
    if (o.node == 0) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_DELAY_SET, o.type, o.loop, o.ctrl, o.cont, o.weight);
    DevDly_InfoSet(o.node, 1, o.ctrl, delay_of(o), DLY_BLINK_ONCE);
}

// Compares the warning state the action asks for with the room's current one. A wanted value of 0
// means no condition: 0 passes in any room state, while 2 passes only when the room also holds 2.
bool warning_allows(const DEV_ACTION_INFO *a) {
    const uint8_t want = U64Cond_Get(KZ_GET(a->DevActionCond, DevActionU64Cond), U64COND_WarningState_POS,
                                     U64COND_WarningState_WIDTH);
    const uint8_t room =
        U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_WarningState_POS, U64COND_WarningState_WIDTH);
    return want == 0 || want == room;
}

// Starts music as a scene opens, provided the target has an output operation and the warning
// condition holds. The configured state is sent unchanged and without the action's input.
void music_open(const DEV_ACTION_INFO *a, const Scene_Out &o) {
    if (Scene_Output_Slot(o.target) == 0 || !warning_allows(a)) return;
    DEV_MUSIC_CTRLSTATE m = KZR_Music_CtrlState_Get(o.ctrl);
    if (m.CtrlDirect == 4) return; // acts only when the scene closes
    // Direct 3 and the other values part only for the log text; both reach the same drive call
    // below.
    if (m.CtrlDirect == 3) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_FOLDER, o.loop, o.ctrl);
    } else {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_POWER, o.addr, o.loop, o.ctrl);
    }
    drive_alone(o, o.ctrl);
}

// Picks what a closing scene sends to music. The order of the tests matters: protocol 6 is settled
// first, then the warning condition, then the sleep and direct-4 case, and last the stop.
void music_close(const DEV_ACTION_INFO *a, const Scene_Out &o, uint8_t mode) {
    if (Scene_Output_Slot(o.target) == 0) return;
    DEV_MUSIC_CTRLSTATE m = KZR_Music_CtrlState_Get(o.ctrl);
    // Marks a configured command that closing answers with a stop: direct 0 with dir 1 or 2. With
    // direct 0 and dir 3, for example, it is false and an ordinary close sends nothing, except
    // under protocol 6.
    const bool stop_cmd = m.CtrlDirect == 0 && (m.CtrlDir == 1 || m.CtrlDir == 2);
    // This branch returns before warning_allows, so the warning condition does not hold back
    // protocol 6. Anything other than a stop command goes out as configured, together with the
    // action's input.
    if (SRAM_Read_Byte(o.target + offsetof(Device_Public_Information_G, Protocol)) == 6) {
        if (stop_cmd) {
            drive_alone(o, MUSIC_CTRL_STOP);
        } else {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_P6, o.ctrl);
            drive_with_input(a, o, o.ctrl);
        }
        return;
    }
    if (!warning_allows(a)) return;
    // Tested before stop_cmd, so a sleep scene sends its configured state even where an ordinary
    // close would send a stop.
    if (m.CtrlDirect == 4 || mode == SLEEP_MODE_CTRL) {
        // Sleep-aid music starts as a sleep scene closes.
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MUSIC_CLOSE, o.ctrl);
        drive_alone(o, o.ctrl);
    } else if (stop_cmd) {
        drive_alone(o, MUSIC_CTRL_STOP);
    }
}

// A sleep scene applies the configured state as it closes. Otherwise only plain open and close
// outputs are switched off; the whole 16-bit state is compared, so other states are left alone.
void service_close(const Scene_Out &o, uint8_t mode) {
    if (mode == SLEEP_MODE_CTRL) {
        drive_alone(o, o.ctrl);
    } else if (o.ctrl == DEV_CTRLWAY_OPEN || o.ctrl == DEV_CTRLWAY_CLOSE) {
        drive_alone(o, CTRL_CLOSE);
    }
}

// Under sleep control the curtain moves as configured. Otherwise closing the scene halts a
// movement and does not reverse it: configured states 1, 2 and 4 become a stop, 21 and 22 become
// 23, and other states send nothing.
void curtain_close(const Scene_Out &o, uint8_t mode) {
    if (mode == SLEEP_MODE_CTRL) {
        drive_alone(o, o.ctrl);
        return;
    }
    switch (o.ctrl) {
    case 1:
    case 2:
    case 4: drive_alone(o, DEV_CTRLWAY_STOP); break;
    // This second family of states has its own counterpart, so a configured 22 is answered with 23
    // and not with DEV_CTRLWAY_STOP.
    case 21:
    case 22: drive_alone(o, 23); break;
    default: break;
    }
}

// The knob scene's state for an output of the given configured state: the knob's
// brightness (or, for a slider dimmer on the ACTIVE list, its received level) as value.
struct Knob_Input {
    uint8_t type; // 0 when the input device is not on the ACTIVE list
    uint8_t protocol;
    uint16_t rotary[5];
    uint8_t level; // slider level of the action's input loop
    bool level_valid;
};

// Reads the input device's present values in one go. The device is looked up on the ACTIVE list by
// type and address, not through the record stored in the action; if it is not found, the zeroed
// result makes both state functions below fall back to the configured state.
Knob_Input knob_input(const DEV_ACTION_INFO *a) {
    Knob_Input k{};
    const uint32_t rec = Find_AllDevice_List_Information2(Active_Port, a->DevActionInput.DevType, a->DevActionInput.DevAddr);
    if (rec == 0) return k;
    k.type = SRAM_Read_Byte(rec + offsetof(Device_Public_Information_G, type));
    k.protocol = SRAM_Read_Byte(rec + offsetof(Device_Public_Information_G, Protocol));
    if (k.type == Dev_Rs458_RotaryCtrl) {
        uint8_t b[10];
        SRAM_Read_Buff(b, sizeof b, rec + DEV_HEADER_LEN + RS485_SWI_RotaryValue_OFFSET);
        // Each value takes two bytes, so rotary[0] comes from bytes 0 and 1 and rotary[3] from
        // bytes 6 and 7. The state functions use just these two.
        for (int i = 0; i < 5; i++) k.rotary[i] = get_u16(b, uint32_t(2 * i));
    } else if (k.type == DEV_RS485_PWM && k.protocol == 3) {
        // The input loop comes from the file (0..65534); the slider keeps 32 levels.
        const uint16_t loop = KZ_GET(a->DevActionInput, inAddr);
        // A loop of 32 or more leaves level_valid false, so knob_dimmer_state keeps the configured
        // state and no byte beyond the buffer is taken for a level.
        if (loop < PWM_DevRecBuf_LEN) {
            k.level = SRAM_Read_Byte(rec + DEV_HEADER_LEN + PWM_DevRecBuf_OFFSET + loop);
            k.level_valid = true;
        }
    }
    return k;
}

// State of a grouped dimmer in a knob scene. The configured control way stays and only the value
// is replaced, by the low byte of rotary[0] or by the slider level; with neither at hand the
// configured state passes through.
uint16_t knob_dimmer_state(const Knob_Input &k, uint16_t ctrl) {
    if (k.type == Dev_Rs458_RotaryCtrl) return Ctrl_State(Ctrl_Way(ctrl), uint8_t(k.rotary[0]));
    if (k.type == DEV_RS485_PWM && k.protocol == 3 && k.level_valid) return Ctrl_State(Ctrl_Way(ctrl), k.level);
    return ctrl;
}

// State of an output driven one by one in a knob scene. Unlike knob_dimmer_state it takes no
// slider level: with any input other than a rotary device the configured state is sent.
uint16_t knob_output_state(const Knob_Input &k, const Scene_Out &o) {
    if (k.type != Dev_Rs458_RotaryCtrl) return o.ctrl; // no knob: the configured state
    const uint8_t way = Ctrl_Way(o.ctrl);
    if (o.type != DEV_Virtual_ColorTemp) return Ctrl_State(way, uint8_t(k.rotary[0]));
    // A colour temperature output is fed from two knob values, chosen by its control way: way 0x10
    // takes rotary[0], way 0x40 takes rotary[3].
    switch (way) {
    case 0x01:
    case 0x02:
    case 0x10:
    case 0x30: return Ctrl_State(way, uint8_t(k.rotary[0]));
    case 0x03:
    case 0x40: return Ctrl_State(way, uint8_t(k.rotary[3]));
    // Any other way is kept but gets value 0, so the configured value is not carried over.
    default: return Ctrl_State(way, 0);
    }
}

// Returns the device's index in Addr, which is also its index in Mask, or -1 when this round's
// group does not hold the address.
int group_find(const Scene_Group &g, uint8_t addr) {
    for (uint8_t i = 0; i < g.count && i < SCENE_GROUP_MAX; i++)
        if (g.Addr[i] == addr) return i;
    return -1;
}

// The groups of the routine under way, and the states of one device: the routines never
// run inside one another (a device's group operation runs no scene), and the 2 KB stack
// has no room for them.
Scene_Group ctl_relays, ctl_dimmers;
uint16_t ctl_states[SCENE_GROUP_LOOPS];
char ctl_name[33];

// Group control: one Dev_Output_Group_Ctrl per grouped device, through the record of its
// first output with a target. digit names the routine in the relay line (0: no relay call).
void group_control(const DEV_ACTION_INFO *a, uint8_t on_off, uint8_t digit, bool with_input) {
    char *name = ctl_name;
    Scene_Name(a, name);
    Scene_Group &relays = ctl_relays, &dimmers = ctl_dimmers;
    const uint8_t n = Scene_Out_Count(a);
    // Each round takes the next SCENE_GROUP_MAX devices of each kind, so an action with more
    // devices than one group holds is still covered. The loop ends early at the first round that
    // finds neither a relay nor a dimmer.
    for (uint8_t round = 0; round * SCENE_GROUP_MAX < DevCtrlNumMax; round++) {
        if (!Expand_And_Dimm_Action_Get(a, round, &relays, &dimmers)) break;
        for (uint8_t k = 0; k < n; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            Scene_Out o = Scene_Out_At(a, k);
            // Outputs without a target are passed over before the mask is looked at, so a later
            // output of the same device can still supply the record for the call.
            if (o.target == 0) continue;
            Scene_Group *g;
            if (o.type == Dev_Host_HVout && digit != 0) {
                g = &relays;
            } else if (o.type == DEV_RS485_PWM) {
                g = &dimmers;
            } else {
                continue;
            }
            const int i = group_find(*g, o.addr);
            // The mask is 0 when the device has no immediate output on a groupable loop, or when
            // an earlier output of this walk has already dealt with it.
            if (i < 0 || g->Mask[i] == 0) continue;
            const uint32_t slot = Scene_Group_Slot(o.target);
            // A device without a group operation gets no call here. Its outputs are then driven
            // only if the type list of the calling routine names them.
            if (slot != 0) {
                uint16_t *states = ctl_states;
                // Fills the states for the whole device, not just for output k, because the single
                // call covers each loop in the mask.
                Scene_Group_States(a, o.type, o.addr, on_off, states);
                uint32_t in_rec = 0;
                uint16_t in_loop = 0;
                // states[0] is passed only to fill the log line of input_of; it does not affect
                // the call.
                if (with_input) input_of(a, o, states[0], &in_rec, &in_loop);
                (void)Dev_Fun_Call_Group_Ctrl(slot, in_rec, in_loop, o.target, g->Mask[i], SCENE_GROUP_LOOPS, states);
                if (g == &relays) {
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_RELAY_GROUP, digit, unsigned(g->Mask[i]), name);
                } else {
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, on_off == SCENE_GROUP_KNOB ? TEXT_KNOB_GROUP : TEXT_DIMM_GROUP, o.addr,
                                unsigned(g->Mask[i]), name);
                }
            }
            // Clearing the mask marks the device as done. With outputs on loops 0, 3 and 5 the
            // first one sends mask 0x29, and the other two then find 0 and send nothing.
            g->Mask[i] = 0;
        }
    }
}

// Only writes a log line; the routines call it for a type 0 output in place of a drive.
void scene_output_line(const Scene_Out &o) { Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_OUTPUT, unsigned(o.target), o.ctrl); }

} // namespace

// ---------------------------------------------------------------- grouping

uint8_t Expand_And_Dimm_Action_Get(const DEV_ACTION_INFO *a, uint8_t round, Scene_Group *expand_type,
                                   Scene_Group *dimm_type) {
    // Builds the groups for one round in two passes, first the device addresses and then their
    // loop masks. Both results are cleared first, so nothing of the previous round remains in the
    // caller's buffers.
    std::memset(expand_type, 0, sizeof *expand_type);
    std::memset(dimm_type, 0, sizeof *dimm_type);
    const uint8_t n = Scene_Out_Count(a);
    // Number of distinct devices, counted separately for relays and dimmers, that earlier rounds
    // have already taken.
    const uint16_t skip = uint16_t(round * SCENE_GROUP_MAX);
    // Devices in order of their first output; the rounds before this one took the first ones.
    uint8_t seen_relay[DevCtrlNumMax], seen_dimm[DevCtrlNumMax];
    uint8_t n_relay = 0, n_dimm = 0;
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM * (n_relay + n_dimm + 1));
        Scene_Out o = Scene_Out_At(a, k);
        uint8_t *seen;
        uint8_t *count;
        Scene_Group *g;
        if (o.type == Dev_Host_HVout) {
            seen = seen_relay;
            count = &n_relay;
            g = expand_type;
        } else if (o.type == DEV_RS485_PWM) {
            seen = seen_dimm;
            count = &n_dimm;
            g = dimm_type;
        } else {
            continue;
        }
        bool known = false;
        // A device usually appears once per loop, so its address is looked up among those seen;
        // relays and dimmers have separate lists, and the same address may occur in both.
        for (uint8_t i = 0; i < *count; i++) known = known || seen[i] == o.addr;
        if (known || *count >= DevCtrlNumMax) continue;
        // Devices before skip belong to earlier rounds and those beyond a full group to later
        // ones. With a group size of M, round 1 takes the devices numbered M to 2M-1, counted from
        // 0.
        if (*count >= skip && g->count < SCENE_GROUP_MAX) g->Addr[g->count++] = o.addr;
        // Recorded even when the device is not part of this round; otherwise its next output would
        // count it again and shift the numbering between rounds.
        seen[(*count)++] = o.addr;
    }
    // Masks: the immediate outputs on loops 0..31.
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        // Delayed outputs wait in their nodes and must not act now. The loop limit also keeps the
        // shift below within the 32 bits of the mask.
        if (o.cont != 0 || o.loop >= SCENE_GROUP_LOOPS) continue;
        Scene_Group *g = o.type == Dev_Host_HVout ? expand_type : o.type == DEV_RS485_PWM ? dimm_type : nullptr;
        if (g == nullptr) continue;
        const int i = group_find(*g, o.addr);
        // Outputs on loops 0 and 4 of one device give mask 0x11. A second output on the same loop
        // sets the same bit again.
        if (i >= 0) g->Mask[i] |= 1u << o.loop;
    }
    // Judged by devices and not by masks: a round whose devices have only delayed outputs still
    // returns true, so group_control goes on to the rounds after it.
    return expand_type->count != 0 || dimm_type->count != 0;
}

void Scene_Group_States(const DEV_ACTION_INFO *a, uint8_t type, uint8_t addr, uint8_t on_off,
                        uint16_t states[SCENE_GROUP_LOOPS]) {
    // Loops that the action does not name keep state 0; the mask sent along tells them apart from
    // loops that are meant.
    std::memset(states, 0, sizeof(uint16_t) * SCENE_GROUP_LOOPS);
    Knob_Input knob{};
    // The input device is read once per call and only for a dimmer in a knob scene, since the
    // other cases do not use its values.
    if (on_off == SCENE_GROUP_KNOB && type == DEV_RS485_PWM) knob = knob_input(a);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        Scene_Out o = Scene_Out_At(a, k);
        // Same conditions on delay and loop as for the masks, so each masked loop receives its
        // state. If two outputs name the same loop, the later one decides the state, while the
        // mask holds a single bit.
        if (o.type != type || o.addr != addr || o.cont != 0 || o.loop >= SCENE_GROUP_LOOPS) continue;
        switch (on_off) {
        case SCENE_GROUP_CONFIGURED: states[o.loop] = o.ctrl; break;
        case SCENE_GROUP_CLOSE: states[o.loop] = CTRL_CLOSE; break;
        // Only dimmers follow the input's value; any other type keeps its configured state.
        case SCENE_GROUP_KNOB: states[o.loop] = type == DEV_RS485_PWM ? knob_dimmer_state(knob, o.ctrl) : o.ctrl; break;
        default: break;
        }
    }
}

// ---------------------------------------------------------------- the routines

void DevAction_ExpandCtrl(const DEV_ACTION_INFO *a) {
    // The group calls go out before the single outputs and carry the action's input with them.
    group_control(a, SCENE_GROUP_CONFIGURED, 1, true);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        // A delayed output is only armed here; its state is handed to the node and nothing is sent
        // to the target now.
        if (o.cont != 0) {
            arm_node(o);
            continue;
        }
        // Withdraws a delay still waiting in the output's node, so that it cannot act later on top
        // of the state being set now.
        cancel_node(o);
        if (o.type == 0) {
            scene_output_line(o); // an immediate scene output does not run its scene
        } else if (in_list(o.type, OPEN_TYPES)) {
            drive_with_input(a, o, o.ctrl);
        } else if (o.type == DEV_RS485_MUSIC) {
            music_open(a, o);
        }
    }
}

// Closes a scene. Most of what is sent here is not the configured state but its counterpart, and
// ModeCtrl tells the service, curtain and music helpers whether this is a sleep scene, which plays
// its configured states on closing.
void DevAction_ExpandClose(const DEV_ACTION_INFO *a, uint8_t ModeCtrl) {
    group_control(a, SCENE_GROUP_CLOSE, 4, false);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        // A delayed output that has not acted yet is cancelled, not sent a close; one that already
        // ran is left as it is.
        if (o.cont != 0) {
            if (o.node != 0) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_DELAY_SET, o.type, o.loop, o.ctrl, o.cont, o.weight);
                cancel_node(o);
            }
            continue;
        }
        cancel_node(o);
        if (o.type == 0) {
            // As on opening, a scene output is only logged, so closing this scene does not close
            // the other.
            scene_output_line(o);
        } else if (in_list(o.type, CLOSE_TYPES)) {
            // These types get state 2 whatever was configured, so an output set to a dimming value
            // is switched off as well.
            drive_with_input(a, o, CTRL_CLOSE);
        } else if (o.type == Dev_Host_Service) {
            service_close(o, ModeCtrl);
        } else if (o.type == Dev_NodeCurtain) {
            curtain_close(o, ModeCtrl);
        } else if (o.type == DEV_RS485_MUSIC) {
            music_close(a, o, ModeCtrl);
        } else if (Build_Second_Line && o.type == DEV_RS485_CURTAIN) {
            if (ModeCtrl == SLEEP_MODE_CTRL) {
                drive_alone(o, o.ctrl);
            } else {
                const uint8_t way = Ctrl_Way(o.ctrl);
                // Outside sleep control only these four ways are answered with a stop; an output
                // configured with another way stays untouched.
                if (way == 1 || way == 2 || way == 4 || way == 5) {
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_CURTAIN485_CLOSE, o.ctrl);
                    drive_with_input(a, o, DEV_CTRLWAY_STOP);
                }
            }
        } else if (Build_Second_Line && o.type == Dev_485_BLE_Music) {
            drive_with_input(a, o, 0x0301);
        }
    }
}

// Opens only the lighting part of a scene: the lists are shorter than for a full open, there is no
// music branch, and the group calls go out without the action's input.
void DevAction_ExpandLightOpen(const DEV_ACTION_INFO *a) {
    group_control(a, SCENE_GROUP_CONFIGURED, 2, false);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        if (o.cont != 0) {
            // The two lists differ. Type 24 has its delay armed but is not driven singly when
            // immediate, while type 48 is driven when immediate but its delay is not armed.
            if (in_list(o.type, LIGHT_OPEN_DELAY_TYPES)) arm_node(o);
            continue;
        }
        cancel_node(o);
        if (o.type == 0) {
            scene_output_line(o);
        } else if (in_list(o.type, LIGHT_OPEN_TYPES)) {
            drive_with_input(a, o, o.ctrl);
        }
    }
}

// Closes only the lighting part of a scene. Service, curtain and music outputs have no branch
// here, so their immediate outputs are not driven, although a delay on any type is still armed.
void DevAction_ExpandLightClose(const DEV_ACTION_INFO *a) {
    group_control(a, SCENE_GROUP_CLOSE, 3, false);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        // Unlike DevAction_ExpandClose, this arms the delay with its configured state and does not
        // cancel it.
        if (o.cont != 0) {
            arm_node(o);
            continue;
        }
        cancel_node(o);
        if (o.type == 0) {
            scene_output_line(o);
        } else if (in_list(o.type, LIGHT_CLOSE_TYPES)) {
            drive_with_input(a, o, CTRL_CLOSE);
        } else if (Build_Second_Line && in_list(o.type, DM60_TYPES)) {
            // These types are sent the only-bright way in place of the plain close state.
            drive_with_input(a, o, CFG_Dev_CtrlWay_Is_OnlyBright);
        }
    }
}

// Withdraws the action's pending delays and does nothing else: no target is driven, and immediate
// outputs are passed over because they have nothing waiting.
void DevAction_ExpandDlyClear(const DEV_ACTION_INFO *a) {
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0 || o.cont == 0 || o.node == 0) continue;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_DELAY_SET, o.type, o.loop, o.ctrl, o.cont, o.weight);
        cancel_node(o);
    }
}

void DevAction_RotaryCtrl(const DEV_ACTION_INFO *a) {
    if (Build_Second_Line) return; // knob scenes do not exist there
    // Digit 0 leaves relays out of the group calls, so only dimmers are set here, with values that
    // Scene_Group_States reads from the input itself.
    group_control(a, SCENE_GROUP_KNOB, 0, true);
    // Read once before the walk, so that the outputs driven one by one all follow the same
    // reading.
    const Knob_Input knob = knob_input(a);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        // The node receives the configured state, not the knob's value, so a delayed output does
        // not follow the turn.
        if (o.cont != 0) {
            arm_node(o);
            continue;
        }
        cancel_node(o);
        if (in_list(o.type, KNOB_TYPES)) drive_with_input(a, o, knob_output_state(knob, o));
    }
}

// Brings indicators, and curtains tied to the scene, into line with its current state. There is no
// group pass, and only outputs whose control way relates them to the scene react.
void DevAction_IndicateCtrl(const DEV_ACTION_INFO *a) {
    char name[33];
    Scene_Name(a, name);
    const uint8_t scene = a->DevActionState.SceneState;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_INDICATE, name, scene, a->DevCtrlNum);
    const uint8_t n = Scene_Out_Count(a);
    for (uint8_t k = 0; k < n; k++) {
        Scene_Out o = Scene_Out_At(a, k);
        if (o.target == 0) continue;
        const uint8_t way = Ctrl_Way(o.ctrl);
        if (o.type == Dev_Host_LVoutput || o.type == DEV_RS485_SWT) {
            // The scene state itself is sent as the control state, so the lamp goes on with an
            // open scene and off with a closed one. In any other scene state it keeps what it
            // shows.
            if (way == DEV_CTRLWAY_RELATESCENE && (scene == DEV_STATE_OPEN || scene == DEV_STATE_CLOSE)) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_INDICATE_OUT, o.type, o.addr, o.loop, scene);
                cancel_node(o);
                drive_alone(o, scene);
            } else if (way == CFG_Dev_CtrlWay_Is_RelateBlink && o.cont != 0) {
                const uint8_t value = Ctrl_Value(o.ctrl);
                if (scene == DEV_STATE_OPEN) {
                    const uint16_t toggle = Ctrl_State(CFG_Dev_CtrlWay_Is_TOGGLE, value);
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_BLINK_ON, toggle);
                    // The node repeats a toggle that keeps the configured value, and the drive
                    // below lights the lamp at once instead of after the first interval.
                    DevDly_InfoSet(o.node, 1, toggle, delay_of(o), DLY_BLINK_REPEAT);
                    drive_alone(o, Ctrl_State(DEV_CTRLWAY_OPEN, value));
                } else if (scene == DEV_STATE_CLOSE) {
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s", TEXT_BLINK_OFF);
                    // The node stays armed, now with DLY_BLINK_END, and the lamp is not driven
                    // directly on this path.
                    DevDly_InfoSet(o.node, 1, o.ctrl, delay_of(o), DLY_BLINK_END);
                }
            }
        } else if (o.type == Dev_NodeCurtain) {
            const uint16_t event = KZ_GET(a->DevActionInput, inType);
            // The curtain reacts only while the scene is open and only to input events 1, 2 and 6.
            // The event number doubles as the control state: event 2 sends state 2 to the curtain.
            if (way == DEV_CTRLWAY_RELATESCENE && scene == DEV_STATE_OPEN && (event == 1 || event == 2 || event == 6)) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_INDICATE_OUT, o.type, o.addr, o.loop, scene);
                drive_alone(o, event);
            }
        }
    }
}
