// Pass-through (port mode 2): the PC tool's serial-net frames wait in the port's transmit
// ring; each is sent on the bus (at most 480 bytes, at the rate the PC tool asked for) and
// the first frame the bus answers with goes back to the PC tool, or a time-out notice when
// none came within the frame's time-out. Frames that arrive while nothing is awaited are
// uploaded too. No device is polled meanwhile. The mode ends mode_outtime seconds after
// the PC tool last addressed the port, and the port returns to its own rate.
#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "bus/port_common.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "net/udp_seria_net.h"

namespace {

// What tells the three ports apart here.
struct Pass_Port {
    Port_Wiring w;
    const char *fallback_text;
    bool resend_while_waiting; // POLL: a newer queued frame is sent at once
};
const Pass_Port PASS_BUS = {PORT_WIRING_BUS, "BUS485_Info Port_Normal_Mode mode_outtime", false};
const Pass_Port PASS_POLL = {PORT_WIRING_POLL, "Poll485_Info Port_Normal_Mode mode_outtime", true};
const Pass_Port PASS_ACTIVE = {PORT_WIRING_ACTIVE, "Act485_Info Port_Normal_Mode mode_outtime", false};

bool is_active(const Pass_Port &p) { return p.w.uart == PORT_WIRING_ACTIVE.uart; }

template <typename M> void upload_received(M &m, const Pass_Port &p, uint32_t slot, uint16_t len, bool answer) {
    if (is_active(p)) {
        Dbg_Println(DBG_BIT_SYS_STATUS, answer ? "UART2 data_len :%d ,RX_Buffer:" : "UART2 data_len :%d", int(len));
    } else {
        Dbg_Println(DBG_BIT_SYS_STATUS, "Port %u pass-through data_len :%d", unsigned(p.w.port_code), int(len));
    }
    Udp_Internal_SeriaNet_Uploading(p.w.port_code, m.baud, slot);
    UART_RX_Frame_Consume(p.w.uart);
}

// Sends the oldest queued frame; 1 when there was one.
template <typename M> uint8_t send_queued(M &m, const Pass_Port &p) {
    uint32_t slot;
    uint16_t len;
    uint8_t timeout_s;
    if (!UART_TX_Frame_Peek(p.w.uart, &slot, &len, &timeout_s)) return 0;
    m.pass_outtime = timeout_s;
    m.pass_tick = SysTick_1s;
    if (len > Passthrough_DataLen_Max) len = Passthrough_DataLen_Max;
    // The frame goes out at the rate the PC tool set for the port.
    (void)Port_Rate_Apply(p.w, m.BaudRateCfg, m.baud);
    if (is_active(p)) Dbg_Println(DBG_BIT_SYS_STATUS, "UART2 data_len :%d", int(len));
    MCU485_SendSRAMData(p.w.port_code, slot + 3, len);
    m.pass_state = PASS_WAIT_ANSWER;
    UART_TX_Frame_Consume(p.w.uart);
    return 1;
}

// The mode ends: the port returns to its own rate (the BUS port's engine switches to each
// device's rate by itself).
template <typename M> void fallback(M &m, const Pass_Port &p, uint32_t normal_rate, bool apply) {
    if (!Time_Passed(SysTick_1s, m.mode_tick, m.mode_outtime)) return;
    Dbg_Println(DBG_BIT_SYS_STATUS, "%s", p.fallback_text);
    m.mode_tick = SysTick_1s;
    m.port_mode = Port_Normal_Mode;
    if (!apply) {
        m.baud = normal_rate;
        return;
    }
    if (m.baud != normal_rate && is_active(p)) Dbg_Println(DBG_BIT_SYS_STATUS, "Act485_Info.baud:%d", int(m.baud));
    m.baud = normal_rate;
    (void)Port_Rate_Apply(p.w, m.BaudRateCfg, normal_rate);
}

template <typename M> void passthrough_step(M &m, const Pass_Port &p, uint32_t normal_rate, bool apply_rate) {
    CPU_CHARGE(CPU_COST_TASK);
    uint32_t slot;
    uint16_t len;
    switch (m.pass_state) {
    case PASS_IDLE:
        if (UART_RX_Frame_Peek(p.w.uart, &slot, &len)) upload_received(m, p, slot, len, false);
        (void)send_queued(m, p);
        if (m.pass_state == PASS_IDLE) fallback(m, p, normal_rate, apply_rate);
        break;
    case PASS_WAIT_ANSWER:
        if (UART_RX_Frame_Peek(p.w.uart, &slot, &len)) {
            upload_received(m, p, slot, len, true);
            m.pass_state = PASS_IDLE;
            break;
        }
        if (p.resend_while_waiting) (void)send_queued(m, p);
        if (Time_Passed(SysTick_1s, m.pass_tick, m.pass_outtime)) {
            Udp_Internal_SeriaNet_Response_Timeout();
            m.pass_state = PASS_IDLE;
        }
        break;
    default: m.pass_state = PASS_IDLE; break;
    }
}

} // namespace

void BUS485Port_Passthrough_Task(void) { passthrough_step(BUS485_Info, PASS_BUS, Bus_Baud, false); }
void Poll485Port_Passthrough_Task(void) { passthrough_step(Poll485_Info, PASS_POLL, Polling_Baud, true); }
void Act485Port_Passthrough_Task(void) { passthrough_step(Act485_Info, PASS_ACTIVE, Active_Baud, true); }
