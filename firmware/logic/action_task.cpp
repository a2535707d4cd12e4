#include "logic/action_task.h"

#include "board/cpu_cost.h"
#include "chip.h"

// The action engine and the temperature prompt join here: until then no input device is
// examined, no prompt is played and a due scene output runs nothing.
void KZR_DevAction_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
void TempPrompt_Fun_Task(void) { CPU_CHARGE(CPU_COST_TASK); }
void TempPrompt_Fun_Init(void) {}

void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    (void)DevActionAddr;
    (void)Mode;
    (void)SceneMode;
    (void)CtrlState;
}
