// The multiplexed status pin (PB11): a status LED output and a digital input in
// alternating phases. The LED blinks with a 2 s period; the input tells whether the
// device power is present (pin held low = power lost).
#pragma once

#include <cstdint>

enum MultIO_STA : uint8_t { MultIO_IDLE = 0, MultIO_Input_Mode = 1, MultIO_Output_Mode = 2 };

#define MultIO_Input_DELAY_COUNT 20

struct __attribute__((packed)) MultIO_State_t {
    uint8_t State;
    uint8_t reset_flag;     // not used
    uint8_t output_state;   // level driven in output phases: 1 high, 0 low
    uint8_t input_state;    // not used
    uint8_t input_val;      // settled input: 1 = pin held low, 0 = pin high
    uint8_t last_input_val; // last value reported
    uint8_t delayCnt;       // consecutive low samples
    uint8_t delayOffCnt;    // consecutive high samples
    uint16_t input_time;    // not used
    uint32_t wait_tick;     // SysTick_1ms at the last phase change
};
static_assert(sizeof(MultIO_State_t) == 14, "MultIO_State_t layout");

extern MultIO_State_t g_mult_io;
extern uint32_t Multipexing_test_tick;

void Multipexing_IO_Init(void);
void Multipexing_IO_Task(void);
void Multipexing_IO_Scan_Task(void);
