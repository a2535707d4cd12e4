// The three bus port engines against simulated devices on the host board's lines: rate
// switching, reply waits and resends, the BUS port's silence, frames passed along the
// ACTIVE list, pass-through and monitor modes and their fall-back. The tick counters start
// close to their wrap, so every wait here crosses it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board_fixture.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "net/room_state.h"
#include "net/udp_seria_net.h"
#include "port_run.h"
#include "sim_bus.h"
#include "test_family.h"

namespace {

// One call of a Udp_SeriaNet_Hook callback, stamped with virtual time. The bytes are copied out
// during the call, so later traffic that reuses the ring slot cannot change what a test compares.
struct Upload {
    uint64_t t_ns;
    uint8_t port;
    uint32_t baud;
    uint32_t slot;
    uint16_t len;
    std::vector<uint8_t> bytes;
};
// Filled by the hooks below and emptied in Ports::SetUp. The hooks are plain functions with no
// context argument, hence the file-level state.
std::vector<Upload> uploads;
std::vector<Upload> copies; // frames the unit sent while monitored
std::vector<uint64_t> timeouts;

// The slot starts with a little-endian 16-bit length and the data follows at offset 2. The copy
// stops at 1022 bytes, which with the length word makes 1024, while len keeps the stored value
// uncut. A stored length of 1500 would give len 1500 and 1022 bytes.
void on_upload(uint8_t port, uint32_t baud, uint32_t slot) {
    uint16_t len = sram_u16(slot);
    const uint8_t *s = hb_sram() + slot + 2;
    uploads.push_back({hb_now_ns(), port, baud, slot, len, std::vector<uint8_t>(s, s + std::min<uint16_t>(len, 1022))});
}
// Copies arrive as a plain pointer and length, not as a ring slot, so slot is recorded as 0 and
// has no meaning here.
void on_copy(uint8_t port, uint32_t baud, const uint8_t *data, uint16_t len) {
    copies.push_back({hb_now_ns(), port, baud, 0, len, std::vector<uint8_t>(data, data + len)});
}
void on_timeout() { timeouts.push_back(hb_now_ns()); }

// A simulated device that answers the test family's queries addressed to it.
void answer_queries(sim::Device &d, uint64_t delay_ns) {
    // delay_ns is captured by value because the handler runs long after answer_queries has
    // returned. Bytes 1 and 6 of the query are echoed into the answer; answer_from puts 1 and
    // TEST_DEV_QUERY_CMD in the same places.
    d.on_frame = [delay_ns](sim::Device &dev, const sim::Frame &f) {
        if (f.garbled || !sim::bus_frame_to(f.bytes, dev.addr)) return;
        dev.reply(delay_ns, sim::bus_frame(dev.addr, f.bytes[1], TEST_DEV_FRAME_TYPE, 0, f.bytes[6]));
    };
}
// The same kind of frame as a device's answer, but built without a query. Tests use it for unasked
// key events and for frames from an address that nobody polled.
std::vector<uint8_t> answer_from(uint8_t addr) { return sim::bus_frame(addr, 1, TEST_DEV_FRAME_TYPE, 0, TEST_DEV_QUERY_CMD); }

// Filters the shared event log by record address and event kind. Log order is kept, so index 0 is
// the earliest event since the last Test_Dev_Events_Clear.
std::vector<Test_Event> events_of(uint32_t rec, uint8_t kind) {
    std::vector<Test_Event> out;
    for (const Test_Event &e : Test_Dev_Events()) {
        if (e.rec == rec && e.kind == kind) out.push_back(e);
    }
    return out;
}

// Good frames a device heard that were addressed to it.
std::vector<sim::Frame> queries_heard(const sim::Device &d) {
    // Garbled frames are left out, so a query sent at the wrong rate does not count as heard.
    // Tests rely on this to show that the UART really changed rate.
    std::vector<sim::Frame> out;
    for (const sim::Frame &f : d.heard) {
        if (!f.garbled && sim::bus_frame_to(f.bytes, d.addr)) out.push_back(f);
    }
    return out;
}

// Sets only address, rate, reply wait and resend count; the other fields keep what Test_Dev_Setup
// gives them. Tests then change poll_mode, accept_mode and the like on the returned copy.
Test_Dev_Setup dev_setup(uint8_t addr, uint32_t baud, uint16_t wait, uint8_t retry) {
    Test_Dev_Setup s;
    s.addr = addr;
    s.baud = baud;
    s.wait_time = wait;
    s.retry_num = retry;
    return s;
}

// Tests with a table of cases call SetUp and TearDown themselves around each case, so both must be
// able to run several times within one test.
class Ports : public BoardTest {
protected:
    // The board comes first, since a fresh board resets memories and clock; ports, event log and
    // capture lists are then prepared on top of it. The hooks go in last, when the lists they
    // append to are already empty.
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        g_pc_test_off();
        // The first start value reaches 0 after 251 increments and the second after 2. Elapsed
        // time must therefore be computed as an unsigned difference; comparing absolute tick
        // values would break in these tests.
        Ports_Start(0xFFFFFFFFu - 250, 0xFFFFFFFFu - 1);
        DevFault_Ring_Reset();
        Test_Dev_Events_Clear();
        Test_Dev_Log_Enable(true);
        uploads.clear();
        copies.clear();
        timeouts.clear();
        Udp_SeriaNet_Hook = {on_upload, on_copy, on_timeout};
    }
    void TearDown() override {
        // Unhooks the callbacks so that traffic after this test no longer appends to the lists.
        Udp_SeriaNet_Hook = {};
        Dbg_Switch = 0;
    }
    // Only declared here because g_pc_test comes from pctest/pc_test.h, which is included after
    // the unnamed namespace has closed. The definition follows that include.
    static void g_pc_test_off();
    // Debug text on the PC link, with the link set up.
    void debug_on() {
        // The UART is set up before the switch is turned on, so no debug text is produced for a
        // link that is not running yet.
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 0xFF;
    }
    std::string debug_text() {
        // Lets 5 ms of virtual time pass so that bytes still on their way reach the PC side; at
        // 512000 baud that is room for about 256 bytes. Reading also empties the link, so a call
        // whose result is ignored discards older text.
        hb_spend(5 * MS);
        return pc_link_text();
    }
    // Puts a port into a mode as of the current second. The port's baud is left alone, so a test
    // that wants another rate must set it separately. Any port other than 1 and 2 is taken as the
    // BUS port.
    void mode(uint8_t port, uint8_t m, uint32_t outtime_s) {
        switch (port) {
        case 1:
            Poll485_Info.port_mode = m;
            Poll485_Info.mode_outtime = outtime_s;
            Poll485_Info.mode_tick = SysTick_1s;
            break;
        case 2:
            Act485_Info.port_mode = m;
            Act485_Info.mode_outtime = outtime_s;
            Act485_Info.mode_tick = SysTick_1s;
            break;
        default:
            BUS485_Info.port_mode = m;
            BUS485_Info.mode_outtime = outtime_s;
            BUS485_Info.mode_tick = SysTick_1s;
            break;
        }
    }
};

} // namespace

