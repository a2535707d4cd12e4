// CPU time on the host board: a charge spends its cycles and lets interrupts in, the board
// names where it was charged, the RAM routines charge by their length, a wait on a RAM word
// ends because it charges, and masking or hanging is reported at its charge point.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/heap.h"
#include "board/md5.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "chip.h"
#include "host_board.h"

namespace {

uint64_t ns_of(uint64_t cycles) { return cycles * 125 / 4; }

// The charge points recorded so far whose name ends with the given text.
const hb_charge_point *point_named(const std::vector<hb_charge_point> &all, const std::string &tail) {
    for (const hb_charge_point &p : all) {
        std::string w = p.where;
        if (w.size() >= tail.size() && w.compare(w.size() - tail.size(), tail.size(), tail) == 0) return &p;
    }
    return nullptr;
}

std::vector<hb_charge_point> charge_points() {
    std::vector<hb_charge_point> v(4096);
    v.resize(hb_charge_points(v.data(), v.size()));
    return v;
}

// The line of the CPU_CHARGE in `charge_here`.
const int kChargeLine = __LINE__ + 1;
void charge_here(uint32_t cycles) { CPU_CHARGE(cycles); }

class CpuCharge : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        SysTick_100us = 0;
        SysTick_1ms = 0;
        SysTick_1s = 0;
        NUM = 0;
        NUM_s = 0;
    }
};

} // namespace

TEST_F(CpuCharge, ChargeSpendsItsCyclesLetsInterruptsInAndIsRecordedAtItsPoint) {
    systick_start();
    const std::string here = "tests/board/test_cpu_charge.cpp:" + std::to_string(kChargeLine);
    uint64_t t0 = hb_now_ns();
    charge_here(3200); // 100 us at 32 MHz
    EXPECT_EQ(hb_now_ns() - t0, 100 * US);
    EXPECT_EQ(std::string(hb_last_charge_point()), here) << "named relative to the tree";

    // A long charge is interrupted by every tick that falls due in it.
    charge_here(320000); // 10 ms
    EXPECT_EQ(SysTick_1ms, 10u);

    const std::vector<hb_charge_point> all = charge_points();
    const hb_charge_point *p = point_named(all, here);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->calls, 2u);
    EXPECT_EQ(p->cycles, 323200u);
    EXPECT_EQ(hb_cpu_cycles(), 323200u);
}

// A point of a fixed cost (a task call) and one whose cost depends on its data (a checksum)
// both show their calls and cycles, which add up to the process's count; a reset gives the
// firmware's points fresh storage, and the count goes on from where it was.
TEST_F(CpuCharge, PointTotalsAddUpToTheProcessCountWhichGoesOnOverAReset) {
    static uint8_t data[300];
    for (int i = 0; i < 3; i++) UART0_RECEIVE();
    (void)CheckSum(data, sizeof data);
    (void)CheckSum(data, 10);
    uint64_t sum = 0, task_calls = 0, task_cycles = 0, sum_calls = 0;
    for (const hb_charge_point &p : charge_points()) {
        sum += p.cycles;
        const std::string w = p.where;
        if (w.find("uart_recv.cpp") != std::string::npos) task_calls += p.calls, task_cycles += p.cycles;
        if (w.find("checksum.cpp") != std::string::npos) sum_calls += p.calls;
    }
    EXPECT_EQ(task_calls, 3u);
    EXPECT_EQ(task_cycles, 3u * CPU_COST_TASK);
    EXPECT_EQ(sum_calls, 2u);
    const uint64_t before = hb_cpu_cycles();
    EXPECT_EQ(before, sum);
    EXPECT_GT(before, task_cycles);

    hb_set_reset_hook(catch_reset);
    if (setjmp(reset_jump) == 0) SYS_ResetExecute();
    hb_set_reset_hook(nullptr);
    EXPECT_EQ(hb_cpu_cycles(), before);
    for (const hb_charge_point &p : charge_points())
        EXPECT_EQ(std::string(p.where).find("firmware/"), std::string::npos) << p.where << " starts over";
    UART0_RECEIVE();
    EXPECT_EQ(hb_cpu_cycles(), before + CPU_COST_TASK);
}

