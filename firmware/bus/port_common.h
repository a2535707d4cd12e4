// What the port engines and pass-through tasks share (bus engine internal).
#pragma once

#include <cstdint>

#include "board/board_time.h"
#include "board/uart.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"

// The UART and the serial-net port code of each bus port.
struct Port_Wiring {
    uint8_t uart;      // USART_IDX
    uint8_t port_code; // 1 POLL, 2 ACTIVE, 3 BUS
};
constexpr Port_Wiring PORT_WIRING_POLL = {USART_0, 1};
constexpr Port_Wiring PORT_WIRING_ACTIVE = {USART_2, 2};
constexpr Port_Wiring PORT_WIRING_BUS = {USART_3, 3};

// Calls the polling function of a slot; 1 when it sent a frame.
uint8_t Port_Poll(uint32_t polling_cf, uint32_t rec);

// Offers the oldest frame of a port's receive ring to a processing function and consumes
// it (uploading it first in monitor mode). Returns 1 when a frame was taken; *retry_flag
// is then 0 when the frame was accepted and 1 when it was refused (any non-zero result),
// and left alone when the slot holds no processing function.
uint8_t Port_Take_Frame(const Port_Wiring &w, uint8_t port_mode, uint32_t baud, uint32_t processing_cf, uint32_t rec,
                        uint8_t *retry_flag);

// Switches a port's UART to the wanted rate when it runs at another; 1 when it switched.
uint8_t Port_Rate_Apply(const Port_Wiring &w, Port_BaudRateCfg_Fn cfg, uint32_t wanted);

// The mode fall-back: a mode other than 1 ends mode_outtime seconds after mode_tick.
// Returns 1 when it fell back (the caller then prints its line).
template <typename M> uint8_t Port_Mode_Fallback(M &m) {
    if (m.port_mode == Port_Normal_Mode) return 0;
    uint32_t now_s = SysTick_1s;
    if (!Time_Passed(now_s, m.mode_tick, m.mode_outtime)) return 0;
    m.mode_tick = now_s;
    m.port_mode = Port_Normal_Mode;
    return 1;
}

// The served record's fields a polled engine works with; a reply is awaited from now on.
template <typename M> void Port_Load(M &m, const Device_Public_Information_G &h) {
    m.n_dev_type = h.type;
    m.n_dev_addr = h.addr;
    m.n_dev_datalen = h.data_len;
    m.n_dev_waittime = h.wait_time;
    m.n_retry_num = h.retry_num;
    m.n_polling_cf = h.polling_cf;
    m.n_processing_cf = h.processing_cf;
    m.Retry_Flag = 1;
}