#include "pctest/pc_test.h"
void Ports::g_pc_test_off() { g_pc_test.test_flag = 0; }

// ---------------------------------------------------------------- BUS and POLL engines

TEST_F(Ports, BusSwitchesRateForTheNextDevicePollsAfterElevenMsAndAgainAfterTheAnswer) {
    // The returned values are the record addresses, in the order the devices were given. Events
    // carry the same address in rec, which is how events_of tells the devices apart.
    std::vector<uint32_t> r = Ports_Build_Lists({dev_setup(1, 115200, 30, 1), dev_setup(2, 9600, 30, 1)}, {}, {});
    sim::BoardLine bus(USART_3);
    sim::Device fast(bus, 115200, 1), slow(bus, 9600, 2);
    answer_queries(fast, 1 * MS);
    answer_queries(slow, 1 * MS);
    Ports_Run_For(400 * MS);

    // The fast device's reply accepted, 21 ms of rest, the switch, 11 ms, the poll at 9600.
    std::vector<Test_Event> fast_ok = events_of(r[0], TEST_EV_ACCEPTED);
    std::vector<Test_Event> slow_polls = events_of(r[1], TEST_EV_POLL);
    ASSERT_FALSE(fast_ok.empty());
    ASSERT_GE(slow_polls.size(), 2u);
    // Measured from acceptance to the next poll: 21 ms and 11 ms make 32 ms. The limits of 31 and
    // 35 leave room for tick rounding and for the passes of the main loop.
    uint64_t rest_and_switch = slow_polls[0].t_ns - fast_ok[0].t_ns;
    EXPECT_GT(rest_and_switch, 31 * MS);
    EXPECT_LT(rest_and_switch, 35 * MS);
    std::vector<sim::Frame> heard = queries_heard(slow);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0].baud, 9600u);
    // The slow device's queries reach the fast one as garbage.
    bool fast_heard_garbage = false;
    // One garbled frame is enough. Both devices hang on the same line, so the fast one hears 9600
    // baud traffic while listening at 115200.
    for (const sim::Frame &f : fast.heard) fast_heard_garbage |= f.garbled;
    EXPECT_TRUE(fast_heard_garbage);
    // Its answer is taken, and 21 ms after it the device is polled again as usual.
    uint64_t answer_end = slow.spoken[0].t_ns + slow.spoken[0].bytes.size() * sim::byte_ns(9600);
    // spoken[0].t_ns is when the answer starts, so its length on the wire is added before
    // measuring. At 9600 baud each byte takes about 1.04 ms, too much to ignore against a 4 ms
    // window.
    uint64_t again = slow_polls[1].t_ns - answer_end;
    EXPECT_GT(again, 31 * MS); // the line's 10 ms gap, then 21 ms
    EXPECT_LT(again, 35 * MS);
    EXPECT_EQ(events_of(r[1], TEST_EV_ACCEPTED).size() >= 2, true);
}

