#include "port_run.h"

#include "board/board_time.h"
#include "board/uart.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "host_board.h"

void Ports_Start(uint32_t tick_1ms, uint32_t tick_1s) {
    R32_SYSTICK_LOAD = 3199;
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
    SysTick_1ms = tick_1ms;
    SysTick_1s = tick_1s;
    NUM = 0;
    NUM_s = 0;
    KZR_Bus_Ports_Start_Empty();
}

void Ports_Pass(uint64_t pass_ns) {
    UART0_RECEIVE();
    UART2_RECEIVE();
    UART3_RECEIVE();
    KZR_BUS485Port_ModeTask();
    KZR_PollPort_ModeTask();
    KZR_ActivePort_ModeTask();
    if (pass_ns) hb_spend(pass_ns);
}

void Ports_Run_Until(uint64_t t_ns) {
    while (hb_now_ns() < t_ns) Ports_Pass();
}

void Ports_Run_For(uint64_t ns) { Ports_Run_Until(hb_now_ns() + ns); }
