// The time base: SysTick every 100 us drives the millisecond and second counters that
// pace every task. Counters start at 0 after each reset and wrap at 2^32; elapsed time
// is always the unsigned difference of two values, so the wrap is harmless.
#pragma once

#include <cstdint>

extern volatile uint32_t SysTick_100us;
extern volatile uint32_t SysTick_1ms;
extern volatile uint32_t SysTick_1s;
extern volatile uint8_t NUM;    // 100 us ticks towards the next millisecond
extern volatile uint16_t NUM_s; // milliseconds towards the next second

// A period "is reached": now - stamp >= period.
inline bool Time_Reached(uint32_t now, uint32_t stamp, uint32_t period) {
    return uint32_t(now - stamp) >= period;
}
// A time-out "has passed": now - stamp > timeout.
inline bool Time_Passed(uint32_t now, uint32_t stamp, uint32_t timeout) {
    return uint32_t(now - stamp) > timeout;
}
