// The SPI flash driver on the host board's NOR flash: merging writes, the choice between
// page and sector merges, and waits that outlast slow erases without losing a command.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/flash_map.h"
#include "board/spi_flash.h"
#include "board/watchdog.h"
#include "board_fixture.h"
#include "chip.h"

namespace {

class SpiFlash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_memories());
        f = hb_flash();
    }
    // A pattern no erase or program of this test produces by chance.
    void fill_pattern(uint32_t addr, uint32_t len) {
        for (uint32_t i = 0; i < len; i++) f[addr + i] = uint8_t(0x5A ^ ((addr + i) * 7));
    }
    uint8_t pattern(uint32_t addr) const { return uint8_t(0x5A ^ (addr * 7)); }
    static std::vector<uint8_t> data(uint32_t len, uint8_t base) {
        std::vector<uint8_t> d(len);
        for (uint32_t i = 0; i < len; i++) d[i] = uint8_t(base + i);
        return d;
    }
    // Starts a block erase the way another boot would have left it running.
    static void start_block_erase(uint32_t addr) {
        ASSERT_EQ(Flash_Wait_Busy(), 0);
        Flash_Write_Enable();
        GPIOA_ResetBits(SPI_MEM_CS_PIN);
        const uint8_t cmd[] = {0xD8, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
        SPI0_MasterTrans(cmd, sizeof cmd);
        GPIOA_SetBits(SPI_MEM_CS_PIN);
    }
    static uint32_t erases(uint32_t sector) { return hb_flash_sector_counts(sector).erases; }
    uint8_t *f = nullptr;
};

