// Start-up of the whole firmware on the host board: reset reason, banner, environment
// set-up, the status pin, and the hard-fault path to a watchdog reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/event_log.h"
#include "board/mult_io.h"
#include "board/debug.h"
#include "board/rtc.h"
#include "startup.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "chip.h"

[[noreturn]] void hb_power_lost(void); // the board's power cut, as a device under test would see it

TEST(ResetReason, DecidedFromLauncherFlagsInTableOrder) {
    const char *v47 = "Launcher_R9G_V04.7";
    const char *v48_more = "Launcher_R9G_V04.8_extra";
    const char *other = "Launcher_R9G_V04.9";
    struct Case {
        uint8_t f, g;
        const char *text;
        uint32_t reason;
    } cases[] = {
        {0, 0, v47, 1},   {0, 3, v47, 1},   {0, 0xFF, other, 1}, // F = 0 wins whatever G holds
        {1, 3, v47, 2},   {3, 2, v47, 3},   {5, 3, v47, 4},
        {2, 2, v47, 5},   {2, 2, other, 6}, {2, 0, v47, 7},   // F = 2 needs G = 2 or 3
        {4, 3, v48_more, 5}, {4, 3, other, 6}, {4, 2, v47, 7},
        {0xFF, 0xFF, v47, 7}, {6, 3, "", 6},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Reset_Reason_Decide(c.f, c.g, c.text), c.reason)
            << "F=" << int(c.f) << " G=" << int(c.g) << " text=" << c.text;
    }
}

TEST(Startup, BannerOnPcLinkWithLinePrefix) {
    UnitBoot boot;
    ASSERT_EQ(boot.run(), 0);
    std::string text = pc_link_text();
    size_t at = text.find("KZY_Nx_APP Start R9G_A_E2_46_261202...\r\n");
    ASSERT_NE(at, std::string::npos) << text;
    // The line starts with the prefix "%8.lld [%6.lld]: " and ends with "\n\r".
    size_t line_start = text.rfind("\n\r", at);
    line_start = (line_start == std::string::npos) ? 0 : line_start + 2;
    std::string prefix = text.substr(line_start, at - line_start);
    ASSERT_EQ(prefix.size(), 8u + 2u + 6u + 3u) << "[" << prefix << "]";
    EXPECT_EQ(prefix.substr(8, 2), " [");
    EXPECT_EQ(prefix.substr(16, 3), "]: ");
    EXPECT_EQ(text.substr(at + std::strlen("KZY_Nx_APP Start R9G_A_E2_46_261202...\r\n"), 2), "\n\r");
    // After start-up the debug classes are off: the main loop prints nothing more.
    EXPECT_EQ(text.find("Launcher Version:Launcher_R9G_V04.8"), text.find("Launcher Version:"));
}

TEST(Startup, ResetReasonWrittenForEachResetKind) {
    struct Case {
        int kind;
        uint32_t reason;
    } cases[] = {{HB_RESET_POWER_ON, 2}, {HB_RESET_SOFTWARE, 1}, {HB_RESET_MANUAL, 3},
                 {HB_RESET_WAKE_UP, 4}, {HB_RESET_WATCHDOG, 5}};
    for (const Case &c : cases) {
        UnitBoot boot;
        boot.cfg.first_reset = c.kind;
        ASSERT_EQ(boot.run(), 0);
        EXPECT_EQ(sram_dw(SRAM_Reset_Reason_Addr), c.reason) << "kind " << c.kind;
        // The launcher flags are consumed.
        EXPECT_EQ(sram_dw(SRAM_Launcher_Flag_F_Addr), 0u);
        EXPECT_EQ(hb_sram()[SRAM_Launcher_Flag_F_Addr + 4], 0u);
    }
}

TEST(Startup, WatchdogUnderOtherLauncherGivesReasonSix) {
    UnitBoot boot;
    boot.cfg.first_reset = HB_RESET_WATCHDOG;
    std::strcpy(boot.cfg.launcher_text, "Launcher_R9G_V03.1");
    ASSERT_EQ(boot.run(), 0);
    EXPECT_EQ(sram_dw(SRAM_Reset_Reason_Addr), 6u);
}

