// PC-test commands over UDP: the state of all devices (0xD1) and the device test (0xD3).
// Until they are built the handlers answer 1 (ignored).
#pragma once

#include <cstdint>

uint8_t Udp_Internal_KZRPCTest_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
uint8_t Udp_Internal_KZRPCTestDevice_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// Sends a test report (command 0xD3) with the data as payload to the PC tool's address and
// port. Sends nothing until the PC-test commands over UDP are built.
void Udp_Internal_PC_Testing_Reported(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// Observer of the reports, for tests (NULL when unused); called first.
extern void (*Udp_PC_Testing_Reported_Hook)(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
