// Replies of an H3 relay module of any length and content, handed to the reply check from
// an exactly sized buffer, over a record with 1 to 24 channels, random wanted and handled
// states and a change or a query pending. Nothing is read past the frame, the states stay
// 0 or 1, only channels of the record are reported, and the firmware writes only the
// room-state ring, the fault ring and the event log.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/debug.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "bus/relay_module.h"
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
    return (a >= SRAM_RoomState_WritePtr_Addr && a < SRAM_RoomState_End_Addr) ||
           (a >= SRAM_DevFault_WritePtr_Addr && a <= SRAM_DevFault_End_Addr) ||
           (a >= SRAM_LOG_Current_Addr && a <= SRAM_LOG_DATA_End_Addr);
}
void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

uint8_t channels;
std::vector<uint16_t> reported;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) return 0;
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFF00u, 0xFFFFFFF0u);
        ready = true;
    }
    Input in{data, size};
    Udp_RoomState_Ring_Reset();
    hb_sram_set_write_watch(on_sram_write, nullptr);
    Device_Public_Information_G h;
    std::memset(&h, 0, sizeof h);
    h.type = Dev_Host_HVout;
    h.addr = in.u8();
    h.port = Polling_Port;
    NOR_HVOUT_INFO p;
    std::memset(&p, 0, sizeof p);
    channels = uint8_t(1 + in.u8() % HVOUT_LOOP_MAX);
    p.HVoutLoopValidNum = channels;
    const uint32_t want = uint32_t(in.u8()) | (uint32_t(in.u8()) << 8) | (uint32_t(in.u8()) << 16);
    const uint32_t last = want ^ (uint32_t(in.u8()) << (in.u8() % 16));
    for (unsigned i = 0; i < HVOUT_LOOP_MAX; i++) {
        p.DevHVoutState[i] = (want >> i) & 1;
        p.DevHVoutStateLast[i] = (last >> i) & 1;
    }
    const uint8_t flags = in.u8();
    p.DevChangeFlag = flags & 1;
    p.H3Relay_ReadFlag = (flags >> 1) & 1;
    p.DevOffline = p.DevOfflineLast = (flags >> 2) & 1;

    std::vector<uint8_t> frame(in.p, in.p + in.n);
    // Most frames get the record's address and a good checksum, so that the commands are seen.
    if ((flags & 0x30) != 0 && frame.size() >= 7) {
        frame[0] = h.addr;
        frame[5] = 0;
        unsigned sum = 0;
        for (uint8_t b : frame) sum += b;
        frame[5] = uint8_t(~sum);
    }
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(frame.size() ? frame.size() : 1));
    if (!frame.empty()) std::memcpy(buf, frame.data(), frame.size());
    uint8_t write = 0;
    const uint8_t r = TQM_Rs485_H3RELAY_Reply(&h, &p, buf, uint16_t(frame.size() > 0xFFFF ? 0xFFFF : frame.size()), &write);
    std::free(buf);
    hb_sram_set_write_watch(nullptr, nullptr);

    check(r <= 1);
    check(r == 1 || write == 1);
    for (unsigned i = 0; i < HVOUT_STATE_SLOTS; i++) check(p.DevHVoutState[i] <= 1);
    for (unsigned i = channels; i < HVOUT_STATE_SLOTS; i++) check(p.DevHVoutState[i] == ((want >> i) & 1));
    // Each record names a channel of the record and the state it now wants.
    const uint8_t *s = hb_sram();
    for (uint32_t a = SRAM_RoomState_Start_Addr; a + 6 <= sram_dw(SRAM_RoomState_WritePtr_Addr); a += 6) {
        const uint16_t loop = uint16_t(s[a + 2] | s[a + 3] << 8);
        const uint16_t st = uint16_t(s[a + 4] | s[a + 5] << 8);
        check(loop >= 1 && loop <= channels);
        check(st == (p.DevHVoutState[loop - 1] ? 1 : 2));
    }
    return 0;
}
