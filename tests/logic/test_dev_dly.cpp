// The delay list: when a node carries out its control (never before its deadline, within a
// visit after it, across the wrap of the millisecond tick), the blink modes, what arming
// writes, how a new node starts, and the task's visits.
#include <gtest/gtest.h>

#include "board/board_time.h"
#include "logic_fixture.h"

namespace {

// Fixture with one relay record whose output control is a test slot, so a control carried out by a
// delay node ends up as an event in Test_Dev_Events(). A test arms nodes with DevDly_InfoSet, lets
// simulated time pass through run_until and reads the outcome from controls().
class DelayList : public LogicTest {
protected:
    uint32_t relay = 0;
    void SetUp() override {
        LogicTest::SetUp();
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
        // Both end words at LIST_START make the lists empty, so the record added below lands
        // exactly there; relay depends on that.
        put_sram_dw(SRAM_ACTIVE_Device_List_Addr, LIST_START);
        put_sram_dw(SRAM_NORMAL_Device_List_Addr, LIST_START);
        Device_Public_Information_G h;
        std::memset(&h, 0, sizeof h);
        h.type = Dev_Host_HVout;
        h.addr = 1;
        h.DevFunInfo.Dev_Output_Ctrl = Test_Dev_Output_Ctrl_Slot();
        uint8_t priv[8] = {};
        ASSERT_TRUE(Add_Nor_Device_To_List2(&h, priv, sizeof priv));
        relay = LIST_START;
    }
    // The main loop's delay task once a millisecond until t_end (ns).
    void run_until(uint64_t t_end) {
        // Simulated time moves on by the hb_spend here, so without it the loop would not end. The
        // last step may pass t_end by up to a millisecond or so.
        while (hb_now_ns() < t_end) {
            KZR_DevDly_Task();
            hb_spend(1 * MS);
        }
    }
    // Gives the output controls since the events were last cleared, in order, not just those of
    // the latest run_until.
    std::vector<Test_Event> controls() {
        std::vector<Test_Event> v;
        for (const Test_Event &e : Test_Dev_Events())
            if (e.kind == TEST_EV_OUTPUT_CTRL) v.push_back(e);
        return v;
    }
};

TEST_F(DelayList, NodeFiresNotBeforeItsDeadlineAndWithinAVisitAfterIt) {
    // A tick far from its wrap, and one that wraps while the node waits.
    for (uint32_t start : {1000u, 0xFFFFFFFFu - 2000u}) {
        SCOPED_TRACE(start);
        // Each pass needs an empty delay list and no earlier events, and the tick is set only
        // afterwards. From 0xFFFFFFFF - 2000, a 5000 ms delay ends near tick 2999, numerically
        // below the start.
        SetUp();
        SysTick_1ms = start;
        uint32_t node = Add_DevDly_To_List(Dev_Host_HVout, relay, 2);
        ASSERT_EQ(node, SRAM_DevDly_List_Start_Addr);
        uint64_t armed = hb_now_ns();
        // The time word holds the count in its low byte and the unit in its high byte: here 5 and
        // seconds.
        DevDly_InfoSet(node, 1, 0x0001, 5 | DELAY_TIME_S << 8, DLY_BLINK_ONCE);
        run_until(armed + 6 * 1000 * MS);
        std::vector<Test_Event> c = controls();
        ASSERT_EQ(c.size(), 1u);
        EXPECT_GE(c[0].t_ns, armed + 4999 * MS); // the deadline counts whole ticks of the 1 ms counter
        // The upper bound allows 10 ms between visits and 1 ms for the step of run_until.
        EXPECT_LE(c[0].t_ns, armed + 5011 * MS);
        EXPECT_EQ(c[0].rec, relay);
        EXPECT_EQ(c[0].loop, 2);
        EXPECT_EQ(c[0].ctrl, 0x0001);
        EXPECT_EQ(hb_sram()[node + 12], 0); // idle again
    }
}

TEST_F(DelayList, UnitZeroFiresAtTheNextVisitAndAnUnknownUnitIsIgnored) {
    uint32_t node = Add_DevDly_To_List(Dev_Host_HVout, relay, 0);
    for (uint8_t unit : {5, 9, 255}) {
        std::vector<uint8_t> before = sram_bytes(node, DevDlyStructLen);
        DevDly_InfoSet(node, 1, 0x0001, uint16_t(3 | unit << 8), DLY_BLINK_ONCE);
        EXPECT_EQ(sram_bytes(node, DevDlyStructLen), before) << int(unit);
    }
    run_until(hb_now_ns() + 100 * MS);
    EXPECT_TRUE(controls().empty());
    // With DELAY_TIME_NONE the count of 7 has no effect: the control is due at once and waits only
    // for the next visit.
    DevDly_InfoSet(node, 1, 0x0002, 7 | DELAY_TIME_NONE << 8, DLY_BLINK_ONCE);
    uint64_t armed = hb_now_ns();
    run_until(armed + 30 * MS);
    ASSERT_EQ(controls().size(), 1u);
    EXPECT_LE(controls()[0].t_ns, armed + 11 * MS);
}

TEST_F(DelayList, BlinkingRepeatsUntilEndedThenClosesOnce) {
    uint32_t node = Add_DevDly_To_List(Dev_Host_HVout, relay, 1);
    uint64_t t0 = hb_now_ns();
    DevDly_InfoSet(node, 1, 0x5001, 1 | DELAY_TIME_S << 8, DLY_BLINK_REPEAT);
    run_until(t0 + 3500 * MS);
    EXPECT_EQ(controls().size(), 3u); // at 1, 2 and 3 s
    // End the blinking: once more, then one period later the loop is closed.
    DevDly_InfoSet(node, 1, 0x5001, 1 | DELAY_TIME_S << 8, DLY_BLINK_END);
    // Running on to 8 s leaves room for further periods, so a node that kept blinking would show
    // more than five controls.
    run_until(t0 + 8000 * MS);
    std::vector<Test_Event> c = controls();
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[3].ctrl, 0x5001);
    // The closing control is a plain 0x0002; the upper byte 0x50 of the blinking control is not
    // carried over.
    EXPECT_EQ(c[4].ctrl, 0x0002);
    EXPECT_GE(c[4].t_ns - c[3].t_ns, 1000 * MS);
    EXPECT_EQ(hb_sram()[node + 7], DLY_BLINK_ONCE);
    EXPECT_EQ(hb_sram()[node + 12], 0);
}

