#include "net/udp_seria_net.h"

// The network layer sends the copy to the pass-through requester; until it is there the
// copy goes nowhere.
void Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    (void)port;
    (void)baud;
    (void)data;
    (void)len;
}
