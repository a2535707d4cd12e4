// The test runner's watch on the watchdog: a test whose feed gap exceeds 0.8 of the
// watchdog period fails unless it expects the reset, the gap still open at the end of a
// test or a unit run counts, and the longest gap of a program is printed with its test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProbeRun {
    int status;
    std::string out;
    std::string log; // what the watch appended to KESTRINE_FEED_GAP_LOG
};

ProbeRun run_probe(const std::string &filter) {
    char log_path[] = "/tmp/feed_gap_log_XXXXXX";
    int fd = mkstemp(log_path);
    if (fd >= 0) close(fd);
    std::string cmd = std::string("KESTRINE_FEED_GAP_LOG=") + log_path + " " + KZ_PROBE_FEED_GAP +
                      " --gtest_filter='" + filter + "' 2>&1";
    ProbeRun r{-1, "", ""};
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int ws = pclose(p);
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    std::ifstream in(log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    r.log = ss.str();
    unlink(log_path);
    return r;
}

} // namespace

TEST(HostFeedGapWatch, GapOverEightTenthsOfThePeriodFailsUnlessTheTestExpectsTheReset) {
    // The period is 131 counts of 4.096 ms: 536.576 ms, 0.8 of it 429.26 ms.
    struct Case {
        const char *test;
        bool passes;
        const char *logged; // the line in the suite's gap log ("" for none)
    } cases[] = {
        {"Probe.GapOfFourHundredMs", true, "400.000 Probe.GapOfFourHundredMs\n"},
        {"Probe.GapOfFourHundredFiftyMs", false, "450.000 Probe.GapOfFourHundredFiftyMs\n"},
        {"Probe.GapOfFourHundredFiftyMsExpected", true, ""},
        {"Probe.UnitRunEndsFourHundredFiftyMsAfterItsLastFeed", false,
         "450.000 Probe.UnitRunEndsFourHundredFiftyMsAfterItsLastFeed\n"},
    };
    for (const Case &c : cases) {
        ProbeRun r = run_probe(c.test);
        EXPECT_EQ(r.status == 0, c.passes) << c.test << "\n" << r.out;
        EXPECT_EQ(r.out.find("exceeds 0.8 of the 536.576 ms watchdog period") != std::string::npos, !c.passes)
            << c.test << "\n" << r.out;
        EXPECT_EQ(r.log, c.logged) << c.test;
    }
}

TEST(HostFeedGapWatch, ProgramPrintsItsLongestGapAndItsTest) {
    ProbeRun r = run_probe("Probe.GapOfFourHundredMs:Probe.GapOfFourHundredFiftyMs*");
    EXPECT_NE(r.out.find("longest watchdog feed gap: 450.000 ms in Probe.GapOfFourHundredFiftyMs\n"), std::string::npos)
        << r.out;
}
