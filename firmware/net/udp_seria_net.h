// Serial-net traffic to the PC tool: bytes seen on a bus port while it is monitored or
// passed through.
#pragma once

#include <cstdint>

// A copy of a frame the unit sends on a bus port in monitor mode (port code 1 POLL,
// 2 ACTIVE, 3 BUS; the port's current rate).
void Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len);
// Bytes received on a bus port in pass-through or monitor mode: slot_addr is the SPI SRAM
// address of a receive ring slot ([length u16][bytes]).
void Udp_Internal_SeriaNet_Uploading(uint8_t port, uint32_t baud, uint32_t slot_addr);
// A pass-through frame got no answer within its time-out.
void Udp_Internal_SeriaNet_Response_Timeout(void);

// Observers of these three calls, for tests and tools (each NULL when unused). The senders
// call them first, before anything goes on the network.
struct Udp_SeriaNet_Hooks {
    void (*uploading)(uint8_t port, uint32_t baud, uint32_t slot_addr);
    void (*uploading2)(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len);
    void (*response_timeout)(void);
};
extern Udp_SeriaNet_Hooks Udp_SeriaNet_Hook;

// Server command 0x70: serial pass-through and port modes (data, length, source IP, source
// port). Answers 1 (ignored) until the pass-through is built.
uint8_t Udp_Internal_SeriaNet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
