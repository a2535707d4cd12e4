// The main of every test program: GoogleTest with a watch on the watchdog. A test whose
// longest gap between feeds, while the watchdog runs, exceeds 0.8 of the watchdog period
// fails unless it calls expect_watchdog_reset(): code that comes that close would reset
// the unit on a slower day. At the end the program prints its longest gap and the test it
// fell in; with KESTRINE_FEED_GAP_LOG naming a file, each test's gap is appended there too
// (tools/test.sh and tools/bench.sh read it for the whole suite).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/watchdog.h"
#include "board_fixture.h"
#include "host_board.h"

namespace {

constexpr uint64_t kWdtPeriodNs = (256u - WDT_RELOAD_VALUE) * HB_WDT_COUNT_NS;
constexpr uint64_t kGapLimitNs = kWdtPeriodNs * 8 / 10;

class FeedGapWatch : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override {
        watchdog_reset_expected = false;
        hb_wdt_gap_mark();
    }

    void OnTestEnd(const ::testing::TestInfo &info) override {
        const uint64_t gap = hb_wdt_gap_since_mark();
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (gap > kGapLimitNs && !watchdog_reset_expected) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "watchdog feed gap of %.3f ms exceeds 0.8 of the %.3f ms watchdog period "
                          "(call expect_watchdog_reset() in a test that means it)",
                          double(gap) / 1e6, double(kWdtPeriodNs) / 1e6);
            ADD_FAILURE() << text;
        }
        if (watchdog_reset_expected || gap == 0) return;
        if (gap > longest_) {
            longest_ = gap;
            longest_test_ = name;
        }
        if (const char *path = std::getenv("KESTRINE_FEED_GAP_LOG")) {
            if (FILE *f = std::fopen(path, "a")) {
                std::fprintf(f, "%.3f %s\n", double(gap) / 1e6, name.c_str());
                std::fclose(f);
            }
        }
    }

    void OnTestProgramEnd(const ::testing::UnitTest &) override {
        if (longest_ == 0) return;
        std::printf("longest watchdog feed gap: %.3f ms in %s\n", double(longest_) / 1e6, longest_test_.c_str());
    }

private:
    uint64_t longest_ = 0;
    std::string longest_test_;
};

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    hb_firmware_storage_snapshot(); // before any test changes a firmware global
    ::testing::UnitTest::GetInstance()->listeners().Append(new FeedGapWatch);
    return RUN_ALL_TESTS();
}
