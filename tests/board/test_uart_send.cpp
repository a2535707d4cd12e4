// Sending on the bus ports and queueing pass-through frames, on the host board: what each
// line carried, with the direction pin's level per byte, and the transmit rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/heap.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board/watchdog.h"
#include "bus/port_manage.h"
#include "board_fixture.h"
#include "chip.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(first + i * 3);
    return b;
}

Bytes values(const std::vector<hb_sent_byte> &s) {
    Bytes v;
    for (const hb_sent_byte &b : s) v.push_back(b.value);
    return v;
}

class UartSend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_sram());
        SysTick_1ms = 0;
        systick_start();
        Dbg_Switch = 0;
        std::memset(&Poll485_Info, 0, sizeof Poll485_Info);
        std::memset(&Act485_Info, 0, sizeof Act485_Info);
        std::memset(&BUS485_Info, 0, sizeof BUS485_Info);
        UART_Rings_Init();
        USART_INIT(USART_1, 512000);
        USART_INIT(USART_3, 115200);
        USART_INIT(USART_0, 9600);
        USART_INIT(USART_2, 9600);
        for (int u = 0; u < 4; u++) line_out(u);
    }
};

// The direction pin is high for every byte of the frame and low once the send returns,
// which is only after the last stop bit.
TEST_F(UartSend, FrameSentWithDirectionPinHighUntilLastStopBit) {
    struct Case {
        uint8_t port;
        int uart;
        int dir_pin; // on GPIOA, -1 none
    } cases[] = {{PORT_POLL, USART_0, 10}, {PORT_ACTIVE, USART_2, 11}, {PORT_BUS, USART_3, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << int(c.port));
        Bytes frame = pattern(30, uint8_t(c.port));
        uint64_t t0 = hb_now_ns();
        MCU485_SendString(c.port, frame.data(), uint16_t(frame.size()));
        uint64_t t1 = hb_now_ns();
        std::vector<hb_sent_byte> out = line_out(c.uart);
        ASSERT_EQ(values(out), frame);
        for (const hb_sent_byte &b : out) EXPECT_EQ(b.dir_high, c.dir_pin >= 0 ? 1 : 0);
        if (c.dir_pin >= 0) {
            EXPECT_EQ(hb_gpio_output(0, c.dir_pin), 0);
        }
        // Back to back on the line, and the call returns within a poll step of the end.
        uint32_t baud = hb_uart_baud(c.uart);
        uint64_t frame_ns = frame.size() * 10 * 1000000000ull / baud;
        EXPECT_LE(out.back().t_ns - t0, frame_ns + 200 * US);
        EXPECT_GE(t1, out.back().t_ns);
        EXPECT_LE(t1 - out.back().t_ns, 150 * US);
    }
}

TEST_F(UartSend, PortsWithoutUartSendNothing) {
    Bytes frame = pattern(10, 1);
    for (uint8_t port : {uint8_t(0), uint8_t(4), uint8_t(0xFF)}) {
        MCU485_SendString(port, frame.data(), uint16_t(frame.size()));
        for (int u = 0; u < 4; u++) EXPECT_TRUE(line_out(u).empty()) << "port " << int(port) << " UART" << u;
    }
}

// 480 bytes at 9600 baud keep the main loop in the send for half a second, close to the
// watchdog's period: the send must feed it while it fills the FIFO.
TEST_F(UartSend, WatchdogFedThroughoutLongSlowSend) {
    WDT_Init();
    Bytes frame = pattern(480, 9);
    uint64_t t0 = hb_now_ns();
    MCU485_SendString(PORT_POLL, frame.data(), uint16_t(frame.size()));
    EXPECT_GT(hb_now_ns() - t0, 490 * MS);
    EXPECT_EQ(values(line_out(USART_0)), frame);
    EXPECT_LT(hb_wdt_longest_gap_ns(), 20 * MS);
}

