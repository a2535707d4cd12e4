// The host board's UARTs seen through their registers: byte timing on both sides of a line,
// the receive time-out, the direction pin of each sent byte, rate mismatch and overrun.
#include <gtest/gtest.h>

#include <vector>

#include "board_fixture.h"
#include "chip.h"

namespace {

uint64_t byte_time(uint32_t baud) { return (10000000000ull + baud / 2) / baud; }
uint64_t line_time(size_t n, uint32_t baud) { return (n * 10000000000ull + baud / 2) / baud; }

void (*const kBaudCfg[4])(uint32_t) = {UART0_BaudRateCfg, UART1_BaudRateCfg, UART2_BaudRateCfg, UART3_BaudRateCfg};

// The set-up the firmware's drivers make: FIFOs on and cleared, 8N1, transmitter on.
void uart_setup(int n, uint32_t baud) {
    R8_UART_IER(n) = RB_IER_RESET;
    kBaudCfg[n](baud);
    R8_UART_FCR(n) = 0x87;
    R8_UART_LCR(n) = 3;
    R8_UART_IER(n) = RB_IER_TXD_EN;
    R8_UART_DIV(n) = 1;
}

// What UART0's receive interrupt saw: the identification code and the time of each call.
struct IrqSeen {
    uint8_t code;
    uint64_t t;
    uint8_t rfc;
};
std::vector<IrqSeen> g_seen;
std::vector<uint8_t> g_read;

class HostUart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        g_seen.clear();
        g_read.clear();
    }
};

} // namespace

// A receive handler in the firmware's manner: everything in the FIFO is taken on a
// receive-ready or time-out code, the line status is read on a line-status code.
extern "C" void UART0_IRQHandler(void) {
    const uint64_t t = hb_now_ns();
    uint8_t code = R8_UART0_IIR & RB_IIR_INT_MASK;
    g_seen.push_back({code, t, R8_UART0_RFC});
    if (code == UART_II_RECV_RDY || code == UART_II_RECV_TOUT) {
        while (R8_UART0_RFC) g_read.push_back(R8_UART0_RBR);
    } else if (code == UART_II_LINE_STAT) {
        (void)R8_UART0_LSR;
    }
}

TEST_F(HostUart, BytesThreeMsApartKeepArrivingBeforeTheReceiveTimeOut) {
    uart_setup(0, 9600);
    UART0_ByteTrigCfg(UART_7BYTE_TRIG);
    UART0_INTCfg(ENABLE, RB_IER_RECV_RDY | RB_IER_LINE_STAT);
    NVIC_EnableIRQ(UART0_IRQn);
    const uint64_t t0 = hb_now_ns() + MS;
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    for (int i = 0; i < 5; ++i) hb_line_write(0, t0 + uint64_t(i) * 3 * MS, &data[i], 1, 9600);
    const uint64_t last_arrival = t0 + 4 * 3 * MS + byte_time(9600);
    hb_run_until(last_arrival + 4 * byte_time(9600) - US);
    EXPECT_TRUE(g_seen.empty()) << "a gap of 3 ms is shorter than four characters at 9600 baud";
    EXPECT_EQ(R8_UART0_RFC, 5);
    hb_spend(2 * US);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].code, UART_II_RECV_TOUT);
    EXPECT_EQ(g_seen[0].t, last_arrival + 4 * byte_time(9600));
    EXPECT_EQ(g_read, std::vector<uint8_t>(data, data + 5));

    // Seven bytes back to back reach the trigger at the stop bit of the seventh.
    const uint8_t burst[7] = {9, 8, 7, 6, 5, 4, 3};
    const uint64_t t1 = hb_now_ns() + MS;
    hb_line_write(0, t1, burst, 7, 9600);
    hb_run_until(t1 + line_time(7, 9600) + 10 * US);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].code, UART_II_RECV_RDY);
    EXPECT_EQ(g_seen[1].rfc, 7);
    EXPECT_EQ(g_seen[1].t, t1 + line_time(7, 9600));
}

