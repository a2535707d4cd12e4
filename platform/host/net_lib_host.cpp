// The network library on the host board: no Ethernet yet, so its entries have nothing to do
// but take the time of a library call.
#include "board_core.h"
#include "net_lib.h"

extern "C" {
void CH57xNET_MainTask(void) { hbc::cost(hbc::kLibCallNs); }
uint8_t CH57xNET_QueryGlobalInt(void) {
    hbc::cost(hbc::kRegNs);
    return 0;
}
void CH57xNET_TimeIsr(uint16_t period_ms) { (void)period_ms; }
void CH57xNET_ETHIsr(void) {}
}
