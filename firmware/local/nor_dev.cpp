#include "local/nor_dev.h"

#include "board/cpu_cost.h"
#include "chip.h"

// No local devices exist until the local device list is built.
void KZR_Nor_Dev_ModeTask(void) { CPU_CHARGE(CPU_COST_TASK); }
