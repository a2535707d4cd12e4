// Tests that the test runner's watchdog-feed watch must judge: a program of its own, run
// by tests/board/test_host_feed_gap_watch.cpp and never by ctest.
#include <gtest/gtest.h>

#include "board_fixture.h"
#include "chip.h"

namespace {

// In process: the watchdog on, one feed, then the gap, left open at the end of the test.
void open_gap_in_process(uint64_t gap_ns) {
    ASSERT_TRUE(board_fresh());
    WWDG_ResetCfg(ENABLE);
    R8_WDOG_COUNT = 125;
    hb_spend(gap_ns);
}

// A boot that feeds once and then waits without feeding until the run ends.
void unfed_entry(void) {
    WWDG_ResetCfg(ENABLE);
    R8_WDOG_COUNT = 125;
    for (;;) mDelaymS(1);
}

} // namespace

TEST(Probe, GapOfFourHundredMs) { open_gap_in_process(400 * MS); }

TEST(Probe, GapOfFourHundredFiftyMs) { open_gap_in_process(450 * MS); }

TEST(Probe, GapOfFourHundredFiftyMsExpected) {
    expect_watchdog_reset();
    open_gap_in_process(450 * MS);
}

TEST(Probe, UnitRunEndsFourHundredFiftyMsAfterItsLastFeed) {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.run_for_ns = 450 * MS; // the boot feeds at its start
    hb_run_result res;
    ASSERT_EQ(hb_run_unit(&cfg, unfed_entry, nullptr, nullptr, &res), 0);
    EXPECT_EQ(res.status, 0);
    // A later board in the same test does not hide the gap.
    ASSERT_TRUE(board_fresh());
}
