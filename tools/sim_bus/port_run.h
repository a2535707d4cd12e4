// Runs the unit's bus side in process on the host board: the UART close tasks and the three
// port tasks, pass after pass, as the main loop calls them. For engine tests, the fuzz
// target and the figures.
#pragma once

#include <cstdint>

// SysTick started (100 us), the tick counters set (tests start them near their wrap), the
// four lists empty and the three ports set up at their rates.
void Ports_Start(uint32_t tick_1ms, uint32_t tick_1s);
// One pass: UART0, 2, 3 frames closed into their rings, then the BUS, POLL and ACTIVE tasks.
// pass_ns of board time stands for the rest of the main loop.
void Ports_Pass(uint64_t pass_ns = 20000);
void Ports_Run_Until(uint64_t t_ns);
void Ports_Run_For(uint64_t ns);
// The loader's order of lists for records made by the families' own creation functions:
// call before the first record of each list (3 BUS, 1 POLL, 2 ACTIVE, 0 local), in that
// order. Each list starts where the one before ends, and each engine starts at its first
// record.
void Ports_List_Begin(uint8_t port);

#include <vector>

#include "test_family.h"

// Builds the BUS, POLL and ACTIVE lists of test devices in the loader's order (each list
// starting where the one before ends, the local list empty after them). Returns the record
// addresses in list order (0 for a record that was refused).
std::vector<uint32_t> Ports_Build_Lists(const std::vector<Test_Dev_Setup> &bus, const std::vector<Test_Dev_Setup> &poll,
                                        const std::vector<Test_Dev_Setup> &active);
