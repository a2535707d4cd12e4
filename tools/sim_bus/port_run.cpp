/*
 * Drives the bus port code on the host board without the rest of the unit's main loop. Ports_Start
 * sets the tick timer and counters, the list functions lay out the device lists in SRAM, and the
 * run functions repeat a pass of receiving and port tasks until a simulated time is reached. The
 * lists lie back to back, each beginning where the one before ends, so they must be built in the
 * order BUS, POLL, ACTIVE, then the rest.
 */
#include "port_run.h"

#include "board/board_time.h"
#include "board/uart.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "host_board.h"

void Ports_Start(uint32_t tick_1ms, uint32_t tick_1s) {
    // SysTick counts from the load value down to 0, so a period is 3200 clocks. The current value
    // is cleared before the timer is enabled, so that the first period is a full one.
    R32_SYSTICK_LOAD = 3199;
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
    // The starting counts are the caller's choice, which allows a run to begin just before a
    // counter wraps.
    SysTick_1ms = tick_1ms;
    SysTick_1s = tick_1s;
    NUM = 0;
    NUM_s = 0;
    KZR_Bus_Ports_Start_Empty();
}

// Receiving comes first, so the port tasks work on bytes that arrived before this pass. A pass_ns
// of 0 adds no time of its own.
void Ports_Pass(uint64_t pass_ns) {
    UART0_RECEIVE();
    UART2_RECEIVE();
    UART3_RECEIVE();
    KZR_BUS485Port_ModeTask();
    KZR_PollPort_ModeTask();
    KZR_ActivePort_ModeTask();
    if (pass_ns) hb_spend(pass_ns);
}

// The time is tested between passes, so the run may end somewhat after t_ns; a time already
// reached runs no pass.
void Ports_Run_Until(uint64_t t_ns) {
    while (hb_now_ns() < t_ns) Ports_Pass();
}

void Ports_Run_For(uint64_t ns) { Ports_Run_Until(hb_now_ns() + ns); }

#include "board/spi_sram.h"
#include "board/sram_map.h"

// Opens an empty list by setting its end to its start, which is the end of the list before. If BUS
// ends at 0x100, opening POLL sets its end to 0x100 too, so the devices of the earlier list must
// already be in place.
void Ports_List_Begin(uint8_t port) {
    switch (port) {
    case 3:
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
        BUS485_Info.Last_list_addr = SRAM_Device_List_Start_Addr;
        break;
    case 1: {
        uint32_t end = SRAM_Read_DW(SRAM_BUS_Device_List_End_Addr);
        SRAM_Write_DW(end, SRAM_POLL_Device_List_End_Addr);
        Poll485_Info.Last_list_addr = end;
        break;
    }
    case 2: {
        uint32_t end = SRAM_Read_DW(SRAM_POLL_Device_List_End_Addr);
        SRAM_Write_DW(end, SRAM_ACTIVE_Device_List_End_Addr);
        Act485_Info.Last_list_addr = end;
        break;
    }
    default:
        SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
        break;
    }
}

std::vector<uint32_t> Ports_Build_Lists(const std::vector<Test_Dev_Setup> &bus, const std::vector<Test_Dev_Setup> &poll,
                                        const std::vector<Test_Dev_Setup> &active) {
    std::vector<uint32_t> recs;
    auto add = [&recs](const std::vector<Test_Dev_Setup> &setups, uint8_t port) {
        // Each set-up is taken by copy, as its port is overwritten with that of the list it goes
        // into.
        for (Test_Dev_Setup s : setups) {
            s.port = port;
            recs.push_back(Test_Dev_Create(s));
        }
    };
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
    add(bus, 3);
    // Read only after the BUS devices are added; taken earlier, the POLL list would begin on top
    // of them.
    uint32_t end = SRAM_Read_DW(SRAM_BUS_Device_List_End_Addr);
    Poll485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_POLL_Device_List_End_Addr);
    add(poll, 1);
    end = SRAM_Read_DW(SRAM_POLL_Device_List_End_Addr);
    Act485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_ACTIVE_Device_List_End_Addr);
    add(active, 2);
    // Closes the last list as empty. The records are returned in the order BUS, POLL, ACTIVE.
    SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
    return recs;
}
