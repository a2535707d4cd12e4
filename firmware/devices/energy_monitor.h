// The energy monitor (type 57): a meter of two phases whose readings the periodic room
// report carries. Its private record (after the 50-byte header) starts with the readings
// of phase A, then those of phase B.
#pragma once

#include <cstdint>

struct __attribute__((packed)) RS485_ENERGYMONITOR_INFO {
    uint16_t voltage;
    uint16_t current;
    uint32_t active_power;
    uint32_t phase_energy;
    uint32_t total_energy;
    uint16_t voltage_B;
    uint16_t current_B;
    uint32_t active_power_B;
    uint32_t phase_energy_B;
    uint32_t total_energy_B;
};
static_assert(sizeof(RS485_ENERGYMONITOR_INFO) == 32, "RS485_ENERGYMONITOR_INFO layout");
#define ENERGYMONITOR_PHASE_LEN 16u // the readings of one phase
