// Receiving frames on the host board: bytes written on a simulated line at chosen virtual
// times, the receive tasks run by a small main loop, and the frames read back from the
// receive rings in the SPI SRAM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "chip.h"
#include "logic/dev_action.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(first + i * 7);
    return b;
}

// One main-loop pass: the four receive tasks, then a little time.
void loop_pass() {
    UART0_RECEIVE();
    UART1_RECEIVE();
    UART2_RECEIVE();
    UART3_RECEIVE();
    hb_spend(100 * US);
}

void loop_for(uint64_t ns) {
    uint64_t end = hb_now_ns() + ns;
    while (hb_now_ns() < end) loop_pass();
}

// Bytes the far side sends now (plus a delay), at the UART's own rate.
void line_send(int uart, const Bytes &b, uint64_t delay_ns = 0) {
    hb_line_write(uart, hb_now_ns() + delay_ns, b.data(), b.size(), hb_uart_baud(uart));
}

// Duration of n bytes on the line.
uint64_t line_time(size_t n, uint32_t baud) { return uint64_t(n) * 10 * 1000000000ull / baud; }

// The frames waiting in a receive ring, oldest first; taking them frees their slots.
std::vector<Bytes> take_frames(uint8_t uart) {
    std::vector<Bytes> out;
    uint32_t slot;
    uint16_t len;
    while (UART_RX_Frame_Peek(uart, &slot, &len)) {
        if (out.size() == 4) { // a ring holds at most three: the reader would never finish
            ADD_FAILURE() << "receive ring of UART" << int(uart) << " does not empty";
            break;
        }
        EXPECT_EQ(len, sram_u16(slot));
        out.emplace_back(hb_sram() + slot + 2, hb_sram() + slot + 2 + len);
        UART_RX_Frame_Consume(uart);
    }
    return out;
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes r = a;
    r.insert(r.end(), b.begin(), b.end());
    return r;
}

class UartReceive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_sram());
        SysTick_100us = 0;
        SysTick_1ms = 0;
        SysTick_1s = 0;
        NUM = 0;
        NUM_s = 0;
        systick_start();
        Dbg_Switch = 0;
        DevActionGlobal.pc_addr = 0;
        UART_Rings_Init();
        USART_INIT(USART_1, 512000);
        USART_INIT(USART_3, 115200);
        USART_INIT(USART_0, 9600);
        USART_INIT(USART_2, 9600);
    }
};

TEST_F(UartReceive, FrameClosesOnIdleGapAtEachBaud) {
    struct Case {
        uint8_t uart;
        uint32_t baud;
        uint64_t gap_ns;
        size_t frames;
    } cases[] = {
        {USART_0, 9600, 3 * MS, 1},     {USART_0, 9600, 30 * MS, 2},   {USART_2, 9600, 3 * MS, 1},
        {USART_2, 9600, 30 * MS, 2},    {USART_3, 115200, 3 * MS, 1},  {USART_3, 115200, 12 * MS, 2},
        {USART_1, 512000, 3 * MS, 1},   {USART_1, 512000, 12 * MS, 2}, {USART_0, 115200, 5 * MS, 1},
        {USART_0, 115200, 12 * MS, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "UART" << int(c.uart) << " at " << c.baud << ", gap " << c.gap_ns / MS
                                        << " ms");
        if (c.uart == USART_0) UART0_ChangeBaud(c.baud);
        Bytes a = pattern(5, 0x10), b = pattern(9, 0x80);
        line_send(c.uart, a);
        line_send(c.uart, b, line_time(a.size(), c.baud) + c.gap_ns);
        loop_for(line_time(a.size() + b.size(), c.baud) + c.gap_ns + 40 * MS);
        std::vector<Bytes> got = take_frames(c.uart);
        if (c.frames == 1) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0], concat(a, b));
        } else {
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0], a);
            EXPECT_EQ(got[1], b);
        }
    }
}

