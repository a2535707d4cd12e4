#include "bus/port_tasks.h"

#include "board/cpu_cost.h"
#include "chip.h"

// The device lists hold no devices until the bus engine builds them; until then the port
// tasks have nothing to serve.
void KZR_BUS485Port_ModeTask(void) { CPU_CHARGE(CPU_COST_TASK); }
void KZR_PollPort_ModeTask(void) { CPU_CHARGE(CPU_COST_TASK); }
void KZR_ActivePort_ModeTask(void) { CPU_CHARGE(CPU_COST_TASK); }
