// The POLL port (UART0, RS-485 with direction pin PA10): devices answer only when polled.
// Each device is switched to its rate when it needs another one, polled, and left only
// when its whole reply wait has passed since the poll, answered or not; an unanswered poll
// is repeated up to retry_num times. While the PC test device's tour test runs the port
// carries the tour frames instead.
#include "board/board_time.h"
#include "board/checksum.h"
#include "board/spi_sram.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "bus/dev_list.h"
#include "bus/port_common.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "pctest/pc_test.h"

namespace {

KZR_POLL_Manage_G &m = Poll485_Info;

// "Poll Port" and the GBK text "tour test data".
const char TEXT_TOUR_DATA[] = "Poll Port \xb2\xe2\xca\xd4\xd1\xb2\xbb\xd8\xca\xfd\xbe\xdd\r\n";

// Loads the served record from its header and polls it.
void load_and_poll(const Device_Public_Information_G &h) {
    Port_Load(m, h);
    if (Port_Poll(m.n_polling_cf, m.n_list_read_addr)) {
        KZR_POLL_Wait = SysTick_1ms;
        m.POLL_Start = Wait_Reply;
    } else {
        m.POLL_Start = Change_Dev;
    }
}

void step_polling() {
    uint32_t rec = m.Last_list_addr;
    Device_Public_Information_G h;
    Dev_Header_Read(rec, &h);
    if (h.port != Polling_Port) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "KZR_POLL_dev Type Fail:%08X , %d", unsigned(rec), h.port);
        m.POLL_Start = Change_Dev;
        return;
    }
    if (Dev_Header_Check(rec, &h) != 0) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "KZR_POLL_dev Check Fail:%08X", unsigned(rec));
        m.POLL_Start = Change_Dev;
        return;
    }
    m.n_list_read_addr = rec;
    uint32_t rate = h.baud;
    m.baud = rate;
    if (UART_Running_Baud(PORT_WIRING_POLL.uart) != rate) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "KZR_POLL_dev change baud:%08X", unsigned(rate));
        Port_Rate_Apply(PORT_WIRING_POLL, m.BaudRateCfg, rate);
        m.change_tick = SysTick_1ms;
        m.POLL_Start = Baud_Wait;
        return;
    }
    load_and_poll(h); // the header just checked
}

void step_change_dev(void) {
    uint32_t next = m.Last_list_addr + SRAM_Device_List_Size;
    if (next >= SRAM_Read_DW(SRAM_POLL_Device_List_Addr)) next = SRAM_Read_DW(SRAM_BUS_Device_List_Addr);
    m.Last_list_addr = next;
    m.POLL_Start = B_Polling;
}

void step_retry() {
    if (m.Retry_Flag == 1 && m.n_retry_num > 0 && Port_Poll(m.n_polling_cf, m.n_list_read_addr)) {
        KZR_POLL_Wait = SysTick_1ms;
        m.n_retry_num--;
        m.POLL_Start = Wait_Reply;
        return;
    }
    m.POLL_Start = Change_Dev;
}

void step_wait_reply() {
    uint8_t flag = m.Retry_Flag;
    if (Port_Take_Frame(PORT_WIRING_POLL, m.port_mode, m.baud, m.n_processing_cf, m.n_list_read_addr, &flag)) {
        m.Retry_Flag = flag;
        if (flag == 0) {
            m.send_wait = SysTick_1ms;
            m.POLL_Start = B_Wait;
        }
    }
    if (Time_Passed(SysTick_1ms, KZR_POLL_Wait, m.n_dev_waittime)) m.POLL_Start = B_Retry;
}

// The tour test: frames sent by the PC test device on this port come back through a
// loop-back cable and the ACTIVE port's echo; each one that returns is counted.
void tour_check(void) {
    uint32_t slot;
    uint16_t len;
    if (!UART_RX_Frame_Peek(PORT_WIRING_POLL.uart, &slot, &len)) return;
    if (KZR_PC_TEST_TOUR_DATACheck(slot + 2, len) == 0) {
        g_pc_test.tour_succ++;
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s", TEXT_TOUR_DATA);
    } else {
        Dbg_Println(DBG_BIT_SYS_STATUS, "Poll Port: not tour data, len %u", unsigned(len));
    }
    UART_RX_Frame_Consume(PORT_WIRING_POLL.uart);
}

} // namespace

void KZR_PollPort_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (m.device_num == 0) return;
    switch (m.POLL_Start) {
    case B_IDLE: m.POLL_Start = B_Polling; break;
    case B_Polling: step_polling(); break;
    case Change_Dev: step_change_dev(); break;
    case B_Retry: step_retry(); break;
    case Wait_Reply: step_wait_reply(); break;
    case B_Wait:
        // The whole reply wait, counted from the poll.
        if (Time_Passed(SysTick_1ms, KZR_POLL_Wait, m.n_dev_waittime)) m.POLL_Start = Change_Dev;
        break;
    case Baud_Wait:
        if (Time_Passed(SysTick_1ms, m.change_tick, KZR_POLL485_ChangeBaudWaitTime)) {
            Device_Public_Information_G h;
            Dev_Header_Read(m.n_list_read_addr, &h);
            load_and_poll(h);
        }
        break;
    default: m.POLL_Start = Change_Dev; break; // B_Send, Read_Dev and unknown states
    }
    (void)Port_Mode_Fallback(m);
}

void KZR_PollPort_ModeTask(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (g_pc_test.test_flag == PC_TEST_TOUR || g_pc_test.test_flag == PC_TEST_TOUR_UDP) {
        tour_check();
        return;
    }
    switch (m.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode:
        KZR_PollPort_Task();
        // An empty list runs no engine step: the PC tool's mode still ends on time.
        if (m.device_num == 0) (void)Port_Mode_Fallback(m);
        break;
    case Port_Passthrough_mode: Poll485Port_Passthrough_Task(); break;
    default: break;
    }
}
