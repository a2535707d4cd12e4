// Datagrams of 0..600 bytes, in a buffer of exactly their size, into the main socket's
// receive callback, from the server, a PC on the LAN or an address elsewhere. Nothing may
// be read or written outside the buffers (the sanitizers watch), and a datagram reaches the
// handlers (and so the receive record) only when it is 17 bytes or more, starts with AA 55,
// carries the tag and a length field of 17..530 that does not exceed it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/checksum.h"
#include "board/event_log.h"
#include "board/heap.h"
#include "board/packed.h"
#include "board/sram_map.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/udp_frame.h"
#include "board_fixture.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

const uint8_t SERVER[4] = {192, 168, 20, 9};
const uint8_t LAN_PC[4] = {192, 168, 20, 77};
const uint8_t FAR[4] = {10, 1, 1, 1};

bool passes_entry(const uint8_t *d, size_t n) {
    if (n < UDP_FRAME_MIN_LEN || n > RECE_BUF_LEN) return false;
    const uint16_t field = get_u16(d, 2);
    return d[0] == 0xAA && d[1] == 0x55 && field >= UDP_FRAME_MIN_LEN && field <= NET_REV_LEN && field <= n &&
           std::memcmp(d + 4, "T3SA", 4) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    static NET_SERVER_INFO power_up;
    if (!ready) {
        if (!board_with_memories()) return 0;
        hb_spi_instant(1); // SRAM and flash bytes take no bus time: what is written counts here, not when
        LOG_Pointers_Reset();
        power_up = server_info;
        ready = true;
    }
    if (size < 1) return 0;
    // First byte: the source (bits 0-1) and how much of the frame is made well-formed, so
    // that most inputs reach the handlers: bit 2 the start bytes and tag, bit 3 a length
    // field equal to the datagram's length, bit 4 a good CRC. Bits 5-7 and the last byte's
    // low bits: the event log is on for one input in 128 of up to 64 bytes (a record costs
    // many simulated SPI accesses); the receive record then says whether the datagram
    // reached the handlers.
    const uint8_t mode = data[0];
    const uint8_t *src = (mode & 3) == 0 ? SERVER : (mode & 3) == 1 ? LAN_PC : FAR;
    const size_t n = size - 1 > 600 ? 600 : size - 1;
    uint8_t *d = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    std::memcpy(d, data + 1, n);
    if ((mode & 4) && n >= 8) {
        d[0] = 0xAA;
        d[1] = 0x55;
        std::memcpy(d + 4, "T3SA", 4);
    }
    if ((mode & 8) && n >= 4) put_u16(d, 2, uint16_t(n));
    if ((mode & 16) && n >= 2) NetCRC16(d, uint16_t(n));

    server_info = power_up;
    std::memcpy(server_info.dis_ip, SERVER, 4);
    const uint8_t ip[4] = {192, 168, 20, 50}, mask[4] = {255, 255, 255, 0};
    std::memcpy(net_info.local_ip, ip, 4);
    std::memcpy(net_info.mask, mask, 4);
    const bool logged = (mode & 0xE0) == 0 && (data[size - 1] & 15) == 0 && n <= 64;
    SYS_Log_Switch = logged ? SYS_LOG_SWITCH_DEFAULT : 0;
    const uint32_t log_before = logged ? sram_dw(SRAM_LOG_Current_Addr) : 0;
    const uint32_t heap_before = Heap_Free_Bytes();

    const uint32_t src32 = uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16) | (uint32_t(src[3]) << 24);
    UDPSocket1_AppCallBack(0, src32, 5000, d, uint32_t(n));

    if (logged) {
        const bool recorded = sram_dw(SRAM_LOG_Current_Addr) != log_before;
        const bool entered = passes_entry(d, n);
        check(!recorded || entered);
        // The log settings command may switch the traffic records off before its own.
        const bool still_logging = SYS_Log_Switch == SYS_LOG_SWITCH_DEFAULT;
        if (entered && d[8] != IAP_Cmd && still_logging) check(recorded);
    }

    // A download request leaves its job record; the next datagram starts without one.
    Heap_Free(IAPVarTypeStruct_Ptr);
    IAPVarTypeStruct_Ptr = nullptr;
    check(Heap_Free_Bytes() == heap_before);
    std::free(d);
    return 0;
}
