#include "bus/port_tasks.h"

// The device lists hold no devices until the bus engine builds them; until then the port
// tasks have nothing to serve.
void KZR_BUS485Port_ModeTask(void) {}
void KZR_PollPort_ModeTask(void) {}
void KZR_ActivePort_ModeTask(void) {}
