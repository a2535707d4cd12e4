// The receive interrupt and the frame close of a UART, driven directly: bytes land in the
// receive FIFO at once, the target calls the interrupt handler where the trigger or the
// FIFO's time-out would, moves the millisecond tick by hand and runs the close task and a
// reader in a fuzzed order. Far faster than the line-level target (fuzz_uart_frame), so it
// reaches long frames, full rings and rare orders of events. Whatever the order, no frame
// outgrows its slot, nothing beside the ring is written, and every stored frame is a run of
// the bytes the UART took, in the order it took them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "chip.h"

namespace {

constexpr uint32_t GUARD = 0x400; // bytes checked on each side of the ring
constexpr uint32_t BAUD = 115200;
constexpr uint64_t FIFO_TIMEOUT_NS = 4 * 10 * 1000000000ull / BAUD + 1000; // four byte times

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

struct Port {
    uint8_t uart;
    IRQn_Type irq;
    void (*handler)(void);
    void (*receive)(void);
};
const Port PORTS[] = {
    {USART_0, UART0_IRQn, UART0_IRQHandler, UART0_RECEIVE}, // POLL
    {USART_2, UART2_IRQn, UART2_IRQHandler, UART2_RECEIVE}, // ACTIVE
    {USART_3, UART3_IRQn, UART3_IRQHandler, UART3_RECEIVE}, // BUS
};

// What the UART took, in order, and how far the stored frames have used it.
std::vector<uint8_t> taken;
size_t used;

// A stored frame is a run of the bytes taken after the previous stored frame. (The
// harness's own loops carry no coverage counters: only the firmware's paths guide.)
__attribute__((no_sanitize("coverage"))) void check_frame(uint32_t slot, uint16_t len) {
    check(len >= 1 && len <= UART_FRAME_MAX);
    check(sram_u16(slot) == len);
    const uint8_t *f = hb_sram() + slot + 2;
    for (size_t at = used; at + len <= taken.size(); at++) {
        if (taken[at] == f[0] && std::memcmp(&taken[at], f, len) == 0) {
            used = at + len;
            return;
        }
    }
    check(false);
}

// The interrupt as the core takes it: the handler serves one cause per call and runs again
// while the UART still signals one. A handler that never clears its cause would hang the
// chip.
void interrupt(const Port &p) {
    for (int i = 0; (R8_UART_IIR(p.uart) & RB_IIR_INT_MASK) != UART_II_NO_INTER; i++) {
        check(i < 4);
        p.handler();
    }
}

void read_one(uint8_t uart) {
    uint32_t slot;
    uint16_t len;
    if (!UART_RX_Frame_Peek(uart, &slot, &len)) return;
    check_frame(slot, len);
    UART_RX_Frame_Consume(uart);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    static bool ready = false;
    if (!ready) {
        if (!board_with_sram()) return 0;
        ready = true;
    }
    const uint8_t sel = in.u8() % 3;
    const Port &port = PORTS[sel];
    const uint8_t uart = port.uart;
    // Each UART is set up once; every input leaves it idle with its frame closed, so only
    // the rings and the tick start over.
    static bool set_up[3];
    if (!set_up[sel]) {
        USART_INIT(uart, BAUD);
        set_up[sel] = true;
    }
    SysTick_1ms = 0;
    g_Uart[uart].recvIdleTiming = 0;
    UART_Rings_Reset(uart);
    // The target calls the handler itself; the board does not deliver it meanwhile.
    NVIC_DisableIRQ(port.irq);
    taken.clear();
    used = 0;

    uint8_t *sram = hb_sram();
    const uint32_t ring = UART_RX_Ring_Start(uart);
    static uint8_t below[GUARD], above[GUARD];
    std::memset(below, 0xA5, GUARD);
    std::memset(above, 0x5A, GUARD);
    std::memcpy(sram + ring - GUARD, below, GUARD);
    std::memcpy(sram + ring + 0x1000, above, GUARD);

    // A frame already under way, as the interrupt leaves it: none, some hundreds of bytes,
    // or up to 31 bytes short of the slot limit, so that short inputs reach the limit.
    uint8_t next_byte = 0;
    const uint8_t pre = in.u8();
    uint16_t under_way = 0;
    if (pre >= 0xE0) under_way = uint16_t(UART_FRAME_MAX - (pre & 31));
    else if (pre >= 0x40 && pre < 0x80) under_way = uint16_t((pre & 0x3F) * 16);
    if (under_way) {
        UART_t &u = g_Uart[uart];
        for (uint16_t i = 0; i < under_way; i++) u.recvBuffer[i] = next_byte++;
        taken.assign(u.recvBuffer, u.recvBuffer + under_way);
        u.recvLen = under_way;
        u.recvFlag = 1;
        u.recvIdleTiming = SysTick_1ms;
    }
    auto push = [&](size_t k) {
        uint8_t b[8];
        for (size_t i = 0; i < k; i++) b[i] = next_byte++;
        const size_t fit = hb_uart_rx_push(uart, b, k);
        taken.insert(taken.end(), b, b + fit); // the rest overran the FIFO
    };

    // At most 96 steps of at most 28 bytes each: room for a ring filled several times, while
    // an input stays under 0.1 ms.
    for (int step = 0; step < 96 && in.n > 0; step++) {
        const uint8_t op = in.u8();
        const uint8_t arg = op >> 3;
        switch (op & 7) {
        case 0: push(1 + (arg & 7)); break;         // bytes arrive
        case 1: interrupt(port); break;              // the interrupt, whatever is pending
        case 2:                                      // the FIFO's time-out, then its interrupt
            hb_spend(FIFO_TIMEOUT_NS);
            interrupt(port);
            break;
        case 3: SysTick_1ms = SysTick_1ms + arg; [[fallthrough]]; // time passes
        case 4:                                      // the close task
            port.receive();
            NVIC_DisableIRQ(port.irq);
            break;
        case 5: read_one(uart); break;               // the port task takes a frame
        case 6: {                                    // a burst: trigger after trigger
            const int triggers = 1 + (arg & 3);
            for (int i = 0; i < triggers; i++) {
                push(7);
                interrupt(port);
            }
            break;
        }
        default:                                     // bytes and the interrupt
            push(1 + (arg & 7));
            interrupt(port);
            break;
        }
        check(g_Uart[uart].recvLen <= UART_FRAME_MAX);
        check(slot_ok(ring, g_Uart[uart].RX_Buffer_WriteAddr));
        check(slot_ok(ring, g_Uart[uart].RX_Buffer_ReadAddr));
    }

    // Whatever is still waiting closes after a long quiet line.
    hb_spend(FIFO_TIMEOUT_NS);
    interrupt(port);
    for (int i = 0; i < 3; i++) {
        SysTick_1ms = SysTick_1ms + 100;
        port.receive();
        NVIC_DisableIRQ(port.irq);
    }
    for (int i = 0; i < 4; i++) read_one(uart);
    check(!UART_RX_Frame_Peek(uart, nullptr, nullptr));
    check(g_Uart[uart].recvLen == 0 && g_Uart[uart].recvFlag == 0 && R8_UART_RFC(uart) == 0);
    check(std::memcmp(sram + ring - GUARD, below, GUARD) == 0);
    check(std::memcmp(sram + ring + 0x1000, above, GUARD) == 0);
    return 0;
}
