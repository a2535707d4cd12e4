// The action engine: every 50 ms the action task takes the next input device of the device
// list, walks that device's actions in the action table, asks the device whether each
// action's input event is pending, tests the action's conditions against the room-state
// word and runs the first action that fires by its execution mode and the night-light
// machine (NeightState, bits 57-58 of the word). Running an action drives its outputs
// through the scene output routines (logic/scene_output.h); the scene state of every
// visited action is kept by logic/scene_state.h.
//
// Other subsystems drive an output or run a scene through DevActionCtrl with a six-byte
// device action: [DevType][DevAddr][DevOutputLoop u16][DevCtrlState u16], little-endian.
// DevType 0 names a scene: the loop field holds its number, the low byte of the state the
// scene command (0 cancel its delays, 1 open, 2 close).
#pragma once

#include <cstdint>

struct DEV_ACTION_INFO;

// ---------------------------------------------------------------- control-state word
// Low byte: the control way; high byte: the value (a level 0..100 for dimmers, 0 otherwise).
#define DEV_CTRLWAY_INVALID 0x00
#define DEV_CTRLWAY_OPEN 0x01
#define CFG_Dev_CtrlWay_Is_Open 0x01
#define DEV_CTRLWAY_CLOSE 0x02
#define CFG_Dev_CtrlWay_Is_Close 0x02
#define DEV_CTRLWAY_RELATESCENE 0x03
#define CFG_Dev_CtrlWay_Is_TOGGLE 0x04
#define DEV_CTRLWAY_STOP 0x06
#define CFG_Dev_CtrlWay_Is_Dim_CycleUp 0x07
#define CFG_Dev_CtrlWay_Is_Dim_CycleDown 0x08
#define CFG_Dev_CtrlWay_Is_Dim_Stop 0x09
#define CFG_Dev_CtrlWay_Is_Dim_Up 0x0A
#define CFG_Dev_CtrlWay_Is_Dim_Down 0x0B
#define CFG_Dev_CtrlWay_Is_Dim_Open 0x0C
#define CFG_Dev_CtrlWay_Is_Dim_Close 0x0D
#define CFG_Dev_CtrlWay_Is_RelateBlink 0x0E
#define CFG_Dev_CtrlWay_Is_Dim_Up_Step_Cycle 0x0F
#define CFG_Dev_CtrlWay_Is_Light_Only 0x10
#define CFG_Dev_CtrlWay_Is_OnlySwitch 0x11
#define CFG_Dev_CtrlWay_Is_OnlyBright 0x12
#define CFG_Dev_CtrlWay_Is_Dim_Up_Limit 0x1A
#define CFG_Dev_CtrlWay_Is_Dim_Down_Limit 0x1B
#define CFG_Dev_CtrlWay_Is_Dim_Up_Step_Cycle_Limit 0x1F
#define CFG_Dev_CtrlWay_Is_PWM_Set_Time 0x20
#define CFG_Dev_CtrlWay_Is_H3LD_Set_Time 0x21
#define CFG_Dev_CtrlWay_Is_Q5PB_Set_Time 0x22
#define CFG_Dev_CtrlWay_Is_N14_Set_Time 0x23
#define CFG_Dev_CtrlWay_Is_RGB_Set_Time 0x24

inline uint8_t Ctrl_Way(uint16_t ctrl) { return uint8_t(ctrl & 0xFFu); }
inline uint8_t Ctrl_Value(uint16_t ctrl) { return uint8_t(ctrl >> 8); }
inline uint16_t Ctrl_State(uint8_t way, uint8_t value) { return uint16_t(way | (value << 8)); }

// Loop and scene states.
#define DEV_STATE_OPEN 1
#define DEV_STATE_CLOSE 2
#define LEDLIGHTMAXLIMIT 100
#define LEDLIGHTMINLIMIT 15
#define DEV_Dimming_Time 0x0F

// Music outputs split the way into a direction (bits 0-3) and a sub-command (bits 4-7),
// with the volume in the high byte.
struct DEV_MUSIC_CTRLSTATE {
    uint8_t CtrlDirect;
    uint8_t CtrlDir;
    uint8_t CtrlVoice;
};
inline DEV_MUSIC_CTRLSTATE KZR_Music_CtrlState_Get(uint16_t ctrl) {
    return DEV_MUSIC_CTRLSTATE{uint8_t(ctrl & 0x0Fu), uint8_t((ctrl >> 4) & 0x0Fu), uint8_t(ctrl >> 8)};
}
#define MUSIC_CTRL_STOP 0x0020u // stop playback

// ---------------------------------------------------------------- execution modes
#define LIGHT_SCENE_ONE 1
#define LIGHT_SCENE_TWO 2
#define LIGHT_SCENE_SLEEP 4
#define LIGHT_SCENE_MAINSWITCH 5
#define LIGHT_SCENE_HELPSLEEP 6
#define LIGHT_SCENE_MULTI 11
#define LIGHT_SCENE_Rotary 12
#define LIGHT_SCENE_SLEEP_UNRELATED 14

// Mode: the whole scene or its light outputs only; SceneMode: how a scene closes.
#define SCENE_MODE_CTRL 1
#define LIGHT_MODE_CTRL 2
#define NOR_MODE_CTRL 1
#define SLEEP_MODE_CTRL 2
// Scene commands (CtrlState of a scene run).
#define SCENE_CMD_DLY_CLEAR 0
#define SCENE_CMD_OPEN 1
#define SCENE_CMD_CLOSE 2

// ---------------------------------------------------------------- device action
#define DevCtrlLen 6
#define DEVCTRL_TYPE_OFFSET 0
#define DEVCTRL_ADDR_OFFSET 1
#define DEVCTRL_LOOP_OFFSET 2
#define DEVCTRL_STATE_OFFSET 4

// The engine's pacing and the input types it examines.
#define DEV_ACTION_TASK_PERIOD_MS 50u
// 1 for a device type whose actions the action task walks.
uint8_t DevAction_Is_Input_Type(uint8_t type);

// ---------------------------------------------------------------- the engine
void KZR_DevAction_Task(void);
// Walks the actions of one input device (its record address and header) and runs at most one.
struct Device_Public_Information_G;
void KZR_DevAction_Cycle(uint32_t Dev_processing_addr, const Device_Public_Information_G *BUS_Public);
// 1 when the action's conditions hold against the room-state word.
uint8_t KZR_DevAction_Cond_Judge(const DEV_ACTION_INFO *DevActionInfo);
// Runs a fired action by its execution mode.
void DevAction_Output(DEV_ACTION_INFO *DevActionInfo);

// Drives an output or runs a scene: 1 when a device output was driven (or its device has no
// output there), 2 for a refusal (length other than 6, no such device) and for every scene
// request, which may change the caller's six bytes (a request for the sleep scene closes it).
uint8_t DevActionCtrl(uint8_t *p, uint8_t DataLen);
// Drives one device output now (DevActionInfo is always none here): 1 done, 2 no such device.
uint8_t DevAddrCtr(const DEV_ACTION_INFO *DevActionInfo, const uint8_t *p, uint8_t DataLen);
// Runs the scene with that number now.
void DevAction_No_Ctrl(uint16_t DevActionNo, uint8_t Mode, uint16_t CtrlState);
// Runs the scene stored at an action slot (0x400000..0x4EFFFF): the delay task's entry for a
// delayed scene output (Mode 1, SceneMode 1, the output's control state).
void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState);
// Dispatch by scene command (CtrlState as a whole): 0 cancel delays, 1 open, 2 close.
void DevAction_Mode_Ctrl(DEV_ACTION_INFO *DevActionInfo, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState);
