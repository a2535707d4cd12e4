// The SPI memories of the host board, driven through the chip library and PA12 only, as
// a firmware would: NOR flash semantics, busy behaviour, power cuts and the counters.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "board_fixture.h"
#include "chip.h"

[[noreturn]] void hb_power_lost(void); // the board's power cut, as a device under test would see it

namespace {

// One pin picks between the two memories: low addresses the flash, high the SRAM, so between flash
// accesses the SRAM is the selected part.
constexpr uint32_t CS = GPIO_Pin_12;

class SpiMemories : public ::testing::Test {
protected:
    // Two tests call this again inside their loops, so that each case starts from a fresh board
    // with its counters at zero.
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        hb_set_reset_hook(catch_reset);
        reset_kind = -1;
        // The level is set before the pin becomes an output; in the other order the pin could
        // first drive low and select the flash.
        GPIOA_SetBits(CS);
        GPIOA_ModeCfg(CS, GPIO_ModeOut_PP_20mA);
        SPI0_MasterDefInit();
        SPI0_DataMode(Mode0_HighBitINFront);
    }
    // A reset jump is valid only while the function that called setjmp is still running, so the
    // hook must not outlive its test.
    void TearDown() override { hb_set_reset_hook(nullptr); }

    // One flash access: PA12 low for its length.
    static std::vector<uint8_t> flash(std::initializer_list<uint8_t> out, size_t read_len = 0) {
        // Holds only the bytes clocked in after the command; whatever the part returns while the
        // command goes out is dropped.
        std::vector<uint8_t> in(read_len);
        GPIOA_ResetBits(CS);
        for (uint8_t b : out) SPI0_MasterSendByte(b);
        if (read_len) SPI0_MasterRecv(in.data(), uint16_t(read_len));
        GPIOA_SetBits(CS);
        return in;
    }
    // Sends the command, a 24-bit address with its high byte first, and optional data in one low
    // period of the pin. Address bits above 23 are dropped, and lengths are cut to 16 bits.
    static void flash_addr_cmd(uint8_t cmd, uint32_t addr, const uint8_t *data = nullptr, size_t len = 0) {
        GPIOA_ResetBits(CS);
        SPI0_MasterSendByte(cmd);
        SPI0_MasterSendByte(uint8_t(addr >> 16));
        SPI0_MasterSendByte(uint8_t(addr >> 8));
        SPI0_MasterSendByte(uint8_t(addr));
        if (len) SPI0_MasterTrans(data, uint16_t(len));
        GPIOA_SetBits(CS);
    }
    // Bit 0 of the result is the busy flag and bit 1 the write latch.
    static uint8_t status() { return flash({0x05}, 1)[0]; }
    static void write_enable() { flash({0x06}); }
    // Neither sets the latch nor waits: callers need write_enable before it and wait_idle after
    // it.
    static void program(uint32_t addr, const std::vector<uint8_t> &d) { flash_addr_cmd(0x02, addr, d.data(), d.size()); }
    // The pin has to stay low from the address to the last data byte, so flash_addr_cmd, which
    // raises it at its end, cannot be used here.
    static std::vector<uint8_t> read(uint32_t addr, size_t len) {
        std::vector<uint8_t> in(len);
        GPIOA_ResetBits(CS);
        for (uint8_t b : {uint8_t(0x03), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)}) SPI0_MasterSendByte(b);
        SPI0_MasterRecv(in.data(), uint16_t(len));
        GPIOA_SetBits(CS);
        return in;
    }
    // Polls in steps of 0.1 ms of board time and has no limit of its own.
    static void wait_idle() {
        while (status() & 0x01) hb_spend(100000);
    }
};

TEST_F(SpiMemories, ProgramOnlyClearsBitsAndWrapsInsideItsPage) {
    // Points straight at the memory's contents, so the checks do not depend on the bus commands
    // under test.
    uint8_t *f = hb_flash();
    write_enable();
    program(0x1F8, std::vector<uint8_t>(16, 0x0F)); // 8 bytes to the page end, 8 wrap to its start
    wait_idle();
    for (uint32_t a = 0x1F8; a < 0x200; a++) EXPECT_EQ(f[a], 0x0F) << a;
    for (uint32_t a = 0x100; a < 0x108; a++) EXPECT_EQ(f[a], 0x0F) << a;
    EXPECT_EQ(f[0x108], 0xFF);
    EXPECT_EQ(f[0x200], 0xFF); // the next page is never reached

    write_enable();
    // Programming ANDs into what is there: 0x0F & 0xF3 = 0x03.
    program(0x1F8, {0xF3});
    wait_idle();
    EXPECT_EQ(f[0x1F8], 0x03); // old & new
    EXPECT_EQ(read(0x1F8, 2), (std::vector<uint8_t>{0x03, 0x0F}));
    // The program that wrapped counts as one operation, not two.
    EXPECT_EQ(hb_flash_op_count(), 2u);
    EXPECT_EQ(hb_flash_sector_counts(0).programs, 2u);
    EXPECT_EQ(hb_flash_sector_counts(0).erases, 0u);
}

