// CPU cost of the firmware's own work, in cycles of the 32 MHz Cortex-M0, charged with
// CPU_CHARGE. Per-byte and per-item costs of the RAM-only routines are measured on the
// Cortex-M0 build; fixed costs per pass and per task are estimates.
#pragma once

#include <cstdint>

constexpr uint32_t CPU_COST_MAIN_PASS = 60;    // estimate: the main loop's own calls and tests
constexpr uint32_t CPU_COST_TASK = 20;         // estimate: a task call that returns at once
constexpr uint32_t CPU_COST_COPY_BYTE = 4;     // a byte moved between RAM buffers
constexpr uint32_t CPU_COST_COMPARE_BYTE = 6;  // a byte compared
constexpr uint32_t CPU_COST_SUM_BYTE = 5;      // a byte added into an 8-bit sum
constexpr uint32_t CPU_COST_CRC16_BYTE = 60;   // a byte of CRC-16/MODBUS, bit by bit
constexpr uint32_t CPU_COST_MD5_BLOCK = 5000;  // one 64-byte MD5 block
constexpr uint32_t CPU_COST_SCAN_ITEM = 10;    // one entry of a list or ring scan
constexpr uint32_t CPU_COST_DEBUG_CHAR = 40;   // one character of formatted debug text
