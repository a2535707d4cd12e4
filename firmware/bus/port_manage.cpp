/*
 * Holds the state of the three bus ports, opens them at start-up and gives their engines the
 * common steps: poll a record, take a received frame, change the rate. The set-up functions write
 * chosen fields only, so the clear must run before them and before any record is counted. The
 * empty start does both in that order and chains the lists, each beginning where the one before it
 * ends.
 */
#include "bus/port_manage.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "bus/dev_fun.h"
#include "bus/port_common.h"
#include "chip.h"
#include "net/udp_seria_net.h"

KZR_BUS_Manage_G BUS485_Info;
KZR_POLL_Manage_G Poll485_Info;
KZR_ACTIVE_Manage_G Act485_Info;

uint32_t KZR_BUS_Wait;
uint32_t KZR_POLL_Wait;
uint32_t KZR_Act_Wait;

void KZR_Bus_Ports_Clear(void) {
    std::memset(&BUS485_Info, 0, sizeof BUS485_Info);
    std::memset(&Poll485_Info, 0, sizeof Poll485_Info);
    std::memset(&Act485_Info, 0, sizeof Act485_Info);
}

void KZR_BUS_Port_Setup(void) {
    BUS485_Info.Last_list_addr = SRAM_Device_List_Start_Addr;
    BUS485_Info.port_mode = Port_Normal_Mode;
    BUS485_Info.baud = Bus_Baud;
    BUS485_Info.BaudRateCfg = UART3_ChangeBaud;
    BUS485_Info.BUS_Start = B_IDLE;
    USART_INIT(USART_3, Bus_Baud);
}

// POLL_Start is not written here: it is B_IDLE because the earlier clear zeroed it. The list
// position is left to the caller.
void KZR_POLL_Port_Setup(void) {
    Poll485_Info.port_mode = Port_Normal_Mode;
    Poll485_Info.baud = Polling_Baud;
    Poll485_Info.BaudRateCfg = UART0_ChangeBaud;
    USART_INIT(USART_0, Polling_Baud);
}

void KZR_ACTIVE_Port_Setup(void) {
    Act485_Info.Act_Start = ACT_LISTEN;
    Act485_Info.baud = Active_Baud;
    Act485_Info.port_mode = Port_Normal_Mode;
    Act485_Info.BaudRateCfg = UART2_ChangeBaud;
    USART_INIT(USART_2, Active_Baud);
}

void KZR_Bus_Ports_Start_Empty(void) {
    KZR_Bus_Ports_Clear();
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
    KZR_BUS_Port_Setup();
    // The end just stored is read back as the start of the next list. With no records in between,
    // all four end cells receive SRAM_Device_List_Start_Addr.
    uint32_t end = SRAM_Read_DW(SRAM_BUS_Device_List_End_Addr);
    Poll485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_POLL_Device_List_End_Addr);
    KZR_POLL_Port_Setup();
    end = SRAM_Read_DW(SRAM_POLL_Device_List_End_Addr);
    Act485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_ACTIVE_Device_List_End_Addr);
    Act485_Info.device_num = 0;
    KZR_ACTIVE_Port_Setup();
    SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
}

// ---------------------------------------------------------------- shared by the engines

uint8_t Port_Poll(uint32_t polling_cf, uint32_t rec) {
    uint8_t r = 0;
    if (!Dev_Fun_Call_Polling(polling_cf, rec, &r)) return 0;
    // Any result but 1 counts as nothing sent, so the POLL engine moves on instead of waiting for
    // a reply.
    return r == 1 ? 1 : 0;
}

uint8_t Port_Take_Frame(const Port_Wiring &w, uint8_t port_mode, uint32_t baud, uint32_t processing_cf, uint32_t rec,
                        uint8_t *retry_flag) {
    uint32_t slot;
    uint16_t len;
    if (!UART_RX_Frame_Peek(w.uart, &slot, &len)) return 0;
    uint8_t r = 0;
    if (Dev_Fun_Call_Processing(processing_cf, rec, slot + 2, len, &r)) *retry_flag = r == 0 ? 0 : 1;
    if (port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(w.port_code, baud, slot);
    // Consumed last, because processing and upload both take the frame from its slot. A refused
    // frame goes too, so it cannot block the ones behind it.
    UART_RX_Frame_Consume(w.uart);
    return 1;
}

uint8_t Port_Rate_Apply(const Port_Wiring &w, Port_BaudRateCfg_Fn cfg, uint32_t wanted) {
    if (cfg == nullptr || wanted == 0 || UART_Running_Baud(w.uart) == wanted) return 0;
    cfg(wanted);
    return 1;
}
