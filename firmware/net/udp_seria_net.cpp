#include "net/udp_seria_net.h"

Udp_SeriaNet_Hooks Udp_SeriaNet_Hook;

// The network layer sends these to the pass-through requester; until it is there they go
// nowhere but to the observers.
void Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    if (Udp_SeriaNet_Hook.uploading2 != nullptr) Udp_SeriaNet_Hook.uploading2(port, baud, data, len);
}

void Udp_Internal_SeriaNet_Uploading(uint8_t port, uint32_t baud, uint32_t slot_addr) {
    if (Udp_SeriaNet_Hook.uploading != nullptr) Udp_SeriaNet_Hook.uploading(port, baud, slot_addr);
}

void Udp_Internal_SeriaNet_Response_Timeout(void) {
    if (Udp_SeriaNet_Hook.response_timeout != nullptr) Udp_SeriaNet_Hook.response_timeout();
}

uint8_t Udp_Internal_SeriaNet_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