TEST_F(HostUart, SendTakesTenBitTimesPerByteWithDirectionPinOfItsPort) {
    struct Case {
        int uart;
        int dir_pin; // on port A, -1 none
        uint32_t baud;
    } cases[] = {{0, 10, 9600}, {2, 11, 9600}, {3, -1, 115200}, {1, -1, 512000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "UART" << c.uart << " at " << c.baud);
        uart_setup(c.uart, c.baud);
        if (c.dir_pin >= 0) {
            GPIOA_ModeCfg(1u << c.dir_pin, GPIO_ModeOut_PP_20mA);
            GPIOA_SetBits(1u << c.dir_pin);
        }
        const uint8_t frame[3] = {0xA5, 0x01, 0x5A};
        const uint64_t start = hb_now_ns();
        for (uint8_t b : frame) R8_UART_THR(c.uart) = b;
        int polls = 0;
        while (!(R8_UART_LSR(c.uart) & RB_LSR_TX_ALL_EMP) && polls++ < 100000) mDelayuS(10);
        if (c.dir_pin >= 0) GPIOA_ResetBits(1u << c.dir_pin);
        std::vector<hb_sent_byte> out = line_out(c.uart);
        ASSERT_EQ(out.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].value, frame[i]);
            EXPECT_EQ(out[i].baud, c.baud);
            EXPECT_EQ(out[i].dir_high, c.dir_pin >= 0 ? 1 : 0);
            // The first byte starts at its THR write; each takes 10 bit times, back to back.
            uint64_t expect = start + uint64_t(i + 1) * byte_time(c.baud);
            EXPECT_LE(out[i].t_ns - expect, 1 * US) << "byte " << i;
        }
        EXPECT_GE(hb_now_ns() - start, 3 * byte_time(c.baud));
    }
}

TEST_F(HostUart, DirectionPinDroppedEarlyMarksTheByteAndFullFifoDropsWrites) {
    uart_setup(0, 9600);
    GPIOA_ModeCfg(GPIO_Pin_10, GPIO_ModeOut_PP_20mA);
    GPIOA_SetBits(GPIO_Pin_10);
    // One byte goes into the shift register at once, eight wait; the tenth write is lost.
    for (int i = 0; i < 10; ++i) R8_UART0_THR = uint8_t(i);
    EXPECT_EQ(R8_UART0_TFC, 8);
    EXPECT_FALSE(R8_UART0_LSR & RB_LSR_TX_FIFO_EMP);
    hb_spend(8 * byte_time(9600) + byte_time(9600) / 2); // half way through the ninth byte
    GPIOA_ResetBits(GPIO_Pin_10);
    EXPECT_TRUE(R8_UART0_LSR & RB_LSR_TX_FIFO_EMP);
    EXPECT_FALSE(R8_UART0_LSR & RB_LSR_TX_ALL_EMP) << "the shift register still holds a byte";
    hb_spend(byte_time(9600));
    EXPECT_TRUE(R8_UART0_LSR & RB_LSR_TX_ALL_EMP);
    std::vector<hb_sent_byte> out = line_out(0);
    ASSERT_EQ(out.size(), 9u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i].dir_high, 1) << "byte " << i;
    EXPECT_EQ(out[8].dir_high, 0);
    EXPECT_EQ(out[8].value, 8);
}