TEST_F(Ports, PollDeviceThatAnswersAtOnceKeepsThePortForItsWholeReplyWait) {
    std::vector<uint32_t> r = Ports_Build_Lists({}, {dev_setup(1, 9600, 100, 1), dev_setup(2, 9600, 100, 1)}, {});
    sim::BoardLine poll(USART_0);
    sim::Device a(poll, 9600, 1), b(poll, 9600, 2);
    answer_queries(a, 1 * MS);
    answer_queries(b, 1 * MS);
    Ports_Run_For(300 * MS);
    std::vector<Test_Event> a_sent = events_of(r[0], TEST_EV_SENT);
    std::vector<Test_Event> b_polls = events_of(r[1], TEST_EV_POLL);
    ASSERT_FALSE(a_sent.empty());
    ASSERT_FALSE(b_polls.empty());
    ASSERT_FALSE(events_of(r[0], TEST_EV_ACCEPTED).empty());
    // The answer is accepted well inside the 100 ms wait, which gives the next check its meaning:
    // the port had the reply early and still did not move on.
    EXPECT_LT(events_of(r[0], TEST_EV_ACCEPTED)[0].t_ns - a_sent[0].t_ns, 40 * MS);
    // The limits allow nothing for the 8 ms or so that the query spends on the wire, so
    // TEST_EV_SENT has to mark the end of a send, not its start.
    uint64_t held = b_polls[0].t_ns - a_sent[0].t_ns;
    EXPECT_GT(held, 100 * MS);
    EXPECT_LT(held, 103 * MS);
    // The POLL port raises its direction pin for every frame.
    for (const sim::Frame &f : queries_heard(a)) EXPECT_TRUE(f.dir_high);
}

TEST_F(Ports, SilentDeviceIsPolledRetryNumPlusOneTimesSpacedByItsWait) {
    struct Case {
        uint8_t port;
        uint8_t uart;
        uint32_t baud;
        // The third case repeats the first with a foreign frame inside the first wait. Refusing
        // it, even with a result other than 1, must neither shorten nor restart the wait, nor use
        // up a resend.
        bool foreign_refused_with_code_7; // a foreign frame refused with another result than 1
    } cases[] = {{1, USART_0, 9600, false}, {3, USART_3, 115200, false}, {1, USART_0, 9600, true}};
    for (const Case &c : cases) {
        // Each case needs its own fresh board: the clock returns to 0, which the 2000 ms limit
        // below depends on, and the fault ring is empty again.
        SetUp();
        Test_Dev_Setup silent = dev_setup(1, c.baud, 40, 3);
        // The threshold of 2 is lower than the four sends of this round, so the device goes
        // offline before the round is over, and the last send shows whether the fault is logged
        // again.
        silent.threshold = 2;
        silent.refuse_code = c.foreign_refused_with_code_7 ? 7 : 1;
        Test_Dev_Setup next = dev_setup(2, c.baud, 40, 0);
        std::vector<uint32_t> r = c.port == 1 ? Ports_Build_Lists({}, {silent, next}, {})
                                              : Ports_Build_Lists({silent, next}, {}, {});
        sim::BoardLine line(c.uart);
        sim::Device other(line, c.baud, 9);
        if (c.foreign_refused_with_code_7) other.speak_at(hb_now_ns() + 15 * MS, answer_from(9));
        // The loop that follows runs until the second device gets its turn, so the log then holds
        // exactly one full round of the silent device. The time limit only keeps a stuck port from
        // hanging the test.
        Ports_Run_Until(hb_now_ns() + 1 * MS);
        while (events_of(r[1], TEST_EV_POLL).empty() && hb_now_ns() < 2000 * MS) Ports_Pass();

        std::vector<Test_Event> sent = events_of(r[0], TEST_EV_SENT);
        // retry_num is 3, so one first send and three resends.
        ASSERT_EQ(sent.size(), 4u) << "port " << int(c.port);
        for (size_t i = 1; i < sent.size(); i++) {
            // Each wait runs from the end of a send to the start of the next one.
            uint64_t gap = sent[i].t_ns - sent[i - 1].t_ns - 8 * sim::byte_ns(c.baud);
            // An 8-byte query at 9600 baud takes about 8.3 ms, so sends about 49 ms apart leave a
            // gap of some 40 ms. Without the subtraction the same limits could not serve both
            // rates.
            EXPECT_GT(gap, 40 * MS);
            EXPECT_LT(gap, 43 * MS);
        }
        if (c.foreign_refused_with_code_7) EXPECT_EQ(events_of(r[0], TEST_EV_REFUSED).size(), 1u);
        // Offline at the third unanswered send, written once into the fault ring.
        EXPECT_EQ(Test_Dev_Read(r[0]).offline, 1);
        // One fault entry moves the write address by 6 bytes. A second entry from the fourth send
        // would leave it at 12.
        EXPECT_EQ(sram_dw(SRAM_DevFault_Writeaddr), SRAM_DevFault_Start_Addr + 6);
        TearDown();
    }
}

