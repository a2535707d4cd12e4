#include "logic/action_task.h"

#include "board/cpu_cost.h"
#include "chip.h"

// The temperature prompt joins here: until then no prompt is played. The action task and
// scene runs by address are the action engine's (logic/action_engine.h).
void TempPrompt_Fun_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
void TempPrompt_Fun_Init(void) {}
