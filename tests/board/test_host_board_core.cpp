// The host board's core in process: which interrupts are delivered when, timer 0, the
// watchdog, and a hard fault that only the watchdog ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "board_fixture.h"
#include "chip.h"

namespace {

int g_ticks;
int g_timer;
int g_uart1_calls;
int g_faults;
bool g_fault_waits; // the fault handler waits for the watchdog, as the firmware's does
uint64_t g_tick_in_handler_ns; // the next SysTick handler takes this long
int g_depth, g_max_depth;

// SysTick every 100 us at the lowest priority, as the firmware starts it.
void systick_start_lowest_priority() {
    R32_SCB_SHPR3 = (R32_SCB_SHPR3 & 0x00FFFFFFu) | 0xC0000000u;
    systick_start();
}

class HostCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        g_ticks = g_timer = g_uart1_calls = g_faults = 0;
        g_fault_waits = false;
        g_tick_in_handler_ns = 0;
        g_depth = g_max_depth = 0;
        reset_kind = -1;
        hb_set_reset_hook(catch_reset);
    }
    void TearDown() override { hb_set_reset_hook(nullptr); }
};

} // namespace

extern "C" void SysTick_Handler(void) {
    g_ticks++;
    if (++g_depth > g_max_depth) g_max_depth = g_depth;
    uint64_t t = g_tick_in_handler_ns;
    g_tick_in_handler_ns = 0;
    if (t) hb_spend(t);
    g_depth--;
}
extern "C" void TMR0_IRQHandler(void) {
    g_timer++;
    TMR0_ClearITFlag(TMR0_3_IT_CYC_END);
}
// Reads one byte per call, so that a FIFO of several bytes keeps the interrupt raised.
extern "C" void UART1_IRQHandler(void) {
    g_uart1_calls++;
    (void)R8_UART1_RBR;
}
extern "C" void HardFault_Handler(void) {
    g_faults++;
    while (g_fault_waits) __WFI();
}

TEST_F(HostCore, SysTickEvery100usHeldOffByPrimaskWithoutNesting) {
    systick_start_lowest_priority();
    hb_spend(1 * MS);
    EXPECT_EQ(g_ticks, 10);

    // Masked for 1 ms: the ticks of that time collapse into one, taken at the unmask.
    __set_PRIMASK(1);
    hb_spend(1 * MS);
    EXPECT_EQ(g_ticks, 10);
    __set_PRIMASK(0);
    EXPECT_EQ(g_ticks, 11);

    // One handler that takes 250 us is not interrupted: the two ticks that fall due while
    // it runs are taken once, after it.
    g_tick_in_handler_ns = 250 * US;
    int before = g_ticks;
    hb_spend(1 * MS);
    EXPECT_EQ(g_ticks - before, 9);
    EXPECT_EQ(g_max_depth, 1);

    // Disabled in its control register: no more ticks.
    R32_SYSTICK_CTRL = 0;
    before = g_ticks;
    hb_spend(1 * MS);
    EXPECT_EQ(g_ticks, before);
}

TEST_F(HostCore, Timer0NeedsItsInterruptAndTheNvicEnable) {
    TMR0_TimerInit(32000000 / 100); // 10 ms
    TMR0_ITCfg(ENABLE, TMR0_3_IT_CYC_END);
    hb_spend(35 * MS);
    EXPECT_EQ(g_timer, 0) << "NVIC not enabled yet";
    NVIC_EnableIRQ(TMR0_IRQn);
    EXPECT_EQ(g_timer, 1) << "the pending period end is taken at once";
    hb_spend(40 * MS);
    EXPECT_EQ(g_timer, 5);
    NVIC_DisableIRQ(TMR0_IRQn);
    hb_spend(40 * MS);
    EXPECT_EQ(g_timer, 5);
}

TEST_F(HostCore, UartInterruptStaysWhileItsConditionDoes) {
    R8_UART1_IER = RB_IER_RESET;
    UART1_BaudRateCfg(115200);
    R8_UART1_FCR = 0x07;           // trigger at 1 byte
    UART1_INTCfg(ENABLE, RB_IER_RECV_RDY);
    const uint8_t data[4] = {1, 2, 3, 4};
    __set_PRIMASK(1);
    hb_line_write(1, hb_now_ns(), data, 4, 115200);
    hb_spend(1 * MS);
    EXPECT_EQ(g_uart1_calls, 0) << "masked and not enabled";
    __set_PRIMASK(0);
    EXPECT_EQ(g_uart1_calls, 0) << "not enabled in the NVIC";
    NVIC_EnableIRQ(UART1_IRQn);
    // The handler takes one byte per call and is called again while bytes remain.
    EXPECT_EQ(g_uart1_calls, 4);
    EXPECT_EQ(R8_UART1_RFC, 0);
}

TEST_F(HostCore, WatchdogResetsAnUnfedUnitAfterAbout537ms) {
    expect_watchdog_reset();
    WWDG_ResetCfg(ENABLE);
    const uint64_t fed_at = hb_now_ns();
    R8_WDOG_COUNT = 125;
    if (setjmp(reset_jump) == 0) {
        hb_spend(2000 * MS);
        FAIL() << "no watchdog reset";
    }
    EXPECT_EQ(reset_kind, HB_RESET_WATCHDOG);
    EXPECT_EQ(hb_now_ns() - fed_at, 131 * 4096000ull);
    EXPECT_EQ(hb_wdt_enabled(), 0) << "the reset disables the watchdog";
    EXPECT_EQ(hb_sram()[0x090018], 4);
    EXPECT_EQ(hb_sram()[0x090019], 3);
}