TEST_F(SpiMemories, EachEraseSizeErasesItsAlignedRangeOnly) {
    struct Case {
        uint8_t cmd;
        uint32_t unit;
    };
    for (Case c : {Case{0x81, 256}, Case{0x20, 4096}, Case{0xD8, 0x10000}}) {
        SCOPED_TRACE(c.cmd);
        SetUp();
        uint8_t *f = hb_flash();
        // Starting from all zeros makes each erased byte visible as 0xFF.
        std::memset(f, 0x00, hb_flash_size());
        uint32_t base = 0x30000;
        write_enable();
        // For the 4096-byte unit this is 0x30803, which must erase 0x30000 to 0x30FFF.
        flash_addr_cmd(c.cmd, base + c.unit / 2 + 3); // any address inside the unit
        wait_idle();
        EXPECT_EQ(f[base - 1], 0x00);
        // Stops at the first wrong byte, as the largest unit could otherwise report 65536
        // failures.
        for (uint32_t a = base; a < base + c.unit; a++) ASSERT_EQ(f[a], 0xFF) << a;
        EXPECT_EQ(f[base + c.unit], 0x00);
        EXPECT_EQ(hb_flash_op_count(), 1u);
        // An erase counts once in each sector it touches; first equals last when the unit fits in
        // one sector.
        uint32_t first = base / HB_FLASH_SECTOR, last = (base + c.unit - 1) / HB_FLASH_SECTOR;
        for (uint32_t s = first; s <= last; s++) EXPECT_EQ(hb_flash_sector_counts(s).erases, 1u);
        EXPECT_EQ(hb_flash_sector_counts(last + 1).erases, 0u);
        EXPECT_EQ(hb_flash_sector_counts(first - 1).erases, 0u);
    }
}

TEST_F(SpiMemories, WriteLatchIsNeededForEachProgramOrErase) {
    uint8_t *f = hb_flash();
    std::memset(f, 0x00, 0x2000);
    // Writing 0x00 over 0x00 leaves no trace in the memory, so it is the operation count below
    // that shows this program was ignored.
    program(0x1000, {0x00});
    flash_addr_cmd(0x20, 0x1000);
    flash_addr_cmd(0x81, 0x0);
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(hb_flash_op_count(), 0u);

    EXPECT_EQ(status() & 0x02, 0);
    write_enable();
    EXPECT_EQ(status() & 0x02, 0x02);
    flash_addr_cmd(0x20, 0x1000);
    EXPECT_EQ(status() & 0x02, 0) << "the latch clears when the erase starts";
    wait_idle();
    flash_addr_cmd(0x81, 0x0); // no latch any more: nothing happens
    wait_idle();
    EXPECT_EQ(f[0x1000], 0xFF);
    EXPECT_EQ(f[0x0], 0x00);
    EXPECT_EQ(hb_flash_op_count(), 1u);

    write_enable();
    flash({0x04}); // write disable
    flash_addr_cmd(0x81, 0x0);
    EXPECT_EQ(f[0x0], 0x00);
}

TEST_F(SpiMemories, BusyPartAnswersOnlyStatusUntilItsTimeHasPassed) {
    // The last value is the time of the 0xD8 erase in microseconds: 1500000 gives the 1.5 s
    // checked below.
    hb_flash_timing t = {700, 10000, 45000, 1500000};
    hb_flash_set_timing(&t);
    uint8_t *f = hb_flash();
    std::memset(f + 0x20000, 0x00, 0x10000);
    // Lies outside the block being erased, so a program wrongly accepted while busy would change
    // it to 0x00.
    f[0x40000] = 0x12;
    write_enable();
    flash_addr_cmd(0xD8, 0x20000);
    // Taken once the pin is high again, which is when the erase begins.
    uint64_t started = hb_now_ns();
    EXPECT_EQ(status() & 0x01, 0x01);

    write_enable();                                 // ignored
    EXPECT_EQ(read(0x40000, 1)[0], 0xFF);           // a read gets no data
    program(0x40000, {0x00});                        // ignored
    EXPECT_EQ(status(), 0x01) << "busy, and the latch stayed clear";

    // 10 ms before the end the part must still be busy.
    hb_run_until(started + 1490000000ull);
    EXPECT_EQ(status() & 0x01, 0x01);
    hb_run_until(started + 1500000000ull);
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read(0x40000, 1)[0], 0x12);
    EXPECT_EQ(hb_flash_op_count(), 1u);
}

