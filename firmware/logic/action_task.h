// Main-loop tasks of the room logic: the action task (one input device per 50 ms visit)
// and the temperature prompt; the delay task lives with the delay list (logic/dev_dly.h).
#pragma once

#include <cstdint>

void KZR_DevAction_Task(void);
void TempPrompt_Fun_Task(void);
// The temperature prompt's start: finds the bus music module once the BUS list is complete.
void TempPrompt_Fun_Init(void);

// Runs the scene stored at an action slot (DevActionAddr in 0x400000..0x4EFFFF) by its
// execution mode: Mode 1 and SceneMode 1 for a delayed scene output, CtrlState the output's
// control state. The action engine carries it out.
void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState);
