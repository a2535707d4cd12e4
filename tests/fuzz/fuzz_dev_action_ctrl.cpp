// Random six-byte device actions into DevActionCtrl over a room built from a logic file (a
// key panel, test outputs for relays, a dimmer, services, a curtain, music and low-voltage
// outputs; scenes of every mode, the sleep scene, a multi-press key, a delayed scene
// output), mixed with key presses, visits of the action task and turns of the delay task.
// Whatever the requests, no request stays open, the action records keep valid check
// bytes, and the firmware writes only into the device area, the action and delay areas and
// the report rings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/debug.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "bus/key_panel.h"
#include "logic/action_engine.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_dly.h"
#include "logic/logic_file.h"
#include "logicfile/logic_writer.h"
#include "net/room_state.h"
#include "test_family.h"
#include "test_outputs.h"

namespace {

constexpr uint32_t FRAME_AT = 0x600000;
constexpr uint8_t PANEL = 0x12;

void check(bool ok) {
    if (!ok) std::abort();
}

bool write_allowed(uint32_t a) {
    return a < SRAM_Device_Area_End || (a >= SRAM_RoomState_WritePtr_Addr && a < SRAM_RoomState_End_Addr + 8) ||
           (a >= SRAM_DevFault_WritePtr_Addr && a <= SRAM_DevFault_End_Addr) ||
           (a >= SRAM_DevAction_List_Start_Addr && a < SRAM_DevAction_List_End_Addr) ||
           (a >= SRAM_DevDly_List_Start_Addr && a < SRAM_DevDly_List_End_Addr) || (a >= FRAME_AT && a < FRAME_AT + 16) ||
           (a >= SRAM_UART0_RecvBuffer_Start_Addr && a < SRAM_UART3_SendBuffer_Start_Addr + SRAM_UART_Ring_Size) ||
           (a >= SRAM_LOG_Current_Addr && a <= SRAM_LOG_DATA_End_Addr);
}
void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

kzlogic::Device decl(uint8_t type, uint8_t addr, uint8_t port, uint8_t version) {
    kzlogic::Device d;
    d.type = type;
    d.addr = addr;
    d.port = port;
    d.version = version;
    d.baud = port == Bus_port ? 115200 : port == Normal_Port ? 0 : 9600;
    d.retry = 2;
    d.wait_ms = 50;
    return d;
}
kzlogic::Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t value = 0, uint8_t delay = 0,
                    uint8_t unit = 0) {
    kzlogic::Output o;
    o.dev_type = type;
    o.dev_addr = addr;
    o.loop = loop;
    o.way = way;
    o.value = value;
    o.delay = delay;
    o.unit = unit;
    return o;
}
kzlogic::Action act(uint16_t n, uint16_t key, uint8_t mode, std::vector<kzlogic::Output> outs, uint64_t cond = 0) {
    kzlogic::Action a;
    a.number = n;
    a.name = "Scene";
    a.in_type = DEV_RS485_SWT;
    a.in_addr = PANEL;
    a.in_loop = key;
    a.in_event = 1;
    a.mode = mode;
    a.conditions = cond;
    a.outputs = std::move(outs);
    return a;
}

