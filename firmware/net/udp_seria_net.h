// Serial-net traffic to the PC tool: bytes seen on a bus port while it is monitored or
// passed through go to the requester of the last accepted 0x70 frame (0x71 frames, each
// with a new number), and so does the notice of a pass-through frame left unanswered.
#pragma once

#include <cstdint>

// Baud codes 1..7 of the serial-net frames: 9600, 14400, 19200, 38400, 56000, 57600, 115200.
// Another code gives the rate 0, another rate the code 0.
uint32_t UDP_Conversion_Baud(uint8_t code);
uint8_t UDP_Baud_Conversion_Data(uint32_t rate);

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
// port). Sub 1 asks a port's mode (19 bytes or more), sub 2 sets its rate, mode time and
// mode (22 or more), sub 3 queues 1 to 480 bytes in its send slot (21 to 500 bytes); the
// sender of an accepted frame becomes the requester that the 0x71 frames go to. Anything
// else is refused without reply (0xF0) and leaves the requester.
uint8_t Udp_Internal_SeriaNet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