// Every RAM routine whose length depends on its data charges by that length: doubling the
// data adds its per-byte (per-block, per-item) cost once more.
TEST_F(CpuCharge, RamRoutinesChargeByTheirLength) {
    static uint8_t buf[2048];
    for (size_t i = 0; i < sizeof buf; i++) buf[i] = uint8_t(i * 13);
    struct Case {
        const char *name;
        uint32_t n;         // items in the shorter run; the longer one has twice as many
        uint64_t per_item;  // cycles
        void (*run)(uint32_t n);
        void (*prepare)(uint32_t n); // outside the measured call (may be null)
        void (*undo)(void);
    };
    static std::vector<void *> held;
    static void *last;
    const Case cases[] = {
        {"CheckSum", 512, CPU_COST_SUM_BYTE, [](uint32_t n) { (void)CheckSum(buf, uint16_t(n)); }, nullptr, nullptr},
        {"CheckSum_Overlook_Check", 512, CPU_COST_SUM_SKIP_BYTE,
         [](uint32_t n) { (void)CheckSum_Overlook_Check(buf, uint16_t(n), 3); }, nullptr, nullptr},
        {"NetCRC16_2", 512, CPU_COST_CRC16_BYTE, [](uint32_t n) { (void)NetCRC16_2(buf, uint16_t(n)); }, nullptr,
         nullptr},
        {"NetCRC16_Data", 512, CPU_COST_CRC16_BYTE, [](uint32_t n) { (void)NetCRC16_Data(buf, uint16_t(n), 3); },
         nullptr, nullptr},
        {"MD5 blocks", 8, CPU_COST_MD5_BLOCK,
         [](uint32_t n) {
             MD5_CTX ctx;
             MD5Init(&ctx);
             MD5Update(&ctx, buf, n * 64);
         },
         nullptr, nullptr},
        // An allocation behind n used blocks walks them all.
        {"heap walk", 20, CPU_COST_HEAP_BLOCK, [](uint32_t) { last = Heap_Malloc(4); },
         [](uint32_t n) {
             for (uint32_t i = 0; i < n; i++) held.push_back(Heap_Malloc(4));
         },
         [] {
             Heap_Free(last);
             for (void *p : held) Heap_Free(p);
             held.clear();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t spent[2];
        for (int k = 0; k < 2; k++) {
            uint32_t n = c.n << k;
            if (c.prepare) c.prepare(n);
            uint64_t t = hb_now_ns();
            c.run(n);
            spent[k] = hb_now_ns() - t;
            if (c.undo) c.undo();
        }
        EXPECT_NEAR(double(spent[1] - spent[0]), double(ns_of(c.per_item * c.n)), 100.0);
    }
}

// A wait for a tick that only reads the RAM counter: it charges as it spins, so time runs
// and the tick comes.
TEST_F(CpuCharge, WaitOnARamCounterEndsBecauseEachSpinCharges) {
    systick_start();
    uint64_t t0 = hb_now_ns();
    uint32_t start = SysTick_1ms;
    uint32_t spins = 0;
    while (SysTick_1ms - start < 3) {
        CPU_CHARGE(CPU_COST_WAIT_SPIN);
        spins++;
    }
    EXPECT_GE(hb_now_ns() - t0, 3 * MS - 100 * US);
    EXPECT_LE(hb_now_ns() - t0, 3 * MS + 100 * US);
    EXPECT_GT(spins, 100u);
}

// Preempted charge points: about one in eight lets time run to the next SysTick, whose
// handler then runs at that point; the same sequence picks the same points every time.
TEST_F(CpuCharge, PreemptedChargePointsLetTheNextInterruptLandThereRepeatably) {
    auto run = [](int on, uint64_t seq) {
        EXPECT_TRUE(board_fresh());
        SysTick_100us = 0;
        systick_start();
        hb_preempt(on, seq);
        std::vector<uint32_t> ticks_at;
        for (int i = 0; i < 800; i++) {
            CPU_CHARGE(1);
            ticks_at.push_back(uint32_t(SysTick_100us));
        }
        hb_preempt(0, 0);
        return ticks_at;
    };
    const std::vector<uint32_t> plain = run(0, 0);
    EXPECT_EQ(plain.back(), 0u) << "800 cycles are 25 us: no tick falls due";
    const std::vector<uint32_t> a = run(1, 7), again = run(1, 7), other = run(1, 8);
    EXPECT_GT(a.back(), 60u);
    EXPECT_LT(a.back(), 140u);
    EXPECT_EQ(a, again);
    EXPECT_NE(a, other);
}

TEST_F(CpuCharge, InterruptsMaskedForTenMillisecondsAreAllowed) {
    systick_start();
    charge_here(1);
    __set_PRIMASK(1);
    hb_spend(9900 * US);
    __set_PRIMASK(0);
    EXPECT_EQ(SysTick_100us, 1u) << "the ticks of the masked time collapse into one";
    __set_PRIMASK(1);
    hb_spend(9 * MS);
    __set_PRIMASK(0);
}

TEST_F(CpuCharge, InterruptsMaskedLongerStopTheRunNamingWhereMaskingBegan) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string here = "tests/board/test_cpu_charge.cpp:" + std::to_string(kChargeLine);
    EXPECT_DEATH(
        {
            charge_here(1);
            __set_PRIMASK(1);
            for (int i = 0; i < 20; i++) mDelaymS(1);
        },
        "interrupts masked for more than 10 ms \\(since [0-9]+ ns, after charge point " + here);
}

namespace {
const int kHangLine = __LINE__ + 3;
void hang_after_charge(void) {
    mDelaymS(2);
    CPU_CHARGE(CPU_COST_TASK);
    for (volatile int spin = 1; spin;) {
    }
}

// What the run printed on standard error.
std::string run_capturing_stderr(const hb_config &cfg, hb_entry entry, hb_run_result *res) {
    char path[] = "/tmp/kz_stderr_XXXXXX";
    int fd = mkstemp(path);
    fflush(stderr);
    int saved = dup(2);
    dup2(fd, 2);
    int r = hb_run_unit(&cfg, entry, nullptr, nullptr, res);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    char buf[512];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(fd);
    unlink(path);
    EXPECT_EQ(r, 0);
    return text;
}
} // namespace

TEST(CpuChargeUnit, HangGuardNamesTheLastChargePoint) {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.hang_guard_ms = 300;
    hb_run_result res;
    std::string err = run_capturing_stderr(cfg, hang_after_charge, &res);
    EXPECT_EQ(res.status, 2);
    EXPECT_NE(err.find("last charge point tests/board/test_cpu_charge.cpp:" + std::to_string(kHangLine)),
              std::string::npos)
        << err;
}