kzlogic::Bytes room() {
    kzlogic::Writer w;
    kzlogic::Device p = decl(DEV_RS485_SWT, PANEL, Active_Port, 1);
    p.input_num = 8;
    p.output_num = 8;
    w.device(p);
    w.device(decl(Dev_Host_HVout, 1, Bus_port, 1));
    w.device(decl(DEV_RS485_PWM, 2, Bus_port, 5));
    w.device(decl(DEV_RS485_MUSIC, 1, Bus_port, 1));
    w.device(decl(Dev_Host_Service, 0, Normal_Port, 1));
    w.device(decl(Dev_NodeCurtain, 5, Normal_Port, 0));
    w.device(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    const std::vector<kzlogic::Output> all = {
        out(1, 1, 1, 1), out(1, 1, 2, 4), out(24, 2, 1, 1, 80), out(24, 2, 40, 1, 50), out(4, 0, 2, 1),
        out(5, 5, 1, 21), out(21, 1, 1, 0x10), out(21, 1, 2, 0x04), out(3, 3, 1, 14, 0, 1, 2),
        out(6, PANEL, 2, 3), out(0, 0, 2, 1, 0, 1, 2), out(1, 1, 3, 1, 0, 2, 2)};
    const uint8_t modes[] = {1, 2, 5, 6, 12, 14, 3};
    for (uint8_t i = 0; i < sizeof modes; i++) w.action(act(uint16_t(i + 1), uint16_t(i + 1), modes[i], all));
    w.action(act(4, 8, 4, {out(1, 1, 1, 1), out(24, 2, 2, 1, 30)})); // the sleep scene, numbered 4 too
    for (uint16_t n = 30; n < 33; n++) w.action(act(n, 8, 11, {out(6, PANEL, uint16_t(n - 29), 4)}, 1ull << 56));
    return w.file();
}

uint32_t panel_rec = 0;

void setup() {
    check(board_with_memories());
    hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
    systick_start();
    Dbg_Switch = 0;
    Test_Logic_Create_Enable(true);
    const kzlogic::Bytes file = room();
    check(hb_logic_file_store(file.data(), file.size()) == 0);
    uint8_t item[LogicFile_InfoDetails_Len];
    for (uint8_t sel = 1; sel <= 8; sel++) Read_LogicFile_Information(sel, item);
    KZR_DevAction_AllData_Init();
    Test_Out_Attach(Find_AllDevice_List_Information(1, 1), TEST_OUT_SWITCH);
    Test_Out_Attach(Find_AllDevice_List_Information(24, 2), TEST_OUT_LEVEL);
    for (auto [t, a] : {std::pair<uint8_t, uint8_t>{21, 1}, {4, 0}, {5, 5}, {3, 3}})
        Test_Out_Attach(Find_AllDevice_List_Information(t, a), TEST_OUT_SWITCH);
    panel_rec = Find_AllDevice_List_Information(DEV_RS485_SWT, PANEL);
    check(panel_rec != 0 && DevActionGlobal.DevActionNum == 11);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        setup();
        ready = true;
    }
    Test_Out_Calls_Clear();
    DevAction_NeightState_Set(uint8_t(size & 3));
    hb_sram_set_write_watch(on_sram_write, nullptr);
    for (size_t i = 0; i + 7 <= size; i += 7) {
        uint8_t p[6];
        std::memcpy(p, data + i + 1, 6);
        const uint8_t op = data[i];
        switch (op & 3) {
        case 0:
        case 1:
            (void)DevActionCtrl(p, uint8_t(op & 0x80 ? op & 7 : 6));
            check(DevActionGlobal.ServerCtrl == 0);
            break;
        case 2: { // a key event of the panel and a visit
            std::vector<uint8_t> f = {PANEL, 3, p[0], p[1], p[2], 0};
            f[5] = SOR_CRC(f.data(), 5);
            SRAM_DMA_Write_Buff(f.data(), uint16_t(f.size()), FRAME_AT);
            (void)TQM_Rs485_Touch_Swi_Check(panel_rec, FRAME_AT, uint16_t(f.size()));
            SysTick_1ms += 50;
            KZR_DevAction_Task();
            break;
        }
        default: // time passes for the delay task
            SysTick_1ms += 1u + p[0] * 16u;
            KZR_DevDly_Task();
            break;
        }
    }
    hb_sram_set_write_watch(nullptr, nullptr);
    for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) {
        DEV_ACTION_INFO a;
        check(DevAction_Record_Read(DevAction_Slot_Addr(n), &a) == 1);
    }
    check(Device_Data_Check(panel_rec) == 0);
    return 0;
}
