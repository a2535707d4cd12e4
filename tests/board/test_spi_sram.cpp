// The SPI SRAM driver on the host board: range refusals, word byte order, and reads that
// end early on a dead bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board_fixture.h"

namespace {

class SpiSram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        systick_start(); // the time base the byte time-out counts on, before the driver starts
        SPI_SRAM_Init();
        s = hb_sram();
    }
    uint8_t *s = nullptr;
};

TEST_F(SpiSram, AddressesPastTheLastByteAreRefused) {
    s[0] = 0xAB;
    s[0x7FFFFF] = 0xCD;
    EXPECT_EQ(SRAM_Read_Byte(0x800000), 0);
    EXPECT_EQ(SRAM_Read_Byte(0x7FFFFF), 0xCD);
    SRAM_Write_Byte(0x55, 0x800000);
    EXPECT_EQ(s[0], 0xAB) << "no wrap to address 0";

    using Rd = void (*)(uint8_t *, uint16_t, uint32_t);
    using Wr = void (*)(const uint8_t *, uint16_t, uint32_t);
    struct Case {
        const char *what;
        Rd rd;
        Wr wr;
    };
    for (Case c : {Case{"byte by byte", SRAM_Read_Buff, SRAM_Write_Buff}, Case{"DMA", SRAM_DMA_Read_Buff, SRAM_DMA_Write_Buff}}) {
        SCOPED_TRACE(c.what);
        std::memset(s + 0x7FFFF0, 0x11, 15);
        std::vector<uint8_t> buf(16, 0x77);
        c.wr(buf.data(), 16, 0x7FFFF0); // address + length passes the last address
        c.rd(buf.data(), 16, 0x7FFFF0);
        EXPECT_EQ(s[0x7FFFF0], 0x11);
        EXPECT_EQ(buf, std::vector<uint8_t>(16, 0x77));
        c.wr(buf.data(), 15, 0x7FFFF0); // ends exactly at the last address
        EXPECT_EQ(s[0x7FFFFE], 0x77);
        EXPECT_EQ(s[0x7FFFFF], 0xCD);
        std::vector<uint8_t> back(15, 0);
        c.rd(back.data(), 15, 0x7FFFF0);
        EXPECT_EQ(back, std::vector<uint8_t>(15, 0x77));
        c.wr(buf.data(), 1, 0xFFFFFFFFu); // no wrap of address + length
        EXPECT_EQ(s[0], 0xAB);
    }
}

TEST_F(SpiSram, WordsAreStoredLowByteFirst) {
    SRAM_Write_DW(0x11223344u, 0x1000);
    EXPECT_EQ(SRAM_Read_Byte(0x1000), 0x44);
    EXPECT_EQ(std::vector<uint8_t>(s + 0x1000, s + 0x1004), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(SRAM_Read_DW(0x1000), 0x11223344u);
    EXPECT_EQ(SRAM_Read_Word(0x1001), 0x2233);
    SRAM_Write_Word(0xBEEF, 0x2000);
    EXPECT_EQ(s[0x2000], 0xEF);
    EXPECT_EQ(s[0x2001], 0xBE);
    EXPECT_EQ(SRAM_Read_Word(0x2000), 0xBEEF);
    // The word's high byte lies past the part: it reads as 0.
    s[0x7FFFFF] = 0x99;
    EXPECT_EQ(SRAM_Read_Word(0x7FFFFF), 0x0099);
}

TEST_F(SpiSram, BuffersRoundTripThroughBothPaths) {
    std::vector<uint8_t> d(1000);
    for (size_t i = 0; i < d.size(); i++) d[i] = uint8_t(i * 13 + 1);
    uint64_t accesses = hb_spi_sram_access_count();
    SRAM_Write_Buff(d.data(), 1000, 0x400000);
    EXPECT_EQ(std::memcmp(s + 0x400000, d.data(), 1000), 0);
    std::vector<uint8_t> back(1000, 0);
    SRAM_DMA_Read_Buff(back.data(), 1000, 0x400000);
    EXPECT_EQ(back, d);
    SRAM_DMA_Write_Buff(d.data() + 1, 999, 0x500000);
    std::fill(back.begin(), back.end(), 0);
    SRAM_Read_Buff(back.data(), 999, 0x500000);
    EXPECT_EQ(std::memcmp(back.data(), d.data() + 1, 999), 0);
    EXPECT_EQ(hb_spi_sram_access_count() - accesses, 4u); // one access each, whatever its length
}

uint64_t g_event_ran_ns;
void note_event(void *) { g_event_ran_ns = hb_now_ns(); }

// A byte is its buffer write, the polls of the flags until the exchange is done, and the
// buffer read. Something that falls due while the driver waits (here a scheduled call; the
// same holds for an interrupt) comes at the first poll at or after its time, wherever it
// falls in the wait, and the byte takes its time all the same.
TEST_F(SpiSram, SomethingDueDuringAByteWaitComesAtTheNextPollAndTheByteKeepsItsTime) {
    s[0x4000] = 0x5A;
    // Every trial starts at the same phase of SysTick, just after its interrupt.
    uint64_t base = (hb_now_ns() / 100000 + 1) * 100000 + 20000;
    auto byte_time = [&](int64_t event_at) {
        hb_run_until(base);
        base += 100000;
        uint64_t t0 = hb_now_ns();
        g_event_ran_ns = 0;
        if (event_at >= 0) hb_schedule(t0 + uint64_t(event_at), note_event, nullptr);
        uint8_t v = 0;
        EXPECT_EQ(SPI_Bus_Exchange(0xFF, &v), 1);
        return hb_now_ns() - t0;
    };
    const uint64_t alone = byte_time(-1);
    EXPECT_EQ(alone, 1100u) << "write, nine polls, read: 100 ns each";
    for (int64_t at = 0; at <= 1100; at += 50) {
        SCOPED_TRACE(at);
        EXPECT_EQ(byte_time(at), alone);
        const uint64_t t0 = hb_now_ns() - alone;
        EXPECT_GE(g_event_ran_ns, t0 + uint64_t(at));
        EXPECT_LT(g_event_ran_ns, t0 + uint64_t(at) + 100);
    }
}

void stall_bus(void *) { hb_spi_stall(1); }

TEST_F(SpiSram, ByteThatNeverArrivesEndsTheReadAndKeepsTheRestOfTheBuffer) {
    for (uint32_t i = 0; i < 200; i++) s[0x3000 + i] = uint8_t(i);
    std::vector<uint8_t> buf(200, 0xEE);
    hb_schedule(hb_now_ns() + 50000, stall_bus, nullptr); // the bus dies mid-transfer
    uint32_t t0 = SysTick_100us;
    SRAM_Read_Buff(buf.data(), 200, 0x3000);
    uint32_t waited = SysTick_100us - t0;
    EXPECT_GE(waited, 100u);
    EXPECT_LT(waited, 200u) << "one byte time-out, not one per byte";
    size_t got = 0;
    while (got < buf.size() && buf[got] == uint8_t(got)) got++;
    EXPECT_GT(got, 0u);
    EXPECT_LT(got, buf.size());
    for (size_t i = got; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xEE) << i;

    EXPECT_EQ(SRAM_Read_Byte(0x3001), 0);
    SRAM_Write_Byte(0x42, 0x3001);
    hb_spi_stall(0);
    EXPECT_EQ(SRAM_Read_Byte(0x3001), 1);
}

} // namespace
