// The ACTIVE port (UART2, RS-485 with direction pin PA11): key panels and knobs speak
// unasked, so the engine listens first. Every received frame goes to the device being
// served; a device that refuses passes it to the next one, one device per step, and the
// engine then returns to the device it was polling. A frame that every device refused is
// logged and dropped. Between frames the served device's polling function may send; the
// engine then listens for the device's wait_time (5 ms when nothing was sent).
#include "board/board_time.h"
#include "board/checksum.h"
#include "board/spi_sram.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "bus/port_common.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "net/udp_seria_net.h"

namespace {

KZR_ACTIVE_Manage_G &m = Act485_Info;

// No device took the frame: it is logged and dropped.
void drop_frame(uint32_t slot, uint16_t len) {
    if (len < UART_FRAME_MAX) LOG_Device_COMM_Control_Reply_Record3(Active_Port, m.baud, slot + 2, len);
    Dbg_Println(DBG_BIT_SYS_STATUS, "wipe cache partition:%d", m.device_num);
    m.Act_Start = ACT_LISTEN;
    m.process_num = 0;
    m.Retry_Flag = 0;
    if (m.port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(PORT_WIRING_ACTIVE.port_code, m.baud, slot);
    UART_RX_Frame_Consume(PORT_WIRING_ACTIVE.uart);
}

void copy_slots(const Device_Public_Information_G &h) {
    m.n_polling_cf = h.polling_cf;
    m.n_processing_cf = h.processing_cf;
    m.n_dev_waittime = h.wait_time;
    m.n_retry_num = h.retry_num;
}

void step_listen() {
    uint32_t slot;
    uint16_t len;
    if (UART_RX_Frame_Peek(PORT_WIRING_ACTIVE.uart, &slot, &len)) {
        uint8_t r = 1; // no processing function: refused
        (void)Dev_Fun_Call_Processing(m.n_processing_cf, m.Last_list_addr, slot + 2, len, &r);
        m.Retry_Flag = r == 0 ? 0 : 1;
        if (m.Retry_Flag == 0) {
            if (m.Last_list_addr == m.n_list_read_addr) {
                Dbg_Println(DBG_BIT_SYS_STATUS, "A Reply SUCC");
                m.Send_Flag = 0;
                m.Act_Start = ACT_POLL;
            } else {
                Dbg_Println(DBG_BIT_SYS_STATUS, "Not Dev Data");
                m.Act_Start = ACT_BACK_TO_POLLED;
            }
            m.process_num = 0;
            if (m.port_mode == Port_Monitoring_mode) {
                Udp_Internal_SeriaNet_Uploading(PORT_WIRING_ACTIVE.port_code, m.baud, slot);
            }
            UART_RX_Frame_Consume(PORT_WIRING_ACTIVE.uart);
            return;
        }
        m.process_num++;
        Dbg_Println(DBG_BIT_SYS_STATUS, "Data parsing failed :%d", m.process_num);
        m.Act_Start = ACT_NEXT_DEV;
        // Every device has refused it (with an empty list, the first refusal is the last).
        if (m.process_num >= m.device_num) drop_frame(slot, len);
        return;
    }
    if (Time_Passed(SysTick_1ms, KZR_Act_Wait, m.send_wait)) {
        if (m.Send_Flag == 1 && m.Last_list_addr == m.n_list_read_addr) {
            m.Send_Flag = 0;
            m.Act_Start = ACT_POLL;
        } else {
            m.Act_Start = ACT_NEXT_DEV;
        }
    }
}

void step_poll() {
    m.n_list_read_addr = m.Last_list_addr;
    uint8_t r = 0;
    if (Dev_Fun_Call_Polling(m.n_polling_cf, m.n_list_read_addr, &r)) m.Send_Flag = r == 1 ? 1 : 0;
    m.Retry_Flag = 0;
    KZR_Act_Wait = SysTick_1ms;
    m.send_wait = m.Send_Flag == 1 ? m.n_dev_waittime : KZR_ACT485_IdleListenTime;
    m.Act_Start = ACT_LISTEN;
}

void step_next_dev(void) {
    uint32_t next;
    if (m.list_read_addr != 0) {
        next = m.list_read_addr;
        m.list_read_addr = 0;
    } else {
        next = m.Last_list_addr + SRAM_Device_List_Size;
    }
    if (next >= SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr) || next >= SRAM_Device_List_End_Addr) {
        next = SRAM_Read_DW(SRAM_POLL_Device_List_Addr);
    }
    m.Last_list_addr = next;
    Device_Public_Information_G h;
    Dev_Header_Read(next, &h);
    if (Dev_Header_Check(next, &h) != 0) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s - Read_Dev Fail: %08X", "KZR_ActivePort_Task", unsigned(next));
        return; // the next step moves on
    }
    copy_slots(h);
    // A refused frame being passed along goes to this device before it is polled.
    m.Act_Start = m.Retry_Flag != 0 ? ACT_LISTEN : ACT_POLL;
}

void step_back_to_polled(void) {
    Device_Public_Information_G h;
    Dev_Header_Read(m.n_list_read_addr, &h);
    if (Dev_Header_Check(m.n_list_read_addr, &h) != 0) {
        m.Act_Start = ACT_NEXT_DEV;
        return;
    }
    copy_slots(h);
    m.Last_list_addr = m.n_list_read_addr;
    m.Act_Start = ACT_LISTEN;
}

// An empty list has no device to serve or poll: frames are dropped as refused by all.
void step_empty_list(void) {
    uint32_t slot;
    uint16_t len;
    if (UART_RX_Frame_Peek(PORT_WIRING_ACTIVE.uart, &slot, &len)) drop_frame(slot, len);
}

} // namespace

void KZR_ActivePort_Task(void) {
    CPU_CHARGE(CPU_COST_TASK);
    // The port runs at the rate it was set to (its own, or the PC tool's).
    (void)Port_Rate_Apply(PORT_WIRING_ACTIVE, m.BaudRateCfg, m.baud);
    if (m.device_num == 0) {
        step_empty_list();
    } else {
        switch (m.Act_Start) {
        case ACT_POLL: step_poll(); break;
        case ACT_NEXT_DEV: step_next_dev(); break;
        case ACT_BACK_TO_POLLED: step_back_to_polled(); break;
        case ACT_LISTEN: step_listen(); break;
        default: m.Act_Start = ACT_LISTEN; break;
        }
    }
    (void)Port_Mode_Fallback(m);
}

void KZR_ActivePort_ModeTask(void) {
    CPU_CHARGE(CPU_COST_TASK);
    switch (m.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode: KZR_ActivePort_Task(); break;
    case Port_Passthrough_mode: Act485Port_Passthrough_Task(); break;
    default: break;
    }
}

void KZR_Active_Set_List_Addr(uint32_t rec) {
    m.list_read_addr = rec;
    m.Act_Start = ACT_NEXT_DEV;
}