namespace {
// Leaves a populated log control block in the SRAM before the boot reads it.
void dirty_log_block(void *) {
    put_sram_dw(SRAM_LOG_Current_Addr, 0x00123456);
    put_sram_dw(SRAM_LOG_TFTP_Read_Addr, 0x00100000);
    put_sram_dw(SRAM_LOG_Flash_Read_Addr, 0x00100000);
    put_sram_dw(SRAM_Launcher_Debug_Addr, 0xA5A5A5A5);
}
} // namespace

TEST(Startup, InvalidLauncherFlagsEmptyTheLog) {
    UnitBoot boot;
    boot.cfg.launcher_flags_set = 1;
    boot.cfg.launcher_flags[0] = 2;
    boot.cfg.launcher_flags[1] = 0;
    boot.cfg.max_boots = 1;
    ASSERT_EQ(boot.run(dirty_log_block), 0);
    EXPECT_EQ(sram_dw(SRAM_Reset_Reason_Addr), 7u);
    // The log starts over at the ring start; the network start writes its first records there.
    EXPECT_GE(sram_dw(SRAM_LOG_Current_Addr), SRAM_LOG_DATA_Start_Addr);
    EXPECT_LT(sram_dw(SRAM_LOG_Current_Addr), SRAM_LOG_DATA_Start_Addr + 0x400u);
    EXPECT_EQ(hb_sram()[SRAM_LOG_DATA_Start_Addr], LOG_RECORD_HEAD);
    EXPECT_EQ(sram_dw(SRAM_LOG_TFTP_Read_Addr), SRAM_LOG_DATA_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_LOG_Flash_Read_Addr), SRAM_LOG_DATA_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_Launcher_Debug_Addr) & 0xFFFFFFu, 0u);
    EXPECT_NE(pc_link_text().find("LOG Flag Error!02 00"), std::string::npos);
}

TEST(Startup, ErasedRegisterBlockKeepsDefaultsAndEmptiesRings) {
    UnitBoot boot;
    ASSERT_EQ(boot.run(), 0);
    std::string text = pc_link_text();
    EXPECT_NE(text.find("ProjectCode:1182"), std::string::npos);
    EXPECT_NE(text.find("Versions:00.00.00.00"), std::string::npos);
    EXPECT_NE(text.find("MACAddr:84.C2.E4.00.00.01"), std::string::npos);
    EXPECT_EQ(sram_dw(SRAM_RoomState_WritePtr_Addr), SRAM_RoomState_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_RoomState_ReadPtr_Addr), SRAM_RoomState_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_DevFault_WritePtr_Addr), SRAM_DevFault_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_DevFault_ReadPtr_Addr), SRAM_DevFault_Start_Addr);
    EXPECT_EQ(sram_dw(SRAM_DevCtrl_Batch_Addr), SRAM_DevCtrl_Records_Addr);
    EXPECT_EQ(std::memcmp(hb_sram() + SRAM_Launcher_Version_Addr, "Launcher_R9G_V04.8\0\0", 20), 0);
}

namespace {
// The text records of the event log from its start up to the write pointer, each checked
// for its framing; "" at the first record that is not whole.
std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    const uint8_t *s = hb_sram();
    uint32_t at = SRAM_LOG_DATA_Start_Addr, end = sram_dw(SRAM_LOG_Current_Addr);
    while (at < end) {
        uint16_t len = sram_u16(at + 2);
        if (s[at] != 0xA5 || len < 13 || at + len > end || s[at + len - 1] != 0x5A) {
            texts.push_back("");
            break;
        }
        if (s[at + 7] == 7) texts.emplace_back(reinterpret_cast<const char *>(s + at + 13), len - 14u);
        at += len;
    }
    return texts;
}
} // namespace

