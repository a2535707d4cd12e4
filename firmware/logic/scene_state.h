// Scene state: every action record carries SceneState, 1 (DEV_STATE_OPEN) when the room's
// outputs are as the scene sets them, 2 (DEV_STATE_CLOSE) when they are not, 0 before it
// was ever computed. It is computed by reading the scene's outputs back through the
// devices' state operations; the toggle modes decide by it, indicators follow it, and the
// sleep scene leaves sleep mode by it. Reading a dimmer's group state is also where the
// dimmer reports its changed levels to the server.
#pragma once

#include <cstdint>

struct DEV_ACTION_INFO;

// By the action's mode: 1, 2 and 6 all outputs as configured; 5 some light on; 4 the sleep
// rules; any other mode (11, 12, 14 among them) is not computed.
void DevAction_State_Get(DEV_ACTION_INFO *DevActionInfo);
void Expand_State_Get(DEV_ACTION_INFO *DevActionInfo);
void MainSwitch_Expand_State_Get(DEV_ACTION_INFO *DevActionInfo);
void Sleep_State_Get(DEV_ACTION_INFO *DevActionInfo);