TEST_F(HostUart, RateMismatchBeyondThreePercentGivesGarbageWithFrameErrors) {
    struct Case {
        uint32_t line_baud;
        bool garbled;
    } cases[] = {{9600, false}, {9850, false}, {9350, false}, {9950, true}, {4800, true}, {115200, true}};
    std::vector<uint8_t> first_garbage;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "line at " << c.line_baud);
        uart_setup(0, 9600);
        const uint8_t data[4] = {0x55, 0x00, 0xFF, 0x31};
        hb_line_write(0, hb_now_ns(), data, 4, c.line_baud);
        hb_spend(4 * byte_time(c.line_baud) + 10 * US);
        uint8_t lsr = R8_UART0_LSR;
        EXPECT_EQ((lsr & RB_LSR_FRAME_ERR) != 0, c.garbled);
        EXPECT_EQ((lsr & RB_LSR_ERR_RX_FIFO) != 0, c.garbled);
        EXPECT_FALSE(R8_UART0_LSR & RB_LSR_FRAME_ERR) << "reading the line status clears the error";
        ASSERT_EQ(R8_UART0_RFC, 4);
        std::vector<uint8_t> got;
        for (int i = 0; i < 4; ++i) got.push_back(R8_UART0_RBR);
        if (!c.garbled) EXPECT_EQ(got, std::vector<uint8_t>(data, data + 4));
        else EXPECT_NE(got, std::vector<uint8_t>(data, data + 4));
        if (c.line_baud == 4800) first_garbage = got;
    }
    // The same bytes at the same wrong rate give the same garbage.
    uart_setup(0, 9600);
    const uint8_t data[4] = {0x55, 0x00, 0xFF, 0x31};
    hb_line_write(0, hb_now_ns(), data, 4, 4800);
    hb_spend(4 * byte_time(4800) + 10 * US);
    std::vector<uint8_t> again;
    for (int i = 0; i < 4; ++i) again.push_back(R8_UART0_RBR);
    EXPECT_EQ(again, first_garbage);
}

TEST_F(HostUart, UnreadFifoOverrunsAndLosesTheNewBytes) {
    uart_setup(3, 115200);
    uint8_t data[12];
    for (int i = 0; i < 12; ++i) data[i] = uint8_t(0x40 + i);
    hb_line_write(3, hb_now_ns(), data, 12, 115200);
    hb_spend(12 * byte_time(115200) + 10 * US);
    EXPECT_EQ(R8_UART3_RFC, UART_FIFO_SIZE);
    EXPECT_EQ(hb_uart_overruns(3), 4u);
    uint8_t lsr = R8_UART3_LSR;
    EXPECT_TRUE(lsr & RB_LSR_OVER_ERR);
    EXPECT_TRUE(lsr & RB_LSR_DATA_RDY);
    EXPECT_FALSE(R8_UART3_LSR & RB_LSR_OVER_ERR);
    for (int i = 0; i < UART_FIFO_SIZE; ++i) EXPECT_EQ(R8_UART3_RBR, data[i]) << "the first eight are kept";
    EXPECT_FALSE(R8_UART3_LSR & RB_LSR_DATA_RDY);
}

TEST_F(HostUart, ReceiverDropsBytesUntilSetUpAndAfterReset) {
    const uint8_t data[3] = {1, 2, 3};
    hb_line_write(2, hb_now_ns(), data, 3, 9600);
    hb_spend(5 * byte_time(9600));
    uart_setup(2, 9600);
    EXPECT_EQ(R8_UART2_RFC, 0) << "no set-up yet: the bytes were lost";

    hb_line_write(2, hb_now_ns(), data, 3, 9600);
    hb_spend(5 * byte_time(9600));
    EXPECT_EQ(R8_UART2_RFC, 3);
    UART2_Reset();
    EXPECT_EQ(R8_UART2_RFC, 0);
    EXPECT_EQ(hb_uart_baud(2), 0u);
    hb_line_write(2, hb_now_ns(), data, 3, 9600);
    hb_spend(5 * byte_time(9600));
    EXPECT_EQ(R8_UART2_RFC, 0) << "held in reset until configured again";

    // A rate change leaves the FIFO alone; only an explicit clear empties it.
    uart_setup(2, 9600);
    hb_line_write(2, hb_now_ns(), data, 3, 9600);
    hb_spend(5 * byte_time(9600));
    UART2_BaudRateCfg(115200);
    EXPECT_EQ(R8_UART2_RFC, 3);
    UART2_CLR_RXFIFO();
    EXPECT_EQ(R8_UART2_RFC, 0);
    EXPECT_EQ(hb_uart_baud(2), 115200u);
}
