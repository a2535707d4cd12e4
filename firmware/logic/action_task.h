// Main-loop tasks of the room logic: the action task (one input device per 50 ms visit, in
// logic/action_engine.h with the scene runs the delay list calls) and the temperature
// prompt; the delay task lives with the delay list (logic/dev_dly.h).
#pragma once

#include <cstdint>

#include "logic/action_engine.h"

void TempPrompt_Fun_Task(void);
// The temperature prompt's start: finds the bus music module once the BUS list is complete.
void TempPrompt_Fun_Init(void);