TEST_F(UartSend, SramBlockSentThroughHeapBufferOrNotAtAll) {
    Bytes frame = pattern(40, 0x55);
    std::memcpy(hb_sram() + SRAM_UART2_SendBuffer_Start_Addr + 3, frame.data(), frame.size());
    uint32_t heap_before = Heap_Free_Bytes();
    MCU485_SendSRAMData(PORT_ACTIVE, SRAM_UART2_SendBuffer_Start_Addr + 3, uint16_t(frame.size()));
    EXPECT_EQ(values(line_out(USART_2)), frame);
    EXPECT_EQ(Heap_Free_Bytes(), heap_before);

    // No heap memory: nothing is sent.
    std::vector<void *> held;
    while (void *p = Heap_Malloc(16)) held.push_back(p);
    MCU485_SendSRAMData(PORT_ACTIVE, SRAM_UART2_SendBuffer_Start_Addr + 3, uint16_t(frame.size()));
    EXPECT_TRUE(line_out(USART_2).empty());
    for (void *p : held) Heap_Free(p);
}

TEST_F(UartSend, PassThroughFramesQueuedInTheirPortsTransmitRing) {
    struct Case {
        uint8_t id;
        uint32_t slot;
    } cases[] = {
        {1, SRAM_UART0_SendBuffer_Start_Addr},        // id 1 names the POLL port's ring too
        {0, SRAM_UART0_SendBuffer_Start_Addr + 1024},
        {2, SRAM_UART2_SendBuffer_Start_Addr},
        {3, SRAM_UART3_SendBuffer_Start_Addr},
    };
    for (const Case &c : cases) {
        Bytes data = pattern(17, c.id);
        Write_Uart_SendBuff(c.id, uint8_t(4 + c.id), data.data(), uint16_t(data.size()));
        const uint8_t *s = hb_sram() + c.slot;
        EXPECT_EQ(s[0] | (s[1] << 8), 17) << "id " << int(c.id);
        EXPECT_EQ(s[2], 4 + c.id) << "id " << int(c.id);
        EXPECT_EQ(Bytes(s + 3, s + 3 + 17), data) << "id " << int(c.id);
    }
    EXPECT_EQ(uint32_t(g_Uart[USART_0].TX_Buffer_WriteAddr), SRAM_UART0_SendBuffer_Start_Addr + 2048);
    EXPECT_EQ(uint32_t(g_Uart[USART_1].TX_Buffer_WriteAddr), SRAM_UART1_SendBuffer_Start_Addr);

    // Any other id queues nothing.
    std::vector<uint8_t> before(hb_sram() + 0x010000, hb_sram() + 0x018000);
    Bytes data = pattern(5, 0);
    Write_Uart_SendBuff(4, 1, data.data(), 5);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), hb_sram() + 0x010000));
}

TEST_F(UartSend, FullTransmitRingDropsAndCountsPassThroughFrames) {
    const uint32_t start = SRAM_UART3_SendBuffer_Start_Addr;
    std::memset(hb_sram() + start + 3 * 1024, 0xEE, 1024);
    for (int i = 0; i < 5; i++) {
        Bytes data = pattern(20, uint8_t(i));
        Write_Uart_SendBuff(3, 2, data.data(), uint16_t(data.size()));
    }
    EXPECT_EQ(UART_TX_Dropped(USART_3), 2u);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(hb_sram()[start + 3 * 1024 + i], 0xEE);

    // The pass-through task takes the oldest frame; there is room for one more.
    uint32_t slot;
    uint16_t len;
    uint8_t timeout;
    ASSERT_TRUE(UART_TX_Frame_Peek(USART_3, &slot, &len, &timeout));
    EXPECT_EQ(slot, start);
    EXPECT_EQ(Bytes(hb_sram() + slot + 3, hb_sram() + slot + 3 + len), pattern(20, 0));
    UART_TX_Frame_Consume(USART_3);
    Bytes data = pattern(20, 9);
    Write_Uart_SendBuff(3, 2, data.data(), uint16_t(data.size()));
    EXPECT_EQ(UART_TX_Dropped(USART_3), 2u);
    EXPECT_EQ(Bytes(hb_sram() + start + 3 * 1024 + 3, hb_sram() + start + 3 * 1024 + 23), data);

    // A damaged pointer empties the ring instead of writing elsewhere.
    g_Uart[USART_3].TX_Buffer_WriteAddr = 0x030000;
    Write_Uart_SendBuff(3, 2, data.data(), uint16_t(data.size()));
    EXPECT_EQ(uint32_t(g_Uart[USART_3].TX_Buffer_WriteAddr), start + 1024);
    EXPECT_EQ(uint32_t(g_Uart[USART_3].TX_Buffer_ReadAddr), start);
}

} // namespace
