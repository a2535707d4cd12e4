#include "logic/action_task.h"

#include "board/cpu_cost.h"
#include "chip.h"

// There are no actions, delay nodes or prompts until the action table is built.
void KZR_DevAction_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
void KZR_DevDly_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
void TempPrompt_Fun_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
