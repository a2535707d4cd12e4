// Replies of the bus I/O module of any length and content, handed to the reply handler
// from an exactly sized buffer, over a record in each version state (before the version
// decision, and decided as the older module, the initial layout or the newer module), with
// random pending commands and settle times. Whatever arrives, nothing is read past the
// frame, the record keeps its invariants, and the firmware writes only the module's mirror,
// the fault ring and the event log.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/rtc.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "devices/bus_io.h"
#include "net/room_state.h"
#include "port_run.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
};

bool write_allowed(uint32_t a) {
    return (a >= SRAM_LOG_N7IO_Addr && a < SRAM_LOG_N7IO_Addr + N7IO_MIRROR_LEN) ||
           (a >= SRAM_DevFault_WritePtr_Addr && a <= SRAM_DevFault_End_Addr) ||
           (a >= SRAM_LOG_Current_Addr && a <= SRAM_LOG_DATA_End_Addr);
}
void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

uint32_t rec;
Device_Public_Information_G hdr0;
BUS_N7IO_INFO info0;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) return 0;
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFF00u, 0xFFFFFFF0u);
        DevFault_Ring_Reset();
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
        Dev_Record_Read(rec, &hdr0, reinterpret_cast<uint8_t *>(&info0), sizeof info0);
        hb_sram_set_write_watch(on_sram_write, nullptr);
        ready = true;
    }
    Input in{data, size};
    Device_Public_Information_G h = hdr0;
    BUS_N7IO_INFO info = info0;
    const uint8_t state = in.u8();
    static const uint8_t versions[3] = {N7IO_VERSION_N7IO, N7IO_VERSION_INITIAL, N7IO_VERSION_NXIO};
    info.N7IO_Version = versions[state % 3];
    DI_Init_flg = (state >> 2) & 1;
    info.Send_Type = uint8_t(0x20 + in.u8() % 9);
    info.DevSendSN = in.u8() & 0x0F;
    info.DI_Reset_Tick = SysTick_1ms - uint32_t(in.u8()) * 8;
    info.NxIO_DI_Control_Flag = info.N7IO_Version == N7IO_VERSION_N7IO ? 0x7F : 0x1FFF;
    info.Relay_Control_Flag = info.Last_Relay_Control_Flag = uint32_t(in.u8()) << (state & 16);
    info.DI_Control_Flag = info.Last_DI_Control_Flag = uint16_t(in.u8() << 5);
    info.DO_Control_Flag = info.Last_DO_Control_Flag = in.u8() & 0x1F;
    for (unsigned i = 0; i < N7IO_DI_NUM; i++) info.DI_Type[i] = uint8_t(0x10 | (1 + (in.u8() % 3)));
    g_time_info.nxio_rtc_cnt = in.u8() % 10;
    rtc_err = in.u8() % 201;

    // The rest is one reply, in a buffer of exactly its length. Most are given a sound frame
    // around the fuzzed bytes, so that the decoders see them.
    std::vector<uint8_t> frame(in.p, in.p + in.n);
    if ((state & 0x60) != 0 && frame.size() >= 8) {
        if (state & 0x40) {
            frame[0] = 1;
            frame[1] = uint8_t((frame[1] & 0xF0) | info.DevSendSN);
            frame[2] = N7IOTYPE;
            frame[3] = 0;
            frame[6] = KZR_N7IO_Reply_CMD;
        }
        frame[4] = uint8_t(frame.size());
        frame[5] = 0;
        unsigned sum = 0;
        for (uint8_t b : frame) sum += b;
        frame[5] = uint8_t(~sum);
    }
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(frame.size() ? frame.size() : 1));
    if (!frame.empty()) std::memcpy(buf, frame.data(), frame.size());
    const uint8_t r = BUS_N7IO_Reply_Handle(rec, &h, &info, buf, uint16_t(frame.size() > 0xFFFF ? 0xFFFF : frame.size()));
    std::free(buf);

    check(r <= N7IO_REPLY_ACCEPTED);
    check(info.N7IO_Version == N7IO_VERSION_N7IO || info.N7IO_Version == N7IO_VERSION_INITIAL ||
          info.N7IO_Version == N7IO_VERSION_NXIO);
    check((info.DI_Control_Flag & ~0x1FFFu) == 0);
    check(info.Relay_Level_Actual_Start < (1u << 24));
    for (unsigned i = 0; i < N7IO_DI_NUM; i++) check(info.DI_Start[i] <= 3 && info.DI_LastStart[i] <= 3);
    check(info.DevSendCnt == 0 || r != N7IO_REPLY_ACCEPTED);
    check(g_time_info.nxio_rtc_cnt < N7IO_RTC_MISSING_MAX);
    check(rtc_err <= N7IO_RTC_STANDING_MAX);
    return 0;
}
