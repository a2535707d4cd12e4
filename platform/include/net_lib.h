// The network library's main-loop interface. The Ethernet link, DHCP and the UDP sockets
// join this header when the network layer is built.
#pragma once

#include <cstdint>

extern "C" {
void CH57xNET_MainTask(void);           // the library's main task, once per main-loop pass
uint8_t CH57xNET_QueryGlobalInt(void);  // non-zero when a global interrupt is pending
void CH57xNET_TimeIsr(uint16_t period_ms); // the library's 10 ms timer entry
void CH57xNET_ETHIsr(void);             // the library's Ethernet interrupt entry

// Hook the firmware supplies: handles the pending global interrupts.
void CH57xNET_HandleGlobalInt(void);
}