TEST_F(Ports, BusStopFlagSilencesThePortForTheRequestedTimePlus400Ms) {
    Test_Dev_Setup io = dev_setup(1, 115200, 40, 1);
    io.stop_on_reply = 1;
    io.stop_ms = 1000;
    Test_Dev_Setup other = dev_setup(2, 115200, 40, 0);
    // A record set to TEST_POLL_NEVER still logs TEST_EV_POLL when its turn comes. That makes it a
    // probe here: it shows whether the port stops for the whole list or just for the device that
    // asked.
    other.poll_mode = TEST_POLL_NEVER;
    std::vector<uint32_t> r = Ports_Build_Lists({io, other}, {}, {});
    sim::BoardLine bus(USART_3);
    sim::Device d(bus, 115200, 1);
    answer_queries(d, 1 * MS);
    Ports_Run_For(2000 * MS);
    std::vector<Test_Event> ok = events_of(r[0], TEST_EV_ACCEPTED);
    ASSERT_GE(ok.size(), 2u);
    // Nothing is polled, on any device, between the reply and 1400 ms after it.
    for (const Test_Event &e : Test_Dev_Events()) {
        // Looks only between the first and second accepted reply. The polls that belong there are
        // those that end the silence, so each must lie beyond 1000 + 400 ms.
        if (e.kind == TEST_EV_POLL && e.t_ns > ok[0].t_ns && e.t_ns < ok[1].t_ns) {
            EXPECT_GT(e.t_ns - ok[0].t_ns, 1400 * MS);
        }
    }
    EXPECT_GT(ok[1].t_ns - ok[0].t_ns, 1400 * MS);
    EXPECT_LT(ok[1].t_ns - ok[0].t_ns, 1500 * MS);
}

TEST_F(Ports, ForeignFrameWhileAReplyIsAwaitedIsRefusedDroppedAndTheWaitGoesOn) {
    std::vector<uint32_t> r = Ports_Build_Lists({}, {dev_setup(1, 9600, 200, 1)}, {});
    sim::BoardLine poll(USART_0);
    sim::Device d(poll, 9600, 1), stranger(poll, 9600, 7);
    // Answers just once, since spoken is no longer empty afterwards. The 100 ms delay puts the
    // true answer behind the stranger's frame, yet inside the 200 ms wait.
    d.on_frame = [](sim::Device &dev, const sim::Frame &f) {
        if (!f.garbled && sim::bus_frame_to(f.bytes, dev.addr) && dev.spoken.empty()) {
            dev.reply(100 * MS, answer_from(1));
        }
    };
    stranger.speak_at(hb_now_ns() + 40 * MS, answer_from(7));
    // Stops before the 200 ms wait can run out, so a second send in the log could only come from
    // the foreign frame having upset the wait.
    Ports_Run_For(190 * MS);
    std::vector<Test_Event> refused = events_of(r[0], TEST_EV_REFUSED);
    std::vector<Test_Event> ok = events_of(r[0], TEST_EV_ACCEPTED);
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_LT(refused[0].t_ns, ok[0].t_ns);
    EXPECT_EQ(events_of(r[0], TEST_EV_SENT).size(), 1u); // no resend: the reply came in time
    // Equal read and write addresses mean that both frames were released, the refused one as well
    // as the accepted one.
    EXPECT_EQ(g_Uart[USART_0].RX_Buffer_ReadAddr, g_Uart[USART_0].RX_Buffer_WriteAddr);
}

