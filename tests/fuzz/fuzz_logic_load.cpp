// Random logic files with a valid header and MD5 go through the start of the room logic:
// the scan, the creation of the declarations (test families stand in for the device
// families), the action table and its passes, the coordinates. The input is read as a
// sequence of frames, most of them with a good CRC so that the handlers and the passes see
// them, some raw bytes between them. Whatever the file holds, the firmware writes only into
// the device area, the action and delay areas, its indexes and the room power a service
// device starts with, and the counts stay those of the stored records.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/checksum.h"
#include "board/debug.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "local/nor_dev.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_dly.h"
#include "logicfile/logic_writer.h"
#include "test_family.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool write_allowed(uint32_t a) {
    return a <= SRAM_Device_List_End_Addr ||
           (a >= SRAM_UART0_RecvBuffer_Start_Addr && a < SRAM_UART3_SendBuffer_Start_Addr + SRAM_UART_Ring_Size) ||
           (a >= SRAM_DevAction_List_Start_Addr && a < SRAM_DevAction_List_End_Addr) ||
           (a >= SRAM_DevDly_List_Start_Addr && a < SRAM_DevDly_List_End_Addr) ||
           (a >= SRAM_Logic_Index_Start_Addr && a <= SRAM_Logic_Index_End_Addr) ||
           // A service device's creation records the room power it starts with.
           (a >= SRAM_PowerChange_Start_Addr && a <= SRAM_PowerChange_End_Addr);
}

void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    kzlogic::Bytes take(size_t len) {
        if (len > n) len = n;
        kzlogic::Bytes b(p, p + len);
        p += len;
        n -= len;
        return b;
    }
};

// Frame types the scan handles, and a declaration's leading bytes that make it legal often.
const uint8_t TYPES[] = {1, 2, 3, 3, 3, 4, 4, 4, 4, 5, 7, 8, 9, 10, 11, 12, 0, 13};

kzlogic::Writer file_from(Input in) {
    kzlogic::Writer w;
    while (in.n > 0 && w.frames.size() < 64) {
        uint8_t op = in.u8();
        uint8_t type = TYPES[op % sizeof TYPES];
        size_t len = in.u8();
        if (op & 0x80) len += size_t(in.u8()) << 2; // now and then a long one
        kzlogic::Frame &f = w.raw(type, in.take(len));
        if (type == 3 && f.payload.size() >= 8) {
            // Types, versions and ports that the legality table takes.
            static const uint8_t legal[][3] = {{6, 1, 2}, {24, 5, 3}, {1, 2, 1}, {4, 1, 0}, {6, 3, 1}, {38, 1, 3}, {1, 1, 3}};
            const uint8_t *l = legal[f.payload[0] % (sizeof legal / sizeof legal[0])];
            f.payload[0] = l[0];
            f.payload[2] = l[2];
            f.payload[7] = l[1];
        }
        if (op & 0x40) f.bad_crc = true;
        if ((op & 0x30) == 0x30) f.junk_before = in.take(in.u8() & 7);
        if ((op & 0x0F) == 0x0F) f.length = uint16_t(in.u8() | in.u8() << 8);
    }
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) std::abort();
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        systick_start();
        Test_Logic_Create_Enable(true);
        Test_Dev_Log_Enable(false);
        Dbg_Switch = 0;
        ready = true;
    }
    Test_Logic_Creations_Clear();
    kzlogic::Writer w = file_from(Input{data, size});
    kzlogic::Bytes file = w.file();
    if (file.size() - kzlogic::kHeaderLen > kzlogic::kDataMax) return 0;
    if (hb_logic_file_store(file.data(), file.size()) != 0) std::abort();
    hb_sram_set_write_watch(on_sram_write, nullptr);
    KZR_DevAction_AllData_Init();
    hb_sram_set_write_watch(nullptr, nullptr);

    // The lists hold exactly what the counts say, and nothing past the device area.
    uint32_t bus = sram_dw(SRAM_BUS_Device_List_Addr), poll = sram_dw(SRAM_POLL_Device_List_Addr);
    uint32_t act = sram_dw(SRAM_ACTIVE_Device_List_Addr), nor = sram_dw(SRAM_NORMAL_Device_List_Addr);
    check(bus == SRAM_Device_List_Start_Addr + SRAM_Device_List_Size * BUS485_Info.device_num);
    check(poll == bus + SRAM_Device_List_Size * Poll485_Info.device_num);
    check(act == poll + SRAM_Device_List_Size * Act485_Info.device_num);
    check(nor == act + SRAM_Device_List_Size * NorDevInfoGlobal.NorDeviceNum);
    check(nor <= SRAM_Device_Area_End);
    check(DevActionGlobal.DevNum == (nor - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size);
    check(DevActionGlobal.DevActionNum <= DevActionNumMax);
    check(DevActionGlobal.DevDlyNum <= DevDlyNumMax);
    // Every record and every action record holds its check.
    for (uint32_t r = SRAM_Device_List_Start_Addr; r < nor; r += SRAM_Device_List_Size) check(Device_Data_Check(r) == 0);
    for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) {
        const uint8_t *s = hb_sram() + DevAction_Slot_Addr(n);
        uint16_t len = uint16_t(s[61] | s[62] << 8);
        check(len == 64 + 16 * s[63] && s[63] <= DevCtrlNumMax);
        uint8_t sum = 0;
        for (uint16_t i = 0; i < len; i++) sum = uint8_t(sum + s[i]);
        check(sum == 0xFF);
    }
    return 0;
}