// Bytes still in the FIFO when the gap ends (held there by masking the UART's interrupt)
// came after the gap: every port, the BUS port too, joins them and gives the frame one more
// gap (closing at once would cut the next frame; see test_uart_frame_gaps.cpp).
TEST_F(UartReceive, BytesLeftInFifoDelayTheCloseByOneMoreGapOnEveryPort) {
    for (uint8_t uart : {uint8_t(USART_0), uint8_t(USART_2), uint8_t(USART_3)}) {
        SCOPED_TRACE(testing::Message() << "UART" << int(uart));
        const IRQn_Type irq = uart == USART_0 ? UART0_IRQn : uart == USART_2 ? UART2_IRQn : UART3_IRQn;
        const uint32_t baud = hb_uart_baud(uart);
        const uint32_t gap_ms = uint32_t(g_Uart[uart].recvTimeout);
        Bytes a = pattern(4, 0x21), late = pattern(3, 0x61);
        line_send(uart, a);
        loop_for(line_time(a.size(), baud) + 5 * MS); // frame in the buffer, gap running
        ASSERT_EQ(size_t(g_Uart[uart].recvLen), a.size());

        NVIC_DisableIRQ(irq);
        line_send(uart, late);
        // Run until the close task has taken the late bytes out of the FIFO.
        uint64_t start = hb_now_ns();
        while (g_Uart[uart].recvLen == a.size() && hb_now_ns() - start < 50 * MS) loop_pass();
        uint32_t drained_ms = SysTick_1ms;
        std::vector<Bytes> got = take_frames(uart);
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(size_t(g_Uart[uart].recvLen), a.size() + late.size());
        // Closed only after another full gap.
        while (!UART_RX_Frame_Peek(uart, nullptr, nullptr)) {
            ASSERT_LT(SysTick_1ms - drained_ms, 3 * gap_ms);
            loop_pass();
        }
        EXPECT_EQ(take_frames(uart), std::vector<Bytes>{concat(a, late)});
        EXPECT_GT(SysTick_1ms - drained_ms, gap_ms);
    }
}

TEST_F(UartReceive, RingWrapsToStartAfterFourFramesWithConsumer) {
    const uint32_t start = SRAM_UART3_RecvBuffer_Start_Addr;
    for (int i = 0; i < 9; i++) {
        Bytes f = pattern(6 + i, uint8_t(i * 16));
        line_send(USART_3, f);
        loop_for(line_time(f.size(), 115200) + 10 * MS);
        EXPECT_EQ(uint32_t(g_Uart[USART_3].RX_Buffer_WriteAddr), start + 1024u * ((i + 1) % 4)) << "frame " << i;
        std::vector<Bytes> got = take_frames(USART_3);
        ASSERT_EQ(got.size(), 1u) << "frame " << i;
        EXPECT_EQ(got[0], f);
    }
    EXPECT_EQ(UART_RX_Dropped(USART_3), 0u);
}

// A ring holds three unread frames; a fourth would make it look empty, so it is dropped and
// counted, and the unread slots stay as they were.
TEST_F(UartReceive, FullRingDropsAndCountsFramesWithoutTouchingUnreadSlots) {
    const uint32_t start = SRAM_UART0_RecvBuffer_Start_Addr;
    std::memset(hb_sram() + start + 3 * 1024, 0xEE, 1024);
    std::vector<Bytes> sent;
    for (int i = 0; i < 5; i++) {
        sent.push_back(pattern(8, uint8_t(0x30 + i)));
        line_send(USART_0, sent.back());
        loop_for(line_time(8, 9600) + 20 * MS);
    }
    EXPECT_EQ(UART_RX_Dropped(USART_0), 2u);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(hb_sram()[start + 3 * 1024 + i], 0xEE) << "byte " << i;

    // The reader takes one frame; the next frame finds room again.
    uint32_t slot;
    uint16_t len;
    ASSERT_TRUE(UART_RX_Frame_Peek(USART_0, &slot, &len));
    EXPECT_EQ(Bytes(hb_sram() + slot + 2, hb_sram() + slot + 2 + len), sent[0]);
    UART_RX_Frame_Consume(USART_0);
    Bytes last = pattern(8, 0x70);
    line_send(USART_0, last);
    loop_for(line_time(8, 9600) + 20 * MS);
    EXPECT_EQ(UART_RX_Dropped(USART_0), 2u);
    std::vector<Bytes> got = take_frames(USART_0);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], sent[1]);
    EXPECT_EQ(got[1], sent[2]);
    EXPECT_EQ(got[2], last);
}

TEST_F(UartReceive, FrameOf1022BytesKeptAnd1023RestartsWithinSlot) {
    const uint32_t start = SRAM_UART3_RecvBuffer_Start_Addr;
    // 1022 bytes: stored whole.
    Bytes whole = pattern(1022, 1);
    line_send(USART_3, whole);
    loop_for(line_time(whole.size(), 115200) + 10 * MS);
    std::vector<Bytes> got = take_frames(USART_3);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], whole);

    // 1023 bytes: the frame starts again before it would outgrow its slot; what is stored is
    // the tail, and the next slot is untouched.
    std::memset(hb_sram() + start + 2 * 1024, 0xEE, 1024);
    Bytes over = pattern(1023, 3);
    line_send(USART_3, over);
    loop_for(line_time(over.size(), 115200) + 10 * MS);
    EXPECT_EQ(uint32_t(g_Uart[USART_3].RX_Buffer_WriteAddr), start + 2 * 1024);
    got = take_frames(USART_3);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_GE(got[0].size(), 1u);
    ASSERT_LE(got[0].size(), 1022u);
    EXPECT_EQ(got[0], Bytes(over.end() - long(got[0].size()), over.end()));
    for (int i = 0; i < 1024; i++) ASSERT_EQ(hb_sram()[start + 2 * 1024 + i], 0xEE) << "byte " << i;
}