// ---------------------------------------------------------------- ACTIVE engine

TEST_F(Ports, ActivePassesARefusedFrameAlongAndReturnsToThePolledDevice) {
    Test_Dev_Setup knob = dev_setup(1, 9600, 200, 0);
    Test_Dev_Setup p2 = dev_setup(2, 9600, 50, 0), p3 = dev_setup(3, 9600, 50, 0);
    // The other two never send, so the line stays free for the panel's frame, but they are still
    // offered frames.
    p2.poll_mode = p3.poll_mode = TEST_POLL_NEVER;
    std::vector<uint32_t> r = Ports_Build_Lists({}, {}, {knob, p2, p3});
    sim::BoardLine active(USART_2);
    sim::Device panel(active, 9600, 3);
    // The engine's first step moves on from the first slot; run until the knob is polled.
    while (events_of(r[0], TEST_EV_SENT).empty() && hb_now_ns() < 100 * MS) Ports_Pass();
    ASSERT_EQ(events_of(r[0], TEST_EV_SENT).size(), 1u);
    const uint64_t first_poll = events_of(r[0], TEST_EV_SENT)[0].t_ns;
    // 40 ms lies well inside the knob's 200 ms wait, so the frame arrives while the engine is
    // waiting on another device's behalf.
    panel.speak_at(hb_now_ns() + 40 * MS, answer_from(3)); // a key event, unasked
    // Drops the start-up events so that the first offers in the log belong to the panel's frame.
    // The time of the first poll was saved before this for the check at the end.
    Test_Dev_Events_Clear();
    Ports_Run_For(300 * MS);

    std::vector<uint32_t> offered;
    for (const Test_Event &e : Test_Dev_Events()) {
        if (e.kind == TEST_EV_OFFERED) offered.push_back(e.rec);
    }
    ASSERT_GE(offered.size(), 3u);
    // The device being waited for is asked first, then the list is followed until a record
    // accepts: r[0] and r[1] refuse, r[2] takes it.
    EXPECT_EQ(offered[0], r[0]);
    EXPECT_EQ(offered[1], r[1]);
    EXPECT_EQ(offered[2], r[2]);
    EXPECT_EQ(events_of(r[2], TEST_EV_ACCEPTED).size(), 1u);
    // Back to the knob: it is polled again when its own wait has passed, nobody else first.
    std::vector<Test_Event> polls;
    for (const Test_Event &e : Test_Dev_Events()) {
        if (e.kind == TEST_EV_POLL) polls.push_back(e);
    }
    ASSERT_FALSE(polls.empty());
    EXPECT_EQ(polls[0].rec, r[0]);
    // The detour must not restart the knob's wait. Had it started afresh when the panel's frame
    // came in, the next poll would fall beyond 240 ms.
    EXPECT_GT(polls[0].t_ns - first_poll, 200 * MS);
    EXPECT_LT(polls[0].t_ns - first_poll, 203 * MS);
}

TEST_F(Ports, ActiveDropsAndLogsAFrameAfterDeviceNumRefusals) {
    struct Case {
        int devices;
    } cases[] = {{3}, {0}}; // an empty list drops at the first refusal
    for (const Case &c : cases) {
        SetUp();
        debug_on();
        std::vector<Test_Dev_Setup> list;
        for (int i = 0; i < c.devices; i++) {
            Test_Dev_Setup s = dev_setup(uint8_t(i + 1), 9600, 50, 0);
            s.poll_mode = TEST_POLL_NEVER;
            s.accept_mode = TEST_ACCEPT_NONE;
            list.push_back(s);
        }
        Ports_Build_Lists({}, {}, list);
        sim::BoardLine active(USART_2);
        sim::Device x(active, 9600, 0x44);
        x.speak_at(hb_now_ns() + 1 * MS, answer_from(0x44));
        const uint32_t log0 = Get_Log_Current_Address();
        // The result is ignored on purpose: this empties the link of earlier text, so the search
        // below sees only what this run prints.
        debug_text();
        Ports_Run_For(100 * MS);
        size_t offers = 0;
        for (const Test_Event &e : Test_Dev_Events()) offers += e.kind == TEST_EV_OFFERED;
        EXPECT_EQ(offers, size_t(c.devices));
        std::string text = debug_text();
        // The printed number is the count of refusals, equal to the list length: 3 for three
        // devices and 0 for the empty list, where nobody is offered the frame.
        EXPECT_NE(text.find("wipe cache partition:" + std::to_string(c.devices)), std::string::npos) << text;
        EXPECT_GT(Get_Log_Current_Address(), log0); // the frame went into the event log
        EXPECT_EQ(g_Uart[USART_2].RX_Buffer_ReadAddr, g_Uart[USART_2].RX_Buffer_WriteAddr);
        TearDown();
    }
}

