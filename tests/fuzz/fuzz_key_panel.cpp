// Random frames into the key panel's processing function, on the POLL and the ACTIVE line,
// mixed with the driver's other entries (event tests, indicator control, the polling
// function). Whatever arrives, every panel record stays valid, the counts and indexes stay
// in their arrays (the sanitizers watch), and the room-state ring's pointers stay in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/checksum.h"
#include "board/debug.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "bus/key_panel.h"
#include "bus/port_manage.h"
#include "logic/dev_action.h"
#include "net/room_state.h"

namespace {

constexpr uint32_t FRAME_AT = 0x600000;
uint32_t recs[4];
bool ready = false;

void check(bool ok) {
    if (!ok) std::abort();
}

void setup() {
    check(board_with_sram());
    hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
    systick_start();
    USART_INIT(USART_0, 9600);
    USART_INIT(USART_2, 9600);
    Dbg_Switch = 0;
    KZR_Bus_Ports_Start_Empty();
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_End_Addr);
    Key_Panel_Decl d{};
    d.baud = 9600;
    d.retry_num = 2;
    d.wait_time = 50;
    d.version = 1;
    d.port = Polling_Port;
    d.addr = 0x40;
    d.input_num = 32;
    d.output_num = 32;
    recs[0] = TQM_RS485_Switch_Create(&d);
    SRAM_Write_DW(SRAM_Read_DW(SRAM_POLL_Device_List_End_Addr), SRAM_ACTIVE_Device_List_End_Addr);
    d.port = Active_Port;
    const uint8_t addrs[3] = {0x12, 0x13, 0x14};
    const uint16_t keys[3] = {8, 30, 0};
    for (int i = 0; i < 3; i++) {
        d.addr = addrs[i];
        d.input_num = keys[i];
        d.output_num = uint16_t(i == 2 ? 0 : 16 + 8 * i);
        recs[1 + i] = TQM_RS485_Switch_Create(&d);
    }
    SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
    for (uint32_t r : recs) check(r != 0);
    ready = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!ready) setup();
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    Udp_RoomState_Ring_Reset();
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        const uint32_t rec = recs[op & 3];
        switch ((op >> 2) & 3) {
        case 0:
        case 1: { // a frame of 0..16 bytes
            size_t len = op >> 4; // 0..15: past the longest panel frame too
            if (len > size - i) len = size - i;
            uint8_t f[16] = {};
            std::memcpy(f, data + i, len);
            i += len;
            // A good sum most of the time, so that the handler sees the frame.
            if (len >= 2 && (op & 0x40) == 0) f[len - 1] = SOR_CRC(f, uint8_t(len - 1));
            SRAM_DMA_Write_Buff(f, uint16_t(len), FRAME_AT);
            (void)TQM_Rs485_Touch_Swi_Check(rec, FRAME_AT, uint16_t(len));
            break;
        }
        case 2: { // an event test or an indicator control
            if (size - i < 3) return 0;
            const uint16_t loop = data[i], arg = uint16_t(data[i + 1] | data[i + 2] << 8);
            i += 3;
            if (op & 0x80) {
                (void)Dev_Swi_InType_Get(rec, loop, arg & 3);
            } else {
                Dev_Swi_Output_Ctrl(0, 0, rec, loop, arg);
                (void)Dev_Swi_Loop_State(rec, loop);
            }
            break;
        }
        default: // the polling function, with the room power and sleep from the input
            DevAction_EleState_Set(uint8_t(1 + ((op >> 4) & 1)));
            DevActionGlobal.SleepMode_State = uint8_t((op >> 5) & 1);
            (void)TQM_Touch_SwitchCycleDis(rec);
            break;
        }
    }
    for (uint32_t r : recs) check(Device_Data_Check(r) == 0);
    const uint32_t w = SRAM_Read_DW(SRAM_RoomState_WritePtr_Addr);
    check(w >= SRAM_RoomState_Start_Addr && w <= SRAM_RoomState_End_Addr);
    check(DevActionGlobal.Devi < DEV_LIST_SLOTS);
    return 0;
}
