// CPU cost of the firmware's own work, in cycles of the 32 MHz Cortex-M0, charged with
// CPU_CHARGE (chip.h). A new kind of loop gets its named cost here.
//
// Measured: the per-byte and per-item costs below are the cm0 build's own objects (or, for
// file-local loops and the debug send loop, a probe loop compiled with the same flags) run
// on QEMU's microbit Cortex-M0 by tools/cpu_cost.sh, which reproduces this table:
// instructions counted exactly with -icount, and cycles per instruction from an execution
// trace weighed with the core's cycle counts (loads and stores 2, taken branches 3, BL 4,
// PUSH/POP 1+N, the rest 1; no flash wait states), so each routine has the factor of its
// own instruction mix:
//
//   routine                       instructions  cycles/instr  cycles
//   8-bit sum, per byte (four a round)    3.25         1.62       5
//   8-bit sum skipping a byte            10.0          1.50      15
//   CRC-16/MODBUS, per byte (table)       8.25         1.36      11  (four a round)
//   CRC-16 with a zeroed field            8.25         1.36      11  (the same loop around the field)
//   MD5, per 64-byte block (inlined)   1113            1.29    1435
//   memcpy, per byte (any alignment)      6.0          2.00      12
//   memcmp, per equal byte                7.0          1.86      13
//   memset, per byte                      5.0          2.00      10
//   byte tested against 0xFF              7.0          1.71      12
//   byte dumped as two hex digits        14.0          1.71      24  (digit table)
//   debug character to the UART1 call    19.0          2.37      45  (registers apart)
//   heap walk, per block                 51.0          2.10     107
//   vsnprintf: 3032 per call + 28.8 per character (least squares over the firmware's
//     kinds of line: 1383 to 6116 cycles for 3 to 120 characters)
//   calendar conversion pair           1703            1.42    2415
//
// Estimates (marked): fixed costs of a main-loop pass and of a task call, one entry of a
// list or ring scan, one spin of a wait loop.
#pragma once

#include <cstdint>

constexpr uint32_t CPU_COST_MAIN_PASS = 60;  // estimate: the loop's own calls and branches
constexpr uint32_t CPU_COST_TASK = 20;       // estimate: a task call that returns at once
constexpr uint32_t CPU_COST_SCAN_ITEM = 10;  // estimate: one entry of a list or ring scan
constexpr uint32_t CPU_COST_WAIT_SPIN = 8;   // estimate: one spin of a wait on a RAM word
constexpr uint32_t CPU_COST_SORT_STEP = 16;  // estimate: one sift step of a heap sort of 32-bit keys

constexpr uint32_t CPU_COST_COPY_BYTE = 12;     // memcpy
constexpr uint32_t CPU_COST_FILL_BYTE = 10;     // memset, or a loop that clears a buffer
constexpr uint32_t CPU_COST_COMPARE_BYTE = 13;  // memcmp, strncmp
constexpr uint32_t CPU_COST_SCAN_BYTE = 12;     // a byte tested against a value
constexpr uint32_t CPU_COST_SUM_BYTE = 5;       // a byte added into an 8-bit sum (the checksum routines)
constexpr uint32_t CPU_COST_SUM_SKIP_BYTE = 15; // the same with one index left out
constexpr uint32_t CPU_COST_CRC16_BYTE = 11;    // a byte of CRC-16/MODBUS, one table lookup
constexpr uint32_t CPU_COST_MD5_BLOCK = 1435;   // one 64-byte MD5 block
constexpr uint32_t CPU_COST_HEAP_BLOCK = 107;   // one block of the heap pool walked
constexpr uint32_t CPU_COST_FORMAT_CALL = 3032; // one vsnprintf call, before its characters
constexpr uint32_t CPU_COST_FORMAT_CHAR = 29;   // one character vsnprintf produced
constexpr uint32_t CPU_COST_PUT_CHAR = 45;      // one debug character handed to UART1
constexpr uint32_t CPU_COST_HEX_BYTE = 24;      // a dumped byte's two hex digits and space, from a table
constexpr uint32_t CPU_COST_CALENDAR = 2415;    // server time to calendar fields and back

// A vsnprintf call that produced n characters.
constexpr uint32_t CPU_Cost_Format(int n) {
    return CPU_COST_FORMAT_CALL + CPU_COST_FORMAT_CHAR * uint32_t(n > 0 ? n : 0);
}
constexpr uint32_t CPU_COST_PARSE_BYTE = 14;   // estimate: a byte of a received message examined and stepped over
