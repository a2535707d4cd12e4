#include "net/net_task.h"

#include "net_lib.h"

// The Ethernet link is not brought up yet: nothing to do on a pass.
void NetWork_Task(void) {}

extern "C" void CH57xNET_HandleGlobalInt(void) {}