TEST_F(DelayList, EndingAnIdleNodeChangesOnlyItsFlagAndState) {
    uint32_t node = Add_DevDly_To_List(Dev_Host_HVout, relay, 1);
    DevDly_InfoSet(node, 0, 0x0001, 2 | DELAY_TIME_S << 8, DLY_BLINK_ONCE);
    uint32_t deadline = sram_dw(node + 13);
    hb_spend(50 * MS);
    // The 4 minutes given here must not reach the deadline, which stays at the value from the
    // first call. The control word at +10 does take the new 0x0003, and the state byte at +12
    // becomes 1.
    DevDly_InfoSet(node, 1, 0x0003, 4 | DELAY_TIME_MIN << 8, DLY_BLINK_END);
    EXPECT_EQ(hb_sram()[node + 7], DLY_BLINK_ONCE);
    EXPECT_EQ(sram_dw(node + 13), deadline);
    EXPECT_EQ(hb_sram()[node + 12], 1);
    EXPECT_EQ(sram_u16(node + 10), 0x0003);
}

uint32_t writes_seen;
void count_write(uint32_t, void *) { writes_seen++; }

TEST_F(DelayList, ArmingAgainWithTheSameValuesWritesNothingAndANewStateRestartsIt) {
    uint32_t node = Add_DevDly_To_List(Dev_Host_HVout, relay, 1);
    DevDly_InfoSet(node, 1, 0x0001, 5 | DELAY_TIME_S << 8, DLY_BLINK_ONCE);
    uint32_t first = sram_dw(node + 13);
    writes_seen = 0;
    hb_sram_set_write_watch(count_write, nullptr);
    // The deadline is derived from the current tick, so only a call within the same millisecond
    // yields identical bytes and can leave the SRAM unwritten.
    DevDly_InfoSet(node, 1, 0x0001, 5 | DELAY_TIME_S << 8, DLY_BLINK_ONCE); // the same millisecond
    hb_sram_set_write_watch(nullptr, nullptr);
    EXPECT_EQ(writes_seen, 0u);
    hb_spend(300 * MS);
    // Only the control differs, yet the whole 5 s count again from now, which moves the deadline
    // by the 300 ms just spent.
    DevDly_InfoSet(node, 1, 0x0002, 5 | DELAY_TIME_S << 8, DLY_BLINK_ONCE);
    EXPECT_EQ(sram_dw(node + 13), first + 300);
}

TEST_F(DelayList, NewNodesStartIdleWhateverTheAreaHeldAndTheAreaHasItsLimit) {
    std::memset(hb_sram() + SRAM_DevDly_List_Start_Addr, 0xFF, SRAM_DevDly_List_End_Addr - SRAM_DevDly_List_Start_Addr);
    // relay + n serves only as a distinct key for each node; no device record needs to exist at
    // those addresses.
    for (uint32_t n = 0; n < DevDlyNumMax; n++) ASSERT_NE(Add_DevDly_To_List(Dev_Host_HVout, relay + n, 0), 0u) << n;
    // Bytes +7 to +16 of the first node span the blink flag, control word, state and deadline;
    // left at 0xFF they could make a new node look armed.
    EXPECT_EQ(sram_bytes(SRAM_DevDly_List_Start_Addr + 7, 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(Add_DevDly_To_List(Dev_Host_HVout, relay, 0), 0u); // the 1928th, even an existing key
    EXPECT_EQ(DevActionGlobal.DevDlyNum, DevDlyNumMax);
    EXPECT_EQ(DevDlyAddr_Get(relay + 1926, 0), DevDly_Node_Addr(1926));
    EXPECT_EQ(DevDlyAddr_Get(relay + 1927, 0), 0u);
    run_until(hb_now_ns() + 200 * MS);
    EXPECT_TRUE(controls().empty());
}

TEST_F(DelayList, TaskVisitsOneNodeEveryTenMillisecondsInTurn) {
    run_until(hb_now_ns() + 50 * MS); // no node: nothing to visit
    EXPECT_EQ(DevActionGlobal.DevDlyi, 0);
    uint32_t nodes[3];
    for (int n = 0; n < 3; n++) {
        nodes[n] = Add_DevDly_To_List(Dev_Host_HVout, relay, uint16_t(n));
        // The three nodes are due at once, so any spacing between their controls comes from the
        // task's visits and not from their deadlines.
        DevDly_InfoSet(nodes[n], 1, uint16_t(0x0100 * (n + 1) | 1), DELAY_TIME_NONE << 8, DLY_BLINK_ONCE);
    }
    // 35 ms holds three visits 10 ms apart with a little to spare.
    run_until(hb_now_ns() + 35 * MS);
    std::vector<Test_Event> c = controls();
    ASSERT_EQ(c.size(), 3u);
    for (int n = 0; n < 3; n++) EXPECT_EQ(c[n].loop, n);
    EXPECT_GE(c[1].t_ns - c[0].t_ns, 9 * MS); // ten ticks of the 1 ms counter
    EXPECT_GE(c[2].t_ns - c[1].t_ns, 9 * MS);
}

} // namespace
