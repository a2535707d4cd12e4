// Low-voltage input declarations of random payload lengths and contents handed to the bus I/O
// module's DI loader, the payload in a buffer of exactly its length. Nothing is read past
// the payload, every input ends with a valid type and level (the declared ones or the
// defaults), and the firmware writes only into the device area and the event log.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/debug.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "devices/bus_io.h"
#include "port_run.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool write_allowed(uint32_t a) {
    return a <= SRAM_Device_List_End_Addr || (a >= SRAM_LOG_Current_Addr && a <= SRAM_LOG_DATA_End_Addr);
}
void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

uint32_t rec;
uint32_t local_start;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) return 0;
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFF00u, 0xFFFFFFF0u);
        Ports_List_Begin(3);
        LOGICFILE_DEVICE_INFO d;
        std::memset(&d, 0, sizeof d);
        d.type = Dev_BUS_N7IO;
        d.port = Bus_port;
        KZR_BUS_NXIO_For_Logic_Init(&d, nullptr, 0);
        Ports_List_Begin(1);
        Ports_List_Begin(2);
        Ports_List_Begin(0);
        rec = Find_AllDevice_List_Information(N7IOTYPE, 0);
        check(rec != 0);
        local_start = SRAM_Read_DW(SRAM_NOR_Device_List_End_Addr);
        hb_sram_set_write_watch(on_sram_write, nullptr);
        ready = true;
    }
    // The view each input creates goes to the same slot.
    SRAM_Write_DW(local_start, SRAM_NOR_Device_List_End_Addr);
    // The declaration: the input's first 79 bytes (zero where it is shorter).
    LOGICFILE_DEVICE_INFO dev;
    std::memset(&dev, 0, sizeof dev);
    std::memcpy(&dev, data, size < sizeof dev ? size : sizeof dev);
    dev.type = Dev_Host_LVinput;
    dev.port = Normal_Port;
    uint8_t *payload = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    if (size) std::memcpy(payload, data, size);
    KZR_BUS_NXIO_DI_For_Logic_Init(&dev, payload, uint16_t(size > 0xFFFF ? 0xFFFF : size));
    std::free(payload);

    Device_Public_Information_G h;
    BUS_N7IO_INFO info;
    check(BUS_N7IO_Record_Read(rec, &h, &info) == 1);
    for (unsigned i = 0; i < N7IO_DI_NUM; i++) {
        const uint8_t t = info.DI_Type[i];
        check((t & 0x0F) >= 1 && (t & 0x0F) <= 3);
        check((t & 0xF0) == BUS_N7IO_DI_Level_LOW || (t & 0xF0) == BUS_N7IO_DI_Level_HIGH);
    }
    return 0;
}
