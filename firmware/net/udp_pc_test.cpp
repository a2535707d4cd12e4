/*
 * Answers both PC-test commands with 1 without reading the datagram, and passes a report unchanged
 * to the hook, or drops it while the hook is null.
 */
#include "net/udp_pc_test.h"

uint8_t Udp_Internal_KZRPCTest_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_KZRPCTestDevice_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }

void (*Udp_PC_Testing_Reported_Hook)(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);

void Udp_Internal_PC_Testing_Reported(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port) {
    if (Udp_PC_Testing_Reported_Hook != nullptr) Udp_PC_Testing_Reported_Hook(data, len, ip, port);
}
