#include "net/udp_pc_test.h"

uint8_t Udp_Internal_KZRPCTest_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_KZRPCTestDevice_Process(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