// Where a frame ends against the receive FIFO's 7-byte trigger decides whether its last
// bytes reach the buffer by the trigger or by the FIFO's time-out; where it ends against
// the millisecond tick decides how the idle gap is counted. Frames of every length phase
// (short ones, and ones at and past the 1022-byte limit of a slot), sent at four phases of
// the tick on each kind of port: a frame that fits arrives whole, one that does not is cut
// to its last bytes within a slot, and nothing else is stored.
TEST_F(UartReceive, FrameEndingAtAnyPhaseOfTriggerAndTickIsStoredOnce) {
    struct Port {
        uint8_t uart;
        uint32_t baud;
    } ports[] = {{USART_3, 115200}, {USART_0, 9600}, {USART_2, 19200}, {USART_1, 512000}};
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 15; n++) lengths.push_back(n);       // every phase, one to two triggers
    for (size_t n = 1015; n <= 1030; n++) lengths.push_back(n);  // every phase around the slot limit
    const uint64_t tick_phases[] = {0, 230 * US, 510 * US, 980 * US};
    for (const Port &p : ports) {
        if (p.uart == USART_2) UART2_ChangeBaud(p.baud);
        for (size_t n : lengths) {
            for (uint64_t phase : tick_phases) {
                // Long frames at the slow rates at two phases only: each takes a second.
                if (n > 15 && p.baud < 100000 && phase != 0 && phase != 510 * US) continue;
                SCOPED_TRACE(testing::Message() << "UART" << int(p.uart) << " at " << p.baud << ", " << n
                                                << " bytes, ending " << phase / US << " us into a tick");
                // Align the frame's end to the phase of the millisecond tick.
                const uint32_t ms = SysTick_1ms;
                while (SysTick_1ms == ms) hb_spend(10 * US);
                const uint64_t end = hb_now_ns() + (line_time(n, p.baud) / MS + 2) * MS + phase;
                const Bytes f = pattern(n, uint8_t(n * 3));
                hb_line_write(p.uart, end - line_time(n, p.baud), f.data(), f.size(), p.baud);
                // The last bytes wait up to the FIFO's time-out (four byte times), then the gap.
                loop_for(end - hb_now_ns() + line_time(4, p.baud) + uint64_t(g_Uart[p.uart].recvTimeout) * MS +
                         3 * MS);
                std::vector<Bytes> got = take_frames(p.uart);
                ASSERT_EQ(got.size(), 1u);
                if (n <= UART_FRAME_MAX) {
                    EXPECT_EQ(got[0], f);
                } else {
                    ASSERT_GE(got[0].size(), 1u);
                    ASSERT_LE(got[0].size(), size_t(UART_FRAME_MAX));
                    EXPECT_EQ(got[0], Bytes(f.end() - long(got[0].size()), f.end()));
                }
                EXPECT_EQ(g_Uart[p.uart].recvLen, 0);
            }
        }
    }
}

// The copy of a long frame to the SPI SRAM takes about a millisecond; a device that starts
// its next frame meanwhile must lose nothing, and no empty frame may follow.
TEST_F(UartReceive, BytesArrivingWhileFrameIsStoredStartTheNextFrame) {
    Bytes a = pattern(1000, 5), b = pattern(20, 0x90);
    line_send(USART_3, a);
    // Let the line go quiet without closing: the next close task call does the copy.
    hb_spend(line_time(a.size(), 115200));
    while (!Time_Passed(SysTick_1ms, g_Uart[USART_3].recvIdleTiming, g_Uart[USART_3].recvTimeout)) hb_spend(100 * US);
    ASSERT_EQ(size_t(g_Uart[USART_3].recvLen), a.size());

    uint64_t b_starts = hb_now_ns() + 50 * US;
    hb_line_write(USART_3, b_starts, b.data(), b.size(), 115200);
    UART3_RECEIVE();
    ASSERT_GT(hb_now_ns(), b_starts + line_time(3, 115200)) << "the copy must overlap the next frame";

    loop_for(line_time(b.size(), 115200) + 10 * MS);
    std::vector<Bytes> got = take_frames(USART_3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], b);
    loop_for(20 * MS);
    EXPECT_TRUE(take_frames(USART_3).empty());
}