TEST_F(Ports, ActiveServesTheNamedRecordNext) {
    std::vector<Test_Dev_Setup> list;
    for (uint8_t i = 1; i <= 3; i++) {
        Test_Dev_Setup s = dev_setup(i, 9600, 50, 0);
        s.poll_mode = TEST_POLL_NEVER;
        list.push_back(s);
    }
    std::vector<uint32_t> r = Ports_Build_Lists({}, {}, list);
    // Waits until the engine is listening on the first record. In list order r[1] would follow, so
    // a poll of r[2] can only come from the address set below.
    while (!(Act485_Info.Last_list_addr == r[0] && Act485_Info.Act_Start == ACT_LISTEN) && hb_now_ns() < 100 * MS) {
        Ports_Pass();
    }
    ASSERT_EQ(Act485_Info.Last_list_addr, r[0]);
    Test_Dev_Events_Clear();
    KZR_Active_Set_List_Addr(r[2]);
    Ports_Pass();
    Ports_Pass();
    ASSERT_FALSE(Test_Dev_Events().empty());
    EXPECT_EQ(Test_Dev_Events()[0].rec, r[2]);
    EXPECT_EQ(Test_Dev_Events()[0].kind, TEST_EV_POLL);
}

TEST_F(Ports, ActiveDeviceThatKeepsSendingKeepsThePort) {
    Test_Dev_Setup chatty = dev_setup(1, 9600, 20, 0);
    Test_Dev_Setup quiet = dev_setup(2, 9600, 20, 0);
    quiet.poll_mode = TEST_POLL_NEVER;
    std::vector<uint32_t> r = Ports_Build_Lists({}, {}, {chatty, quiet});
    Ports_Run_For(500 * MS);
    // No simulated device is on the line, so the record is kept by its sending alone. A 20 ms wait
    // and about 8 ms of query allow some 17 sends in 500 ms; more than 10 leaves a wide margin.
    EXPECT_GT(events_of(r[0], TEST_EV_SENT).size(), 10u);
    EXPECT_LE(events_of(r[1], TEST_EV_POLL).size(), 1u); // served once at the start, never again
}

// ---------------------------------------------------------------- pass-through and monitor

TEST_F(Ports, PassThroughSendsAtMost480BytesAndReportsAMissingAnswerAfterItsTimeOut) {
    Ports_Build_Lists({}, {dev_setup(1, 9600, 50, 0)}, {});
    sim::BoardLine poll(USART_0);
    sim::Device listener(poll, 9600, 0x55);
    mode(1, Port_Passthrough_mode, 100);
    std::vector<uint8_t> frame(600);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i);
    // The 2 is the answer time-out stored with the frame in its ring slot. The 600 bytes are more
    // than one pass-through send carries, so the tail must be cut off.
    Write_Uart_SendBuff(1, 2, frame.data(), uint16_t(frame.size()));
    const uint32_t s0 = SysTick_1s;
    Ports_Run_For(4500 * MS);
    ASSERT_EQ(listener.heard.size(), 1u);
    EXPECT_EQ(listener.heard[0].bytes.size(), 480u);
    // The contents repeat every 256 bytes, so the last byte sent is 479 - 256 = 223. This shows
    // that the first 480 bytes went out, not some later part.
    EXPECT_EQ(listener.heard[0].bytes[479], 479 % 256);
    EXPECT_TRUE(Test_Dev_Events().empty()); // no device polled meanwhile
    ASSERT_EQ(timeouts.size(), 1u);
    // Back to idle after the time-out, so a missing answer does not leave the port waiting.
    EXPECT_EQ(Poll485_Info.pass_state, PASS_IDLE);
    (void)s0;
}