TEST_F(SpiMemories, PowerCutFallsOnTheNthOperationAndCanLeaveItHalfDone) {
    struct Case {
        bool erase;
        int half_done;
    };
    for (Case c : {Case{false, 0}, Case{false, 1}, Case{true, 0}, Case{true, 1}}) {
        SCOPED_TRACE(testing::Message() << "erase " << c.erase << " half " << c.half_done);
        SetUp();
        uint8_t *f = hb_flash();
        std::memset(f + 0x3000, 0x00, 0x1000); // the erase target; the program target stays erased
        // Counts from here: the program at 0x0 is operation 1, and the cut falls on the next
        // program or erase.
        hb_power_cut_at(2, c.half_done);
        write_enable();
        program(0x0, {0x11}); // op 1 completes
        wait_idle();
        static const uint8_t zeros[256] = {}; // no object with a destructor lives across the jump
        // Returns 0 at first; the power cut comes back here with another value and skips the
        // block. The raw command helper is used inside because program() would need a vector alive
        // across the jump.
        if (setjmp(reset_jump) == 0) {
            write_enable();
            if (c.erase)
                flash_addr_cmd(0x20, 0x3000);
            else
                flash_addr_cmd(0x02, 0x100, zeros, sizeof zeros);
            ADD_FAILURE() << "the power stayed on";
        }
        EXPECT_EQ(reset_kind, HB_RESET_POWER_CUT);
        EXPECT_EQ(f[0x0], 0x11);
        uint32_t start = c.erase ? 0x3000 : 0x100, len = c.erase ? 0x1000 : 0x100;
        uint8_t done = c.erase ? 0xFF : 0x00, untouched = c.erase ? 0x00 : 0xFF;
        // A half-done operation changes the first half only: 0x80 bytes of the page or 0x800 of
        // the sector.
        uint32_t changed = c.half_done ? len / 2 : 0;
        for (uint32_t i = 0; i < len; i++) ASSERT_EQ(f[start + i], i < changed ? done : untouched) << i;
    }
}

TEST_F(SpiMemories, SramReadsAndWritesWithAddressWrapAtEightMegabytes) {
    uint8_t *s = hb_sram();
    GPIOA_SetBits(CS); // high selects the SRAM
    // The pin was already high, so a low pulse is needed to begin a new SRAM access.
    GPIOA_ResetBits(CS);
    GPIOA_SetBits(CS);
    const uint8_t w[] = {0x02, 0x7F, 0xFF, 0xFE, 1, 2, 3, 4};
    SPI0_MasterTrans(w, sizeof w);
    GPIOA_ResetBits(CS);
    EXPECT_EQ(s[0x7FFFFE], 1);
    EXPECT_EQ(s[0x7FFFFF], 2);
    EXPECT_EQ(s[0], 3);
    EXPECT_EQ(s[1], 4);

    GPIOA_SetBits(CS);
    const uint8_t r[] = {0x03, 0x7F, 0xFF, 0xFF};
    // Starts on the last byte, so the second byte read comes from address 0.
    SPI0_MasterTrans(r, sizeof r);
    uint8_t in[2] = {};
    SPI0_MasterDMARecv(in, 2);
    GPIOA_ResetBits(CS);
    EXPECT_EQ(in[0], 2);
    EXPECT_EQ(in[1], 3);
}

// A run can be repeated exactly: the same key gives the same SRAM contents at the first
// power-on and at each power-on after it, while each power-on of a run differs from the
// one before.
TEST_F(SpiMemories, SramContentsOfEachPowerOnFollowTheKey) {
    // Samples 64 bytes at each end of the SRAM, 128 in all.
    auto sram = [] {
        std::vector<uint8_t> v(hb_sram(), hb_sram() + 64);
        v.insert(v.end(), hb_sram() + HB_SRAM_SIZE - 64, hb_sram() + HB_SRAM_SIZE);
        return v;
    };
    // The contents after the first power-on of a run and after two power cuts.
    auto run = [&](uint64_t key) {
        hb_config cfg;
        hb_config_defaults(&cfg);
        cfg.sram_key = key;
        EXPECT_EQ(hb_init(&cfg), 0);
        hb_set_reset_hook(catch_reset);
        std::vector<std::vector<uint8_t>> seen{sram()};
        for (int cut = 0; cut < 2; ++cut) {
            // hb_power_lost never returns; the reset hook brings control back to setjmp. Neither
            // seen nor cut changes in between, so both keep their values.
            if (setjmp(reset_jump) == 0) hb_power_lost();
            seen.push_back(sram());
        }
        return seen;
    };
    auto a = run(7), b = run(7), c = run(8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a[0], c[0]);
    EXPECT_NE(a[0], a[1]);
    EXPECT_NE(a[1], a[2]);
    // Rules out a plain fill with one repeated byte.
    EXPECT_NE(a[0], std::vector<uint8_t>(128, a[0][0]));
}

TEST_F(SpiMemories, DeadBusNeverFinishesAnExchange) {
    hb_spi_stall(1);
    // Writing the buffer register starts an exchange, here on a stalled bus.
    R8_SPI0_BUFFER = 0x05;
    uint64_t t0 = hb_now_ns();
    bool finished = false;
    while (hb_now_ns() - t0 < 1000000 && !finished) finished = R8_SPI0_INT_FLAG & RB_SPI_FREE;
    EXPECT_FALSE(finished);
    // The exchange already started now completes without a second write.
    hb_spi_stall(0);
    while (!(R8_SPI0_INT_FLAG & RB_SPI_FREE)) {
    }
    // t0 lies before the 1 ms stall, so this leaves under 0.1 ms for the exchange to finish.
    EXPECT_LT(hb_now_ns() - t0, 1100000u);
}

} // namespace
