#include "net/net_task.h"

#include "board/cpu_cost.h"
#include "chip.h"
#include "net_lib.h"

// The Ethernet link is not brought up yet: nothing to do on a pass.
void NetWork_Task(void) { CPU_CHARGE(CPU_COST_TASK); }

extern "C" void CH57xNET_HandleGlobalInt(void) { CPU_CHARGE(CPU_COST_TASK); }