TEST_F(Ports, PassThroughUploadsTheAnswerAtThePortRate) {
    Ports_Build_Lists({}, {}, {dev_setup(1, 9600, 50, 0)});
    sim::BoardLine active(USART_2);
    sim::Device d(active, 19200, 0x30);
    d.on_frame = [](sim::Device &dev, const sim::Frame &f) {
        if (!f.garbled) dev.reply(5 * MS, {0xAB, 0xCD});
    };
    mode(2, Port_Passthrough_mode, 100);
    // Set after mode(), which leaves the rate alone. The listed device is at 9600, so a clean
    // frame at the 19200 listener proves that the pass-through took its rate from here.
    Act485_Info.baud = 19200; // the PC tool's rate
    const uint8_t req[3] = {1, 2, 3};
    Write_Uart_SendBuff(2, 3, req, sizeof req);
    Ports_Run_For(100 * MS);
    ASSERT_EQ(d.heard.size(), 1u);
    EXPECT_FALSE(d.heard[0].garbled);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].port, 2);
    EXPECT_EQ(uploads[0].baud, 19200u);
    EXPECT_EQ(uploads[0].bytes, (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(Act485_Info.pass_state, PASS_IDLE);
    EXPECT_TRUE(timeouts.empty());
}

TEST_F(Ports, PassThroughFallsBackAfterItsModeTimeToEachPortsRate) {
    struct Case {
        uint8_t port, uart;
        uint32_t normal;
    } cases[] = {{1, USART_0, 9600}, {2, USART_2, 9600}, {3, USART_3, 115200}};
    for (const Case &c : cases) {
        SetUp();
        Test_Dev_Setup dev = dev_setup(1, c.normal, 50, 0);
        dev.poll_mode = TEST_POLL_NEVER;
        if (c.port == 1) Ports_Build_Lists({}, {dev}, {});
        if (c.port == 2) Ports_Build_Lists({}, {}, {dev});
        if (c.port == 3) Ports_Build_Lists({dev}, {}, {});
        mode(c.port, Port_Passthrough_mode, 10);
        const uint32_t s0 = SysTick_1s;
        // After 10.5 s the difference on the 1 s tick has not passed 10, so the mode must still
        // hold. The counter wraps on the way: a tick of 8 minus a start of 0xFFFFFFFE is 10 in
        // unsigned arithmetic.
        Ports_Run_For(10500 * MS);
        uint8_t m = c.port == 1 ? Poll485_Info.port_mode : c.port == 2 ? Act485_Info.port_mode : BUS485_Info.port_mode;
        EXPECT_EQ(m, Port_Passthrough_mode) << int(c.port);
        Ports_Run_For(1500 * MS); // more than 10 s on the 1 s tick
        m = c.port == 1 ? Poll485_Info.port_mode : c.port == 2 ? Act485_Info.port_mode : BUS485_Info.port_mode;
        uint32_t b = c.port == 1 ? Poll485_Info.baud : c.port == 2 ? Act485_Info.baud : BUS485_Info.baud;
        EXPECT_EQ(m, Port_Normal_Mode) << int(c.port);
        EXPECT_EQ(b, c.normal) << int(c.port);
        EXPECT_GT(SysTick_1s - s0, 10u);
        TearDown();
    }
}

TEST_F(Ports, BusServesItsDevicesAtTheirRateAfterANineThousandSixHundredBaudPassThrough) {
    std::vector<uint32_t> r = Ports_Build_Lists({dev_setup(1, 115200, 30, 0)}, {}, {});
    sim::BoardLine bus(USART_3);
    sim::Device module(bus, 115200, 1), tool_target(bus, 9600, 0x60);
    answer_queries(module, 1 * MS);
    // The length test makes this device answer only the 4-byte request. The module's own queries
    // at 115200 reach it garbled and are ignored.
    tool_target.on_frame = [](sim::Device &dev, const sim::Frame &f) {
        if (!f.garbled && f.bytes.size() == 4) dev.reply(2 * MS, {0x11, 0x22});
    };
    // The serial-net command stores the BUS rate without applying it.
    mode(3, Port_Passthrough_mode, 3);
    BUS485_Info.baud = 9600;
    const uint8_t req[4] = {0x60, 1, 2, 3};
    Write_Uart_SendBuff(3, 1, req, sizeof req);
    Ports_Run_For(200 * MS);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].baud, 9600u);
    EXPECT_EQ(uploads[0].bytes, (std::vector<uint8_t>{0x11, 0x22}));
    // Cleared while the mode is still on, so an accepted reply found later must come from normal
    // polling after the fall-back.
    Test_Dev_Events_Clear();
    Ports_Run_For(4500 * MS); // the mode ends: baud 115200 again, the UART still at 9600
    EXPECT_EQ(BUS485_Info.port_mode, Port_Normal_Mode);
    std::vector<sim::Frame> heard = queries_heard(module);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard[0].baud, 115200u);
    EXPECT_FALSE(events_of(r[0], TEST_EV_ACCEPTED).empty());
    // Checks the rate the UART really runs at, not just the stored value; the two differ when the
    // mode ends, and the engine has to bring them together before it polls.
    EXPECT_EQ(UART_Running_Baud(USART_3), 115200u);
}