TEST_F(HostCore, FedWatchdogNeverResetsAndRecordsTheLongestGap) {
    expect_watchdog_reset(); // gaps right up to the period, on purpose
    EXPECT_EQ(R8_WDOG_COUNT, 0);
    R8_WDOG_COUNT = 125;
    hb_spend(2000 * MS);
    EXPECT_EQ(reset_kind, -1) << "not enabled: the count wraps harmlessly";
    WWDG_ResetCfg(ENABLE);
    EXPECT_EQ(hb_wdt_enabled(), 1);
    if (setjmp(reset_jump) != 0) FAIL() << "reset although fed";
    const uint64_t gaps_ms[] = {100, 300, 530, 20};
    for (uint64_t g : gaps_ms) {
        R8_WDOG_COUNT = 125;
        hb_spend(g * MS);
        EXPECT_EQ(R8_WDOG_COUNT, uint8_t(125 + (g * MS) / 4096000));
    }
    R8_WDOG_COUNT = 125;
    EXPECT_GE(hb_wdt_longest_gap_ns(), 530 * MS);
    EXPECT_LT(hb_wdt_longest_gap_ns(), 531 * MS);
}

TEST_F(HostCore, HardFaultPreemptsMaskedCodeAndTheWatchdogEndsIt) {
    expect_watchdog_reset();
    WWDG_ResetCfg(ENABLE);
    R8_WDOG_COUNT = 125;
    g_fault_waits = true;
    const uint64_t fault_at = hb_now_ns() + 5 * MS; // masked for less than the 10 ms the board allows
    hb_raise_hardfault_at(fault_at);
    __set_PRIMASK(1);
    if (setjmp(reset_jump) == 0) {
        for (int i = 0; i < 10000; ++i) mDelaymS(1);
        FAIL() << "the fault did not end in a reset";
    }
    EXPECT_EQ(g_faults, 1);
    EXPECT_EQ(reset_kind, HB_RESET_WATCHDOG);
    EXPECT_EQ(hb_primask(), 0u);
    EXPECT_LT(hb_now_ns() - fault_at, 600 * MS);
}

TEST(HostChipFlash, LauncherTextIsTwentyBytesPaddedWithZeros) {
    struct Case {
        const char *text;
        uint32_t word4; // the fifth word, bytes 16 to 19 of the text
    } cases[] = {{"", 0x0000382Eu},                                   // the default "Launcher_R9G_V04.8"
                 {"Launcher_R9G_V04.7", 0x0000372Eu},
                 {"Launcher_Test_Text_Longer_Than_20", 0x4C5F7478u}}; // cut after "...ext_L"
    for (const Case &c : cases) {
        hb_config cfg;
        hb_config_defaults(&cfg);
        std::snprintf(cfg.launcher_text, sizeof cfg.launcher_text, "%s", c.text);
        ASSERT_EQ(hb_init(&cfg), 0);
        EXPECT_EQ(Chip_Flash_Read_DW(0x1000), 0x6E75614Cu) << c.text; // "Laun"
        EXPECT_EQ(Chip_Flash_Read_DW(0x1010), c.word4) << c.text;
        EXPECT_EQ(Chip_Flash_Read_DW(0x1014), 0xFFFFFFFFu) << c.text;
    }
}

namespace {
struct Call {
    uint64_t due, ran;
    int order; // among the calls due at the same time
};
std::vector<Call> g_sched_calls;
void record_call(void *arg) {
    Call &c = g_sched_calls[reinterpret_cast<uintptr_t>(arg)];
    c.ran = hb_now_ns();
}
std::vector<size_t> g_ran;
void record_order(void *arg) { g_ran.push_back(reinterpret_cast<uintptr_t>(arg)); }
} // namespace

// Device simulators queue a call per byte they answer; thousands may wait at once.
TEST_F(HostCore, ThousandsOfScheduledCallsRunAtTheirTimesInTheOrderMade) {
    const size_t n = 5000;
    g_sched_calls.assign(n, Call{});
    g_ran.clear();
    const uint64_t t0 = hb_now_ns();
    for (size_t i = 0; i < n; ++i) {
        g_sched_calls[i].due = t0 + 1 * MS + ((i * 7919) % 1000) * US; // out of order, 5 calls per time
        hb_schedule(g_sched_calls[i].due, record_call, reinterpret_cast<void *>(i));
        hb_schedule(g_sched_calls[i].due, record_order, reinterpret_cast<void *>(i));
    }
    hb_spend(3 * MS);
    ASSERT_EQ(g_ran.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(g_sched_calls[i].ran, g_sched_calls[i].due) << i;
    for (size_t k = 1; k < n; ++k) {
        const Call &a = g_sched_calls[g_ran[k - 1]], &b = g_sched_calls[g_ran[k]];
        ASSERT_LE(a.due, b.due) << k;
        if (a.due == b.due) ASSERT_LT(g_ran[k - 1], g_ran[k]) << "same time: in the order scheduled";
    }
}