// After a power-on the log holds noise and is emptied: before this start's first record,
// so that the write pointer stands behind the records written since.
TEST(Startup, PowerOnEmptiesTheLogBeforeItsFirstRecords) {
    UnitBoot boot;
    boot.cfg.max_boots = 1;
    ASSERT_EQ(boot.run(), 0);
    std::vector<std::string> texts = log_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Launcher Version:Launcher_R9G_V04.8");
    EXPECT_EQ(texts[1], "APP Version:R9G_A_E2_46_261202");
    EXPECT_NE(texts.back(), "") << "every record up to the write pointer is whole";
    // The debug lines keep their order; the log start printed is behind the two records.
    std::string text = pc_link_text();
    size_t launcher = text.find("Launcher Version:"), start = text.find("SRAM_LOG_Start_Address:"),
           debug = text.find("Debug Switch:"), kind = text.find("\xc9\xcf\xb5\xe7\xb8\xb4\xce\xbb");
    EXPECT_LT(launcher, start);
    EXPECT_LT(start, debug);
    EXPECT_LT(debug, kind);
    EXPECT_NE(kind, std::string::npos) << "power-on reset";
    char expected[48];
    std::snprintf(expected, sizeof expected, "SRAM_LOG_Start_Address:%08X",
                  unsigned(SRAM_LOG_DATA_Start_Addr + 13 + 36 + 13 + 31));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

namespace {
// A saved register block: MAC tail 11 22 33 44 and project code 2077.
void saved_registers(void *) {
    uint8_t *block = hb_flash() + 0x088000;
    const uint8_t mac[4] = {0x11, 0x22, 0x33, 0x44};
    std::memcpy(block + 0x14, mac, 4);
    const uint8_t code[4] = {0x1D, 0x08, 0, 0};
    std::memcpy(block + 0x38, code, 4);
}
} // namespace

TEST(Startup, SavedRegisterBlockGivesMacAndProjectCode) {
    UnitBoot boot;
    ASSERT_EQ(boot.run(saved_registers), 0);
    std::string text = pc_link_text();
    EXPECT_NE(text.find("MACAddr:84.C2.11.22.33.44"), std::string::npos) << text;
    EXPECT_NE(text.find("ProjectCode:2077"), std::string::npos);
    // The log switch word returns to its built-in value in the working copy.
    EXPECT_EQ(sram_dw(0x08E900 + 0x54), 0x7Fu);
}

TEST(Startup, MainLoopKeepsTheWatchdogFed) {
    UnitBoot boot;
    boot.cfg.run_for_ns = 3000000000ull; // 3 s: several watchdog periods
    ASSERT_EQ(boot.run(), 0);
    EXPECT_EQ(boot.result.boots, 1u);
    EXPECT_LT(hb_wdt_longest_gap_ns(), 100000000ull);
}

namespace {
void fault_after_start(void *) { hb_raise_hardfault_at(hb_now_ns() + 100000000ull); }
} // namespace

TEST(Startup, HardFaultEndsInWatchdogResetReportedAsReasonFive) {
    expect_watchdog_reset();
    UnitBoot boot;
    boot.cfg.max_boots = 2;
    boot.cfg.run_for_ns = 5000000000ull;
    ASSERT_EQ(boot.run(fault_after_start), 0);
    ASSERT_GE(boot.result.boots, 2u);
    EXPECT_EQ(boot.result.boot[1].reason, HB_RESET_WATCHDOG);
    // The second boot runs under the same fault plan; the reason written by it is the watchdog's.
    EXPECT_EQ(sram_dw(SRAM_Reset_Reason_Addr), 5u);
    // The fault left its text record in the event log, which survives the watchdog reset.
    const char *log = reinterpret_cast<const char *>(hb_sram()) + SRAM_LOG_DATA_Start_Addr;
    std::string records(log, sram_dw(SRAM_LOG_Current_Addr) - SRAM_LOG_DATA_Start_Addr);
    EXPECT_NE(records.find("\x01HardFault_Handler\x5A"), std::string::npos);
    EXPECT_NE(records.find("\x01Launcher Version:Launcher_R9G_V04.8"), std::string::npos);
}

namespace {
// 5 ms in: the PC link is up, the environment set-up is still running.
void fault_during_startup(void *) { hb_raise_hardfault_at(hb_now_ns() + 5000000ull); }
} // namespace

TEST(Startup, HardFaultBeforeWatchdogEnabledStillResets) {
    expect_watchdog_reset();
    UnitBoot boot;
    boot.cfg.max_boots = 2;
    boot.cfg.run_for_ns = 5000000000ull;
    ASSERT_EQ(boot.run(fault_during_startup), 0);
    EXPECT_GE(boot.result.boots, 2u);
    EXPECT_EQ(boot.result.boot[1].reason, HB_RESET_WATCHDOG);
    // Debug classes are still on during start-up; the fault came before the set-up's end.
    std::string text = pc_link_text();
    EXPECT_NE(text.find("HardFault_Handler...\r\n"), std::string::npos);
    EXPECT_EQ(text.find("MACAddr:"), std::string::npos);
}

// As on the chip, whose start code copies .data from flash and clears .bss, every reset in
// process starts the firmware with its static storage as the program began; the SPI SRAM
// keeps what the reset keeps.
TEST(Reset, EveryResetGivesTheFirmwareFreshStaticStorage) {
    ASSERT_TRUE(board_fresh());
    hb_set_reset_hook(catch_reset);
    struct Case {
        const char *what;
        int kind;
        void (*reset)();
    } cases[] = {
        {"software", HB_RESET_SOFTWARE, [] { SYS_ResetExecute(); }},
        {"watchdog", HB_RESET_WATCHDOG,
         [] {
             WWDG_ResetCfg(ENABLE); // never fed: overflows within 256 counts
             hb_spend(2000 * MS);
         }},
        {"power cut", HB_RESET_POWER_CUT, [] { hb_power_lost(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind == HB_RESET_WATCHDOG) expect_watchdog_reset();
        ASSERT_EQ(ProjectCode, 1001u) << "the built-in value";
        ProjectCode = 77;                     // .data
        Dbg_Switch = 0x1F;                    // .bss
        MCU_RTC_Data.year = 0x99;             // a record in .data
        hb_sram()[0x200000] = 0x5A;
        reset_kind = -1;
        if (setjmp(reset_jump) == 0) {
            c.reset();
            FAIL() << "no reset";
        }
        EXPECT_EQ(reset_kind, c.kind);
        EXPECT_EQ(ProjectCode, 1001u);
        EXPECT_EQ(Dbg_Switch, 0u);
        EXPECT_EQ(MCU_RTC_Data.year, 0x24);
        if (c.kind != HB_RESET_POWER_CUT) EXPECT_EQ(hb_sram()[0x200000], 0x5A);
    }
    hb_set_reset_hook(nullptr);
    // A fresh board is a power-on too.
    ProjectCode = 78;
    ASSERT_TRUE(board_fresh());
    EXPECT_EQ(ProjectCode, 1001u);
}

namespace {
void note_project_code(void *) { *static_cast<uint32_t *>(hb_shared_area(nullptr)) = ProjectCode; }
} // namespace

// Each boot of a unit runs in a process forked from the test's: what the test's process
// did to the firmware's storage does not reach the boot.
TEST(Reset, BootOfAUnitStartsWithFreshStaticStorage) {
    ProjectCode = 79;
    UnitBoot boot;
    boot.cfg.max_boots = 1;
    ASSERT_EQ(boot.run(note_project_code), 0);
    EXPECT_EQ(*static_cast<uint32_t *>(hb_shared_area(nullptr)), 1001u);
}

// ---------------------------------------------------------------- status pin, in process
class StatusPin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        Dbg_Switch = 0;
        systick_start();
        Multipexing_IO_Init();
    }
    // Runs the task for ms milliseconds of virtual time with the pin driven to level.
    void run_ms(uint32_t ms, int level) {
        hb_gpio_drive(1, 11, level);
        uint32_t start = SysTick_1ms;
        while (uint32_t(SysTick_1ms - start) < ms) {
            Multipexing_IO_Task();
            hb_spend(200000); // 0.2 ms a pass
        }
    }
};

TEST_F(StatusPin, LevelMustHoldTwentySamplesToBeTaken) {
    SysTick_1ms = 0xFFFFFF00u; // the millisecond counter wraps during the test
    run_ms(50, 0); // about 8 samples low: too short
    EXPECT_EQ(g_mult_io.input_val, 0);
    run_ms(200, 0); // held low long enough
    EXPECT_EQ(g_mult_io.input_val, 1);
    EXPECT_EQ(g_mult_io.last_input_val, 1);
    run_ms(50, 1);
    EXPECT_EQ(g_mult_io.input_val, 1);
    run_ms(200, 1);
    EXPECT_EQ(g_mult_io.input_val, 0);
}

TEST_F(StatusPin, LedTogglesEverySecond) {
    run_ms(10, -1);
    uint8_t first = g_mult_io.output_state;
    run_ms(1000, -1);
    EXPECT_NE(g_mult_io.output_state, first);
    run_ms(1000, -1);
    EXPECT_EQ(g_mult_io.output_state, first);
}