TEST_F(UartReceive, DamagedRingPointersResetTheRing) {
    const uint32_t start = SRAM_UART2_RecvBuffer_Start_Addr;
    struct Case {
        uint32_t write, read;
    } cases[] = {
        {0x020000, start},             // write pointer in another region
        {start + 10, start},           // write pointer off a slot boundary
        {start + 0x1000, start},       // just past the ring
        {start + 1024, start - 1024},  // read pointer before the ring
        {start + 2048, start + 1030},  // read pointer off a slot boundary
    };
    std::memset(hb_sram() + 0x020000, 0xEE, 64);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "write " << c.write << " read " << c.read);
        g_Uart[USART_2].RX_Buffer_WriteAddr = c.write;
        g_Uart[USART_2].RX_Buffer_ReadAddr = c.read;
        Bytes f = pattern(6, 0x44);
        line_send(USART_2, f);
        loop_for(line_time(f.size(), 9600) + 20 * MS);
        EXPECT_EQ(uint32_t(g_Uart[USART_2].RX_Buffer_WriteAddr), start + 1024);
        EXPECT_EQ(uint32_t(g_Uart[USART_2].RX_Buffer_ReadAddr), start);
        EXPECT_EQ(take_frames(USART_2), std::vector<Bytes>{f});
    }
    for (int i = 0; i < 64; i++) EXPECT_EQ(hb_sram()[0x020000 + i], 0xEE);

    // A reader that finds damaged pointers sees an empty ring.
    g_Uart[USART_2].RX_Buffer_WriteAddr = start + 1024;
    g_Uart[USART_2].RX_Buffer_ReadAddr = start + 7;
    EXPECT_FALSE(UART_RX_Frame_Peek(USART_2, nullptr, nullptr));
    EXPECT_EQ(uint32_t(g_Uart[USART_2].RX_Buffer_WriteAddr), start);
}

TEST_F(UartReceive, BaudChangeBetweenFramesKeepsBothRings) {
    Bytes a = pattern(7, 0x11), b = pattern(12, 0x51), pass = pattern(5, 0xA0);
    Write_Uart_SendBuff(0, 3, pass.data(), uint16_t(pass.size()));
    line_send(USART_0, a);
    loop_for(line_time(a.size(), 9600) + 20 * MS);
    // A frame half received when the rate changes stays in the buffer too.
    Bytes half = pattern(3, 0xC0);
    line_send(USART_0, half);
    loop_for(line_time(half.size(), 9600) + 5 * MS);
    ASSERT_EQ(size_t(g_Uart[USART_0].recvLen), half.size());

    UART0_ChangeBaud(115200);
    EXPECT_EQ(hb_primask(), 0u);
    EXPECT_EQ(hb_uart_baud(USART_0), 115200u);
    EXPECT_EQ(uint32_t(g_Uart[USART_0].recvTimeout), 6u);
    EXPECT_EQ(size_t(g_Uart[USART_0].recvLen), half.size());

    line_send(USART_0, b);
    loop_for(line_time(b.size(), 115200) + 20 * MS);
    std::vector<Bytes> got = take_frames(USART_0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], concat(half, b));
    uint32_t slot;
    uint16_t len;
    uint8_t timeout;
    ASSERT_TRUE(UART_TX_Frame_Peek(USART_0, &slot, &len, &timeout));
    EXPECT_EQ(len, pass.size());
    EXPECT_EQ(timeout, 3);
}

TEST_F(UartReceive, PcLinkFramesHandedOverOnePerPass) {
    Dbg_Switch = 1;
    Bytes a = pattern(5, 0x41), b = pattern(9, 0x42);
    line_send(USART_1, a);
    loop_for(line_time(a.size(), 512000) + 10 * MS);
    line_send(USART_1, b);
    loop_for(line_time(b.size(), 512000) + 10 * MS);
    line_out(USART_1); // drops what the line carried so far

    Data_Receiving_Process();
    hb_spend(2 * MS); // the last characters leave the FIFO
    std::string text = pc_link_text();
    EXPECT_NE(text.find("USART_1 Revice Len:5\n\r"), std::string::npos) << text;
    EXPECT_NE(text.find("UART1 Data Len Fail\n\r"), std::string::npos) << text;
    std::vector<Bytes> left = take_frames(USART_1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], b);
}

} // namespace
