// Scene outputs: the routines that drive a scene's (action's) outputs, through the target
// records' device operations and the delay nodes. Relay outputs (type 1) and PWM dimmer
// outputs (type 24) are driven as groups: all immediate outputs of a scene to one such
// device become one loop mask with one state per loop and one Dev_Output_Group_Ctrl call,
// made through the record of the device's first output, so that a module's loops switch
// together. Every other output is driven one by one through Dev_Output_Ctrl.
//
// Every routine first cancels the delay node of each immediate output that has a target,
// so that a pending delayed change of the same loop never undoes what the scene just did.
// An output with DevActionOutAddr 0 (no target) is passed over by every routine.
#pragma once

#include <cstdint>

struct DEV_ACTION_INFO;

// Grouping: at most 30 devices of each family per round. A scene naming more (it can name
// up to 50) is grouped in further rounds, so that every device gets one group call.
#define SCENE_GROUP_MAX 30u
#define SCENE_GROUP_LOOPS 32u

// One round of grouped devices of one family: addresses in order of their first output,
// and the loop mask of each.
struct Scene_Group {
    uint8_t count;
    uint8_t Addr[SCENE_GROUP_MAX];
    uint32_t Mask[SCENE_GROUP_MAX];
};

// Grouping states (on_off of the build of the buffers).
#define SCENE_GROUP_CLOSE 0     // every grouped loop to 2 (close)
#define SCENE_GROUP_CONFIGURED 1 // every grouped loop to its output's control state
#define SCENE_GROUP_KNOB 2      // dimmer loops follow the knob, relay loops configured

// Fills round `round` (devices 30 round .. 30 round + 29 in order of first output) of the
// relay (type 1) and dimmer (type 24) groups of an action's immediate outputs. Returns 1
// when either family has devices in that round.
uint8_t Expand_And_Dimm_Action_Get(const DEV_ACTION_INFO *DevActionInfo, uint8_t round, Scene_Group *expand_type,
                                   Scene_Group *dimm_type);
// The 32 loop states a grouped device is given: on_off as above; the knob states come from
// the action's input device.
void Scene_Group_States(const DEV_ACTION_INFO *DevActionInfo, uint8_t type, uint8_t addr, uint8_t on_off,
                        uint16_t states[SCENE_GROUP_LOOPS]);

// The routines. ModeCtrl: NOR_MODE_CTRL (switch off) or SLEEP_MODE_CTRL (close as a sleep
// scene does: services, curtains and music take their configured states).
void DevAction_ExpandCtrl(const DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandClose(const DEV_ACTION_INFO *DevActionInfo, uint8_t ModeCtrl);
void DevAction_ExpandLightOpen(const DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandLightClose(const DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandDlyClear(const DEV_ACTION_INFO *DevActionInfo);
void DevAction_RotaryCtrl(const DEV_ACTION_INFO *DevActionInfo);
// After the scene state changed: the indicator outputs that follow it.
void DevAction_IndicateCtrl(const DEV_ACTION_INFO *DevActionInfo);