// Writes into used flash: the written range holds the data, every other byte of the
// touched pages or sectors keeps its contents, and the erase unit follows the length.
TEST_F(SpiFlash, MergeWriteKeepsTheRestAndPicksPagesUpTo512Bytes) {
    // Each erase is followed by a program of every page of the erased unit: 1 + 1 per
    // page, 1 + 16 per sector.
    struct Case {
        const char *what;
        uint32_t addr;
        uint16_t len;
        uint32_t erases;
        uint32_t ops;
    };
    const Case cases[] = {
        {"512 bytes, three pages", 0x20080, 512, 3, 3 + 3},
        {"513 bytes, one sector", 0x20080, 513, 1, 1 + 16},
        {"10 bytes before a page end", 0x200F6, 20, 2, 2 + 2},
        {"10 bytes before a sector end", 0x20FF6, 600, 2, 2 + 32},
        {"10 bytes before a sector end, by pages", 0x20FF6, 20, 2, 2 + 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fill_pattern(0x1F000, 0x4000);
        std::vector<uint8_t> d = data(c.len, 0x10);
        ASSERT_EQ(Flash_Write(d.data(), c.len, c.addr), FLASH_OK);
        EXPECT_EQ(std::memcmp(f + c.addr, d.data(), c.len), 0);
        for (uint32_t a = 0x1F000; a < 0x23000; a++) {
            if (a >= c.addr && a < c.addr + c.len) continue;
            ASSERT_EQ(f[a], pattern(a)) << std::hex << a;
        }
        uint32_t total = 0;
        for (uint32_t s = 0x1F; s < 0x23; s++) total += erases(s);
        EXPECT_EQ(total, c.erases);
        EXPECT_EQ(hb_flash_op_count(), c.ops);
    }
}

TEST_F(SpiFlash, ErasedTargetsAreProgrammedWithoutAnErase) {
    struct Case {
        uint32_t addr;
        uint16_t len;
    };
    for (Case c : {Case{0x10000, 256}, Case{0x100F6, 20}, Case{0x10FF6, 600}, Case{0x10000, 4096}, Case{0x11000, 5000}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << std::dec << c.len);
        SetUp();
        // Used bytes around the erased target must not force an erase.
        fill_pattern(0xF000, 0x5000);
        std::memset(f + c.addr, 0xFF, c.len);
        std::vector<uint8_t> d = data(c.len, 0x40);
        ASSERT_EQ(Flash_Write(d.data(), c.len, c.addr), FLASH_OK);
        EXPECT_EQ(std::memcmp(f + c.addr, d.data(), c.len), 0);
        uint32_t programs = 0;
        for (uint32_t s = 0xF; s < 0x14; s++) {
            EXPECT_EQ(erases(s), 0u) << s;
            programs += hb_flash_sector_counts(s).programs;
        }
        EXPECT_EQ(programs, hb_flash_op_count());
        EXPECT_EQ(f[c.addr - 1], pattern(c.addr - 1));
        EXPECT_EQ(f[c.addr + c.len], pattern(c.addr + c.len));
    }
}

TEST_F(SpiFlash, SlowBlockErasesAreWaitedOutWithTheWatchdogFed) {
    hb_flash_timing t = {0, 0, 0, 1500000}; // 1.5 s per 64 KB block
    hb_flash_set_timing(&t);
    std::memset(f + FLASH_LOGIC_FILE_ADDRESS, 0x00, 0x70000);
    WDT_Init();
    ASSERT_EQ(Flash_LOGICDATA_Erase(), FLASH_OK);
    for (uint32_t a = FLASH_LOGIC_FILE_ADDRESS; a <= FLASH_LOGIC_DataEnd_ADDRESS; a++) ASSERT_EQ(f[a], 0xFF) << std::hex << a;
    EXPECT_EQ(hb_flash_op_count(), 7u);
    EXPECT_LT(hb_wdt_longest_gap_ns(), 100000000u);

    // A write right behind a running erase waits for it instead of losing its command or
    // merging with what a busy part answers.
    fill_pattern(0x0B0000, 0x100);
    start_block_erase(0x0A0000);
    std::vector<uint8_t> d = data(100, 1);
    EXPECT_EQ(Flash_Write(d.data(), 100, 0x0B0010), FLASH_OK);
    EXPECT_EQ(std::memcmp(f + 0x0B0010, d.data(), 100), 0);
    EXPECT_EQ(f[0x0B000F], pattern(0x0B000F));
    EXPECT_EQ(f[0x0B0074], pattern(0x0B0074));
    EXPECT_EQ(f[0x0A0000], 0xFF);
    EXPECT_LT(hb_wdt_longest_gap_ns(), 100000000u);
}

TEST_F(SpiFlash, ApplicationAreaEraseClearsItsSectorsAndBlocksOnly) {
    std::memset(f, 0x00, 0x50000);
    ASSERT_EQ(Flash_APPDATA_Erase(), FLASH_OK);
    EXPECT_EQ(f[0x7FFF], 0x00); // the first image pages are left to Flash_Write
    for (uint32_t a = 0x8000; a < 0x40000; a++) ASSERT_EQ(f[a], 0xFF) << std::hex << a;
    EXPECT_EQ(f[0x40000], 0x00);
    EXPECT_EQ(hb_flash_op_count(), 8u + 3u);
}

TEST_F(SpiFlash, FlashThatNeverGetsIdleTimesOutAndStops) {
    hb_flash_timing t = {0, 0, 0, 60000000}; // a block erase that outlasts every time-out
    hb_flash_set_timing(&t);
    start_block_erase(0x0B0000);
    uint32_t ops = hb_flash_op_count();
    std::vector<uint8_t> d = data(600, 3);
    EXPECT_EQ(Flash_Wait_Busy(), 1);
    EXPECT_EQ(Flash_Write(d.data(), 600, 0x0C0000), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(Flash_Write(d.data(), 10, 0x0C0000), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(Flash_Write_NoCheck(d.data(), 10, 0x0C0000), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(Flash_APPDATA_Erase(), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(Flash_LOGICDATA_Erase(), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(hb_flash_op_count(), ops);
    EXPECT_EQ(f[0x0C0000], 0xFF);
}

// Every operation of the driver on a part that takes its datasheet maximum for each
// command, or 1.3 times that, succeeds with the watchdog fed; a part that takes twice as
// long is declared failed.
TEST_F(SpiFlash, PartAtItsDatasheetMaximumIsSlowNotFailed) {
    struct Case {
        const char *what;
        uint8_t (*op)();
        uint32_t hb_flash_timing::*field; // the command the operation waits for longest
    };
    static const std::vector<uint8_t> d = data(700, 5);
    const Case cases[] = {
        {"page program", [] { return Flash_Write_NoCheck(d.data(), 200, 0x40000); }, &hb_flash_timing::page_program_us},
        {"page merge", [] { return Flash_Write(d.data(), 200, 0x40010); }, &hb_flash_timing::page_erase_us},
        {"sector merge", [] { return Flash_Write(d.data(), 700, 0x40010); }, &hb_flash_timing::sector_erase_us},
        {"image area erase", Flash_APPDATA_Erase, &hb_flash_timing::block_erase_us},
        {"logic file erase", Flash_LOGICDATA_Erase, &hb_flash_timing::block_erase_us},
    };
    for (const Case &c : cases) {
        for (uint32_t tenths : {10u, 13u, 20u}) {
            SCOPED_TRACE(testing::Message() << c.what << " at " << tenths << " tenths of its maximum");
            SetUp();
            fill_pattern(0x40000, 0x1000);
            hb_flash_timing t = hb_flash_timing_worst;
            t.*c.field = t.*c.field / 10 * tenths;
            hb_flash_set_timing(&t);
            WDT_Init();
            EXPECT_EQ(c.op(), tenths < 20 ? FLASH_OK : FLASH_BUSY_TIMEOUT);
            EXPECT_LT(hb_wdt_longest_gap_ns(), 20 * MS);
        }
    }
}

TEST_F(SpiFlash, EraseThatOutlastsItsTimeOutEndsTheWrite) {
    // The page erase takes longer than its own time-out: the write reports it and
    // programs nothing into the erased page.
    hb_flash_timing t = {0, 50000, 0, 0};
    hb_flash_set_timing(&t);
    fill_pattern(0x30000, 0x200);
    std::vector<uint8_t> d = data(300, 9);
    EXPECT_EQ(Flash_Write(d.data(), 300, 0x30000), FLASH_BUSY_TIMEOUT);
    EXPECT_EQ(hb_flash_op_count(), 1u);
    EXPECT_EQ(f[0x30100], pattern(0x30100)); // the second page was not reached
}

} // namespace
