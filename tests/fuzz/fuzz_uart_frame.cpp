// Bytes arrive on a bus UART at fuzzed times and in fuzzed bursts through the host board;
// the receive task and an occasional reader run as in the main loop. Whatever arrives, no
// frame is stored longer than a slot can hold and nothing outside the receive ring is
// written.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "chip.h"

namespace {

constexpr uint32_t GUARD = 0x1000; // bytes checked on each side of the ring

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

bool slot_ok(uint32_t start, uint32_t a) { return a >= start && a - start < 0x1000 && (a - start) % 1024 == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    // One board for all inputs (a fresh one costs more than a run): every input leaves the
    // line empty, and the UART and its rings are set up again below.
    static bool ready = false;
    if (!ready) {
        if (!board_with_sram()) return 0;
        ready = true;
    }
    SysTick_100us = 0;
    SysTick_1ms = 0;
    NUM = 0;
    NUM_s = 0;
    systick_start();

    static const uint8_t uarts[3] = {USART_0, USART_2, USART_3};
    static const uint32_t bauds[4] = {9600, 115200, 19200, 512000};
    uint8_t sel = in.u8();
    uint8_t uart = uarts[sel % 3];
    uint32_t baud = bauds[(sel >> 2) % 4];
    UART_Rings_Init();
    USART_INIT(uart, baud);

    uint8_t *sram = hb_sram();
    const uint32_t ring = UART_RX_Ring_Start(uart);
    std::memset(sram + ring - GUARD, 0xA5, GUARD);
    std::memset(sram + ring + 0x1000, 0x5A, GUARD);

    // Bursts: [gap in 0.25 ms steps][wrong-rate flag (bit 7), length high bits][length low][bytes].
    uint64_t t = hb_now_ns() + 100 * US;
    std::vector<uint8_t> burst;
    uint64_t end = t;
    const uint64_t last_start = t + 2000 * MS; // bounded virtual time per input
    while (in.n > 0 && t < last_start) {
        uint64_t gap = uint64_t(in.u8()) * 250 * US;
        uint8_t hi = in.u8();
        size_t len = (size_t(hi & 0x07) << 8) | in.u8();
        burst.clear();
        for (size_t i = 0; i < len && in.n > 0; i++) burst.push_back(in.u8());
        t += gap;
        uint32_t line_baud = (hi & 0x80) ? 9600 : baud; // a device at the wrong rate sends garbage
        if (!burst.empty()) hb_line_write(uart, t, burst.data(), burst.size(), line_baud);
        t += uint64_t(burst.size()) * 10 * 1000000000ull / line_baud;
        end = t;
    }

    // The main loop: the receive task every pass, a reader every few passes.
    uint32_t pass = 0;
    end += 50 * MS;
    while (hb_now_ns() < end) {
        switch (uart) {
        case USART_0: UART0_RECEIVE(); break;
        case USART_2: UART2_RECEIVE(); break;
        default: UART3_RECEIVE(); break;
        }
        uint16_t len = uint16_t(g_Uart[uart].recvLen);
        check(len <= UART_FRAME_MAX);
        if (++pass % (1 + sel % 97) == 0) {
            uint32_t slot;
            uint16_t flen;
            if (UART_RX_Frame_Peek(uart, &slot, &flen)) {
                check(flen >= 1 && flen <= UART_FRAME_MAX);
                check(sram_u16(slot) == flen);
                UART_RX_Frame_Consume(uart);
            }
        }
        check(slot_ok(ring, g_Uart[uart].RX_Buffer_WriteAddr));
        check(slot_ok(ring, g_Uart[uart].RX_Buffer_ReadAddr));
        hb_spend(100 * US);
    }
    // Every waiting frame has a length that fits its slot, and nothing beside the ring was
    // written.
    uint32_t slot;
    uint16_t flen;
    while (UART_RX_Frame_Peek(uart, &slot, &flen)) {
        check(sram_u16(slot) <= UART_FRAME_MAX);
        UART_RX_Frame_Consume(uart);
    }
    for (uint32_t i = 0; i < GUARD; i++) {
        check(sram[ring - GUARD + i] == 0xA5);
        check(sram[ring + 0x1000 + i] == 0x5A);
    }
    return 0;
}
