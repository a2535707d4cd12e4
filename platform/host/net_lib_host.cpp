// The network library on the host board: no Ethernet yet, so its entries have nothing to do.
#include "net_lib.h"

extern "C" {
void CH57xNET_MainTask(void) {}
uint8_t CH57xNET_QueryGlobalInt(void) { return 0; }
void CH57xNET_TimeIsr(uint16_t period_ms) { (void)period_ms; }
void CH57xNET_ETHIsr(void) {}
}