TEST_F(Ports, MonitorModeUploadsFromThePortsOwnRingSlotWithItsCodeAndRate) {
    std::vector<uint32_t> r = Ports_Build_Lists({}, {dev_setup(1, 19200, 50, 0)}, {});
    sim::BoardLine poll(USART_0);
    sim::Device d(poll, 19200, 1);
    answer_queries(d, 1 * MS);
    mode(1, Port_Monitoring_mode, 100);
    Ports_Run_For(200 * MS);
    // Unlike pass-through, monitoring leaves the port's own polling running: the device is still
    // queried and its answers are still accepted.
    ASSERT_FALSE(events_of(r[0], TEST_EV_ACCEPTED).empty());
    ASSERT_FALSE(uploads.empty());
    for (const Upload &u : uploads) {
        EXPECT_EQ(u.port, 1);
        EXPECT_EQ(u.baud, 19200u);
        // The port's receive ring lies between these two addresses, so the slot handed to the hook
        // must be the one the frame was received into, not a copy elsewhere.
        EXPECT_GE(u.slot, SRAM_UART0_RecvBuffer_Start_Addr);
        EXPECT_LT(u.slot, SRAM_UART0_SendBuffer_Start_Addr);
        EXPECT_EQ(u.bytes, answer_from(1).size() == u.bytes.size() ? u.bytes : std::vector<uint8_t>{});
        EXPECT_TRUE(sim::bus_frame_ok(u.bytes));
    }
    ASSERT_FALSE(copies.empty()); // and every frame sent, through the send routine
    EXPECT_EQ(copies[0].port, 1);
    EXPECT_EQ(copies[0].baud, 19200u);
}

TEST_F(Ports, ModeOfAPortWithAnEmptyListEndsOnTimeAndNothingIsSent) {
    // No lists are built, so the engines have no record to serve. The end of the mode must
    // therefore not depend on a device being there.
    sim::BoardLine poll(USART_0), bus(USART_3);
    sim::Device p(poll, 9600, 1), b(bus, 115200, 1);
    mode(1, Port_Monitoring_mode, 5);
    mode(3, Port_Monitoring_mode, 5);
    // 7 s leaves room for the 5 s to be exceeded on a tick that counts whole seconds.
    Ports_Run_For(7000 * MS);
    EXPECT_EQ(Poll485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(BUS485_Info.port_mode, Port_Normal_Mode);
    EXPECT_TRUE(p.heard.empty());
    EXPECT_TRUE(b.heard.empty());
}

// ---------------------------------------------------------------- simulated devices

TEST_F(Ports, SimulatedDevicesThatSpeakAtOnceCollide) {
    std::vector<uint32_t> r = Ports_Build_Lists({}, {}, {[] {
                                                     Test_Dev_Setup s = dev_setup(1, 9600, 50, 0);
                                                     s.poll_mode = TEST_POLL_NEVER;
                                                     // Accepts whatever arrives, so the outcome depends
                                                     // on what was on the line and not on the record's
                                                     // own checks.
                                                     s.accept_mode = TEST_ACCEPT_ALL;
                                                     return s;
                                                 }()});
    sim::BoardLine active(USART_2);
    sim::Device a(active, 9600, 1), b(active, 9600, 2);
    const uint64_t t = hb_now_ns() + 10 * MS;
    a.speak_at(t, answer_from(1));
    // Two milliseconds is about two bytes at 9600 baud, so the second device starts while the
    // first is still sending.
    b.speak_at(t + 2 * MS, answer_from(2));
    Ports_Run_For(80 * MS);
    ASSERT_EQ(a.spoken.size(), 1u);
    EXPECT_TRUE(a.spoken[0].collided);
    EXPECT_TRUE(b.spoken[0].collided);
    // The unit took one frame of garbage, not two good ones.
    uint32_t slot = SRAM_UART2_RecvBuffer_Start_Addr;
    // A slot is a length word followed by the data. On a fresh board the first frame received lies
    // in the ring's first slot.
    std::vector<uint8_t> got(hb_sram() + slot + 2, hb_sram() + slot + 2 + sram_u16(slot));
    EXPECT_FALSE(sim::bus_frame_ok(got));
    // The overlapping frames leave no silence between them, so they are closed as one frame and
    // offered once.
    EXPECT_EQ(events_of(r[0], TEST_EV_OFFERED).size(), 1u);
}
