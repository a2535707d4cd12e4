// Frames of any length and content matched against the serial upgrade handshake texts: the
// result is 0 exactly for the whole text, 0xFF exactly for frames longer than it, and 1
// otherwise; the heap buffer is always released.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/heap.h"
#include "board/uart.h"
#include "board_fixture.h"

namespace {

constexpr uint32_t FRAME_ADDR = 0x012002;

void check(bool ok) {
    if (!ok) std::abort();
}

uint8_t expected(const uint8_t *frame, uint16_t len, const char *cmd) {
    size_t cmd_len = std::strlen(cmd);
    if (len > cmd_len) return 0xFF;
    return (len == cmd_len && std::memcmp(frame, cmd, cmd_len) == 0) ? 0 : 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = false;
    if (!ready) {
        if (!board_with_sram()) return 0;
        ready = true;
    }
    if (size < 1) return 0;
    // First byte: the length given to the matcher relative to the bytes that follow.
    uint8_t mode = data[0];
    const uint8_t *frame = data + 1;
    size_t n = size - 1;
    if (n > 1000) n = 1000;
    uint16_t len = uint16_t(n);
    if (mode & 0x80) len = uint16_t(n + (mode & 0x7F)); // a length beyond the bytes written

    uint8_t *sram = hb_sram();
    std::memset(sram + FRAME_ADDR - 2, 0, 2);
    std::memset(sram + FRAME_ADDR, 0, 1200);
    std::memcpy(sram + FRAME_ADDR, frame, n);

    uint32_t heap = Heap_Free_Bytes();
    check(Uart_Search_Cmd_from_SRAM(FRAME_ADDR, len) == expected(sram + FRAME_ADDR, len, "Search:1\r\n"));
    check(Uart_Jump_Cmd_from_SRAM(FRAME_ADDR, len) == expected(sram + FRAME_ADDR, len, "Jump:1\r\n"));
    check(Heap_Free_Bytes() == heap);
    return 0;
}
