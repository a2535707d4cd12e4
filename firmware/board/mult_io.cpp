/*
 * Time-shares one GPIO pin between a debounced input and a blinking output. Each task call
 * advances the phase machine in g_mult_io by at most one step, without blocking. The scan settles
 * the input level there, and the end of the task logs its changes.
 */
#include "board/mult_io.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "chip.h"

#define MultIO_Pin1 GPIO_Pin_11

MultIO_State_t g_mult_io;
uint32_t Multipexing_test_tick;

void Multipexing_IO_Init(void) {
    std::memset(&g_mult_io, 0, sizeof g_mult_io);
    GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeIN_PU);
    GPIOB_SetBits(MultIO_Pin1);
}

// One debounced sample: a level must be seen 20 times in a row to be taken.
void Multipexing_IO_Scan_Task(void) {
    if (GPIOB_ReadPortPin(MultIO_Pin1) != 0) {
        // One high sample discards the whole low run, so a bouncing pin keeps the old input_val.
        // Twenty samples at least 5 ms apart span 95 ms or more.
        g_mult_io.delayCnt = 0;
        g_mult_io.delayOffCnt = uint8_t(g_mult_io.delayOffCnt + 1);
        if (g_mult_io.delayOffCnt >= MultIO_Input_DELAY_COUNT) {
            g_mult_io.delayOffCnt = 0;
            g_mult_io.input_val = 0;
        }
    } else {
        g_mult_io.delayCnt = uint8_t(g_mult_io.delayCnt + 1);
        g_mult_io.delayOffCnt = 0;
        if (g_mult_io.delayCnt >= MultIO_Input_DELAY_COUNT) {
            g_mult_io.delayCnt = 0;
            g_mult_io.input_val = 1;
        }
    }
}

// Idle (at least 5 ms) -> one input sample -> drive the LED level -> idle again.
void Multipexing_IO_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    uint32_t now = SysTick_1ms;
    switch (g_mult_io.State) {
    case MultIO_IDLE:
        if (Time_Reached(now, g_mult_io.wait_tick, 5)) g_mult_io.State = MultIO_Input_Mode;
        break;
    case MultIO_Input_Mode:
        // The last output phase left the pin driven; sampling without this switch would read back
        // the LED level.
        GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeIN_PU);
        Multipexing_IO_Scan_Task();
        g_mult_io.State = MultIO_Output_Mode;
        g_mult_io.wait_tick = SysTick_1ms;
        break;
    case MultIO_Output_Mode:
        g_mult_io.State = MultIO_IDLE;
        g_mult_io.wait_tick = SysTick_1ms;
        // The pin stays driven through the idle phase until the next input phase.
        GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeOut_PP_20mA);
        if (g_mult_io.output_state == 1) {
            GPIOB_SetBits(MultIO_Pin1);
        } else {
            GPIOB_ResetBits(MultIO_Pin1);
        }
        break;
    default:
        g_mult_io.State = MultIO_IDLE;
        break;
    }

    now = SysTick_1ms;
    // Only the wanted level flips here; the pin takes it at the next output phase.
    if (Time_Reached(now, Multipexing_test_tick, 1000)) {
        Multipexing_test_tick = now;
        g_mult_io.output_state = (g_mult_io.output_state == 1) ? 0 : 1;
    }

    // Both values start at 0, so a pin that is high from the start logs nothing.
    if (g_mult_io.input_val != g_mult_io.last_input_val) {
        g_mult_io.last_input_val = g_mult_io.input_val;
        if (g_mult_io.input_val == 1) {
            Dbg_Println(DBG_BIT_SYS_STATUS, "Device power lost");
        } else {
            Dbg_Println(DBG_BIT_SYS_STATUS, "Device power restored");
        }
    }
}
