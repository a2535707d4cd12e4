#include "board/board_time.h"

#include "chip.h"

volatile uint32_t SysTick_100us;
volatile uint32_t SysTick_1ms;
volatile uint32_t SysTick_1s;
volatile uint8_t NUM;
volatile uint16_t NUM_s;

// Every 100 us: the raw tick, and from it the millisecond and second counters.
extern "C" void SysTick_Handler(void) {
    SysTick_100us = SysTick_100us + 1;
    NUM = uint8_t(NUM + 1);
    if (NUM >= 10) {
        NUM = 0;
        SysTick_1ms = SysTick_1ms + 1;
        NUM_s = uint16_t(NUM_s + 1);
        if (NUM_s >= 1000) {
            NUM_s = 0;
            SysTick_1s = SysTick_1s + 1;
        }
    }
}
