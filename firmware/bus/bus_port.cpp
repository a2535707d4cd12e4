// The BUS port (UART3): the bus modules, polled one after the other in list order. Each
// device is switched to its rate first when it needs another one, polled, and its reply
// awaited for wait_time; an unanswered poll is repeated up to retry_num times. After a
// reply the port rests 20 ms (or the bus I/O module's requested silence) before the next
// device.
#include "board/board_time.h"
#include "board/checksum.h"
#include "board/spi_sram.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "bus/dev_list.h"
#include "bus/port_common.h"
#include "bus/port_tasks.h"
#include "chip.h"

namespace {

KZR_BUS_Manage_G &m = BUS485_Info;

uint8_t poll(void) { return Port_Poll(m.n_polling_cf, m.n_list_read_addr); }

void step_polling() {
    uint32_t rec = m.Last_list_addr;
    Device_Public_Information_G h;
    Dev_Header_Read(rec, &h);
    if (h.port != Bus_port) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "KZR_BUS_dev Type Fail");
        m.BUS_Start = Change_Dev;
        return;
    }
    if (Dev_Header_Check(rec, &h) != 0) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "[KZR_BUS_Polling_Task2]Check Fail:%08X", unsigned(rec));
        m.BUS_Start = Change_Dev;
        return;
    }
    m.n_list_read_addr = rec;
    Port_Load(m, h);
    uint32_t rate = h.baud;
    m.baud = rate;
    if (Port_Rate_Apply(PORT_WIRING_BUS, m.BaudRateCfg, rate)) {
        m.change_tick = SysTick_1ms;
        m.BUS_Start = Baud_Wait;
        return;
    }
    if (poll()) {
        KZR_BUS_Wait = SysTick_1ms;
        m.BUS_Start = Wait_Reply;
    } else {
        m.Retry_Flag = 0;
        m.n_retry_num = 0;
        m.BUS_Start = Change_Dev;
    }
}

void step_send() {
    if (poll()) {
        KZR_BUS_Wait = SysTick_1ms;
        m.BUS_Start = Wait_Reply;
    } else {
        m.Retry_Flag = 0;
        m.n_retry_num = 0;
        m.BUS_Start = Change_Dev;
    }
}

void step_change_dev(void) {
    uint32_t next = m.Last_list_addr + SRAM_Device_List_Size;
    if (next >= SRAM_Read_DW(SRAM_BUS_Device_List_Addr)) next = SRAM_Device_List_Start_Addr;
    m.Last_list_addr = next;
    m.BUS_Start = B_Polling;
}

void step_retry() {
    if (m.Retry_Flag == 1 && m.n_retry_num > 0) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "BUS Retransmitting Data:%d-%d-%08X...", m.n_dev_type, m.n_dev_addr,
                    unsigned(m.n_list_read_addr));
        if (poll()) {
            KZR_BUS_Wait = SysTick_1ms;
            m.n_retry_num--;
            m.BUS_Start = Wait_Reply;
            return;
        }
        m.Retry_Flag = 0;
        m.n_retry_num = 0;
    }
    m.BUS_Start = Change_Dev;
}

// A frame accepted here ends the wait; the reply time-out is tested in the same step, so a
// reply accepted after wait_time has run out goes straight on to the next device.
void step_wait_reply() {
    uint8_t flag = m.Retry_Flag;
    if (Port_Take_Frame(PORT_WIRING_BUS, m.port_mode, m.baud, m.n_processing_cf, m.n_list_read_addr, &flag)) {
        m.Retry_Flag = flag;
        if (flag == 0) {
            m.send_wait = SysTick_1ms;
            if (m.Bus_Stop_Flag) {
                m.Bus_Stop_Flag = 0;
                m.Bus_Stop_Time = m.Bus_Stop_Time + KZR_BUS485_StopTimeAdd;
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS_Start:B_Stop %dms", int(m.Bus_Stop_Time));
                m.BUS_Start = B_Stop;
            } else {
                m.BUS_Start = B_Wait;
            }
        }
    }
    if (Time_Passed(SysTick_1ms, KZR_BUS_Wait, m.n_dev_waittime)) m.BUS_Start = B_Retry;
}

void step_baud_comm() {
    uint8_t flag = m.Retry_Flag;
    if (Port_Take_Frame(PORT_WIRING_BUS, m.port_mode, m.baud, m.n_processing_cf, m.n_list_read_addr, &flag)) {
        m.Retry_Flag = flag;
        if (flag == 0) {
            m.change_tick = SysTick_1ms;
            m.BUS_Start = Baud_SendWait;
        }
    }
    if (Time_Passed(SysTick_1ms, m.change_tick, m.n_dev_waittime)) {
        m.change_tick = SysTick_1ms;
        m.BUS_Start = Baud_SendWait;
    }
}

} // namespace

void KZR_BUS_Polling_Task2(void) {
    CPU_CHARGE(CPU_COST_TASK);
    if (m.device_num == 0) return;
    switch (m.BUS_Start) {
    case B_IDLE: m.BUS_Start = B_Polling; break;
    case B_Polling: step_polling(); break;
    case B_Send: step_send(); break;
    case Change_Dev: step_change_dev(); break;
    case B_Retry: step_retry(); break;
    case Wait_Reply: step_wait_reply(); break;
    case B_Wait:
        if (Time_Passed(SysTick_1ms, m.send_wait, KZR_BUS485_WaitLdle_Time)) m.BUS_Start = Change_Dev;
        break;
    case Baud_Wait:
        if (Time_Passed(SysTick_1ms, m.change_tick, KZR_BUS485_ChangeBaudWaitTime)) {
            (void)poll(); // the answer is taken in Baud_Comm, an unanswered poll is not repeated
            m.change_tick = SysTick_1ms;
            m.BUS_Start = Baud_Comm;
        }
        break;
    case Baud_Comm: step_baud_comm(); break;
    case Baud_SendWait:
        if (Time_Passed(SysTick_1ms, m.change_tick, KZR_BUS485_ChangeBaudSendWaitTime)) {
            m.change_tick = SysTick_1ms;
            m.BUS_Start = B_Send;
        }
        break;
    case B_Stop:
        if (Time_Passed(SysTick_1ms, m.send_wait, m.Bus_Stop_Time)) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS_Start:B_Stop Exit..");
            m.BUS_Start = Change_Dev;
        }
        break;
    default: m.BUS_Start = Change_Dev; break; // Read_Dev and unknown states
    }
    if (Port_Mode_Fallback(m)) Dbg_Println(DBG_BIT_SYS_STATUS, "Reply SUCC");
}

void KZR_BUS485Port_ModeTask(void) {
    CPU_CHARGE(CPU_COST_TASK);
    switch (m.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode:
        KZR_BUS_Polling_Task2();
        // An empty list runs no engine step: the PC tool's mode still ends on time.
        if (m.device_num == 0 && Port_Mode_Fallback(m)) Dbg_Println(DBG_BIT_SYS_STATUS, "Reply SUCC");
        break;
    case Port_Passthrough_mode: BUS485Port_Passthrough_Task(); break;
    default: break;
    }
}
