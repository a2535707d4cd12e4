// The bus I/O module driver against its simulated module on the BUS line and through direct
// calls: frame layouts of both generations, the poll order, repeats and offline counting,
// the version decision and the re-configuration after a lost configuration, confirmations,
// the three reply layouts into the record and the mirror, the clock, the music power-off,
// the DI loader and the access routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/rtc.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "devices/bus_io.h"
#include "io_fixture.h"
#include "local/lv_input.h"
#include "logic/dev_action.h"
#include "port_run.h"
#include "sim_bus.h"
#include "sim_io_devices.h"

namespace {

using Params = std::vector<uint8_t>;

// 2 bits per item from the first byte: (item, value) pairs into n bytes.
Params two_bit(size_t n, const std::vector<std::pair<unsigned, uint8_t>> &items) {
    Params p(n, 0);
    // Item i sits in byte i / 4 at bit 2 * (i % 4): item 5 with value 1 gives 0x04 in byte 1, item
    // 19 with value 3 gives 0xC0 in byte 4. Values must stay within 0 to 3 or they spill into the
    // next item, and i must be below 4 * n, since the index is not checked.
    for (auto [i, v] : items) p[i / 4] = uint8_t(p[i / 4] | (v << (2 * (i % 4))));
    return p;
}
// The first part is taken by value and returned, so calls can be nested to join several blocks in
// frame order without changing the callers' vectors.
Params cat(Params a, const Params &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Builds a block of 16-bit times, high byte first, with 0 in the slots that are not listed so that
// the block keeps its full length. Time 500 in slot 19 becomes 0x01 at byte 38 and 0xF4 at byte
// 39. A slot number must be below slots.
Params be16s(size_t slots, const std::vector<std::pair<unsigned, uint16_t>> &times) {
    Params p(2 * slots, 0);
    for (auto [i, t] : times) {
        p[2 * i] = uint8_t(t >> 8);
        p[2 * i + 1] = uint8_t(t);
    }
    return p;
}

// Fixture for one module record. Tests either call the driver directly through poll() and reply(),
// or attach a simulated module and let the port loop run; both ways meet in the record behind rec,
// which info() and edit() read and change. create() has to come first, because everything else
// uses rec.
class BusIo : public BoardTest {
protected:
    uint32_t rec = 0;
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        g_pc_test.test_flag = 0;
        // The watch on reports to the PC is installed after the base set-up and removed again in
        // TearDown, so it does not outlive the test.
        pc_reports_watch();
    }
    void TearDown() override {
        pc_reports_unwatch();
        Dbg_Switch = 0;
    }
    // The module record at address addr, alone on the BUS list; the clock near its wrap.
    void create(uint8_t addr = 0, uint32_t tick_1ms = 0xFFFFFFFFu - 20000) {
        // With the default tick the millisecond counter has 20001 steps left before it returns to
        // 0. Ages in these tests are therefore formed by unsigned subtraction, which stays right
        // across the wrap.
        Ports_Start(tick_1ms, 0xFFFFFFF0u);
        DevFault_Ring_Reset();
        Udp_RoomState_Ring_Reset();
        LOG_Pointers_Reset();
        // The module is created right after list 3 is opened, which puts it on the BUS list. Lists
        // 1, 2 and 0 are opened further down with nothing created between them, so they stay
        // empty.
        Ports_List_Begin(3);
        LOGICFILE_DEVICE_INFO d = io_decl(Dev_BUS_N7IO, addr, Bus_port, 1);
        // These two values differ on purpose from the 2 retries and 40 of wait time that the
        // creation test expects in the header, so a declaration that leaked through would show.
        d.retry = 7;
        d.writ_time = 300;
        KZR_BUS_NXIO_For_Logic_Init(&d, nullptr, 0);
        Ports_List_Begin(1);
        Ports_List_Begin(2);
        Ports_List_Begin(0);
        // The record is looked up by N7IOTYPE, although it was declared as Dev_BUS_N7IO. An
        // address of 0 means that nothing was found.
        rec = Find_AllDevice_List_Information(N7IOTYPE, addr);
        ASSERT_NE(rec, 0u);
    }
    // Returns a snapshot: changing it does not touch the record, and it does not follow later
    // polls or replies. Call it again after each step whose effect is to be checked.
    BUS_N7IO_INFO info() const {
        Device_Public_Information_G h;
        BUS_N7IO_INFO i;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
        return i;
    }
    // Reads the whole record, lets f change the copy and writes everything back. f must not call
    // driver code that writes the same record, because the write-back would overwrite that change
    // with the older copy.
    void edit(const std::function<void(BUS_N7IO_INFO &)> &f) {
        Device_Public_Information_G h;
        BUS_N7IO_INFO i;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
        f(i);
        Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
    }
    // A reply handed to the processing function from a receive slot.
    uint8_t reply(const std::vector<uint8_t> &f) {
        // The processing function takes an address in the simulated SRAM, so the frame is copied
        // there first. Only f.size() bytes are overwritten; the tail of a longer earlier reply
        // stays behind it, and the length argument alone tells the driver where this reply ends.
        const uint32_t at = SRAM_UART3_RecvBuffer_Start_Addr + 2;
        std::memcpy(hb_sram() + at, f.data(), f.size());
        return KZR_BUS_N7IO_Data_Processing(rec, at, uint16_t(f.size()));
    }
    // A record as after the version decision, awaiting the answer to an inquire numbered 5.
    void decided(uint8_t version) {
        // With this flag set and a version in the record, the next reply is decoded. With the flag
        // at 0 the next reply decides the version instead and its states are not taken.
        DI_Init_flg = 1;
        edit([&](BUS_N7IO_INFO &i) {
            i.N7IO_Version = version;
            i.DevSendSN = 5;
            i.Send_Type = KZR_N7IO_Inquire_CMD;
            // One bit per input: 0x7F covers inputs 0 to 6 of N7IO, 0x1FFF covers inputs 0 to 12.
            // The initial version 1 gets the larger mask too.
            i.NxIO_DI_Control_Flag = version == N7IO_VERSION_N7IO ? 0x7F : 0x1FFF;
        });
    }
    // One poll: the frame it put on the BUS line.
    std::vector<uint8_t> poll() {
        // Calling the cycle function directly leaves out the port loop, so no reply comes between
        // two polls and each counts as unanswered. A test that wants the last command treated as
        // answered has to reset DevSendCnt itself.
        KZR_BUS_N7IO_Cycle_Call(rec);
        std::vector<uint8_t> out;
        for (const hb_sent_byte &b : line_out(USART_3)) out.push_back(b.value);
        return out;
    }
    static const std::vector<uint8_t> inquire5;
};
// The 5 must stay equal to the DevSendSN that decided() writes; a reply with another sequence
// number is refused.
const std::vector<uint8_t> BusIo::inquire5 = sim::n7io_frame(5, KZR_N7IO_Inquire_CMD, {});

std::vector<uint8_t> cmds_of(const std::vector<sim::Frame> &frames) {
    std::vector<uint8_t> c;
    // The command is byte 6, behind sender, sequence, device type, receiver, length and checksum.
    // Each frame passed in must hold at least 7 bytes, as the index is not checked.
    for (const sim::Frame &f : frames) c.push_back(f.bytes[6]);
    return c;
}

// Runs the bus side until a condition holds or the time is up.
bool run_until(const std::function<bool()> &cond, uint64_t max_ns) {
    // The limit is simulated time. The condition is tested after each pass and not before the
    // first, and the function returns at the first pass where it holds. Tests use this to step in
    // between a frame and its reply.
    uint64_t end = hb_now_ns() + max_ns;
    while (hb_now_ns() < end) {
        Ports_Pass();
        if (cond()) return true;
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- frames

TEST_F(BusIo, FrameLayoutsOfBothGenerationsMatchAnIndependentEncoder) {
    create();
    struct Case {
        const char *name;
        // 0 is N7IO and 3 is NXIO; 1 is the value a record holds until the first reply has
        // decided. The version alone selects how many slots a frame has.
        uint8_t version;
        uint8_t cmd;
        std::function<void(BUS_N7IO_INFO &)> set;
        Params params;
    };
    // Relay 21 is flagged but lies beyond the 20 relays of N7IO, so it may appear only in the NXIO
    // frame. There the six bytes are 02 04 00 00 C0 08: relay 0 in byte 0, 5 in byte 1, 19 in byte
    // 4 and 21 in byte 5.
    auto relays = [](BUS_N7IO_INFO &i) {
        i.Relay_Control[0] = 2;
        i.Relay_Control[5] = 1;
        i.Relay_Control[19] = 3;
        i.Relay_Control[21] = 2;
        i.Relay_Control[7] = 2; // not flagged: not carried
        i.Relay_Control_Flag = (1u << 0) | (1u << 5) | (1u << 19) | (1u << 21);
    };
    // Modes go out only for flagged relays, but times go out for every slot: relay 19 is not
    // flagged, yet its 500 is in the frame. The parameters are 5 + 40 = 45 bytes for N7IO and 6 +
    // 48 = 54 for NXIO.
    auto relay_inching = [](BUS_N7IO_INFO &i) {
        i.Relay_Mode[1] = 1;
        i.Relay_Mode[22] = 3;
        i.Relay_Inching_Time[1] = 0x1234;
        i.Relay_Inching_Time[19] = 500;
        i.Relay_Inching_Control_Flag = (1u << 1) | (1u << 22);
    };
    auto outs = [](BUS_N7IO_INFO &i) {
        i.DO_Control[0] = 2;
        i.DO_Control[4] = 1;
        i.DO_Control[2] = 2; // not flagged
        // 0x11 flags outputs 0 and 4. Output 2 has a value but no flag, so its two bits must stay
        // 0.
        i.DO_Control_Flag = 0x11;
    };
    auto out_inching = [](BUS_N7IO_INFO &i) {
        i.DO_Mode[3] = 3;
        i.DO_Inching_Time[3] = 1000;
        i.DO_Inching_Time[1] = 7; // every DO slot carries its time
        i.DO_Inching_Control_Flag = 0x08;
    };
    // The four bytes that end both DI layouts: 1000 (0x03E8) and 3000 (0x0BB8), high byte first.
    const Params tail = {0x03, 0xE8, 0x0B, 0xB8};
    // Each expected parameter block is written out by hand and framed by the simulator's encoder,
    // so the driver is not compared with itself. For the DI command the blocks are types, levels,
    // detection times and the tail: 2 + 2 + 8 + 4 = 16 bytes for N7IO and 4 + 4 + 16 + 4 = 28 for
    // NXIO.
    const Case cases[] = {
        {"inquire", 0, KZR_N7IO_Inquire_CMD, [](BUS_N7IO_INFO &) {}, {}},
        {"relays of N7IO: 20 in 5 bytes", 0, KZR_N7IO_Set_Relay_CMD, relays, two_bit(5, {{0, 2}, {5, 1}, {19, 3}})},
        {"relays of NXIO: 24 in 6 bytes", 3, KZR_N7IO_Set_Relay_CMD, relays,
         two_bit(6, {{0, 2}, {5, 1}, {19, 3}, {21, 2}})},
        {"relay inching of N7IO", 0, KZR_N7IO_Set_Relay_Inching_CMD, relay_inching,
         cat(two_bit(5, {{1, 1}}), be16s(20, {{1, 0x1234}, {19, 500}}))},
        {"relay inching of NXIO", 3, KZR_N7IO_Set_Relay_Inching_CMD, relay_inching,
         cat(two_bit(6, {{1, 1}, {22, 3}}), be16s(24, {{1, 0x1234}, {19, 500}}))},
        {"DO of N7IO: 8 slots", 0, KZR_N7IO_Set_Do_CMD, outs, two_bit(2, {{0, 2}, {4, 1}})},
        {"DO of NXIO: 16 slots", 3, KZR_N7IO_Set_Do_CMD, outs, two_bit(4, {{0, 2}, {4, 1}})},
        {"DO inching of N7IO", 0, KZR_N7IO_Set_Do_Inching_CMD, out_inching,
         cat(two_bit(2, {{3, 3}}), be16s(8, {{1, 7}, {3, 1000}}))},
        {"DO inching of the initial layout", 1, KZR_N7IO_Set_Do_Inching_CMD, out_inching,
         cat(two_bit(4, {{3, 3}}), be16s(16, {{1, 7}, {3, 1000}}))},
        {"DI of N7IO: 8 inputs", 0, KZR_N7IO_Set_Di_CMD, [](BUS_N7IO_INFO &i) { i.DI_Control_Flag = 0x7F; },
         cat(cat(cat(two_bit(2, {{0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}, {5, 3}, {6, 1}}),
                     two_bit(2, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}})),
                 Params{2, 2, 2, 2, 2, 2, 2, 0}),
             tail)},
        {"DI of NXIO: 16 inputs, only flagged ones filled", 3, KZR_N7IO_Set_Di_CMD,
         [](BUS_N7IO_INFO &i) {
             // DI_Type keeps the level in its high and the type in its low four bits, and the
             // frame splits them into two blocks. 0x21 is sent as type 1 and level 2, the default
             // 0x13 as type 3 and level 1.
             i.DI_Type[2] = 0x21; // key, high level
             i.DI_Detection_Time[2] = 9;
             // Input 4 is left out (mask 0x1FEF), so its type, level and detection time stay 0,
             // the same as slots 13 to 15, which have no input behind them.
             i.DI_Control_Flag = 0x1FFF & ~(1u << 4);
         },
         cat(cat(cat(two_bit(4, {{0, 3}, {1, 3}, {2, 1}, {3, 3}, {5, 3}, {6, 1}, {7, 3}, {8, 3}, {9, 3}, {10, 3},
                                 {11, 3}, {12, 3}}),
                     two_bit(4, {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1},
                                 {11, 1}, {12, 1}})),
                 Params{2, 2, 9, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0}),
             tail)},
        {"music power-off of N7IO: no time", 0, KZR_N7IO_CloseMusic_CMD,
         [](BUS_N7IO_INFO &i) { i.Music_Power_Off_Time = 2000; }, {}},
        {"music power-off of NXIO: time low byte first", 3, KZR_N7IO_CloseMusic_CMD,
         [](BUS_N7IO_INFO &i) { i.Music_Power_Off_Time = 2000; }, {0xD0, 0x07}},
    };
    for (const Case &c : cases) {
        // Each case starts from a new copy of the created record and nothing is written back, so
        // flags set by one case cannot reach the next.
        BUS_N7IO_INFO i = info();
        i.N7IO_Version = c.version;
        c.set(i);
        uint8_t f[N7IO_FRAME_MAX];
        // The number 0x45 has the repeat bit 0x40 set on sequence 5; the builder has to put it
        // into byte 1 unchanged.
        uint16_t len = BUS_N7IO_Frame_Build(&i, c.cmd, 0x45, f);
        EXPECT_EQ(std::vector<uint8_t>(f, f + len), sim::n7io_frame(0x45, c.cmd, c.params)) << c.name;
    }
}

TEST_F(BusIo, ClockFrameCarriesTheModuleClockOrTheServerTimeRunOn) {
    create();
    // The fields are BCD in the order second, minute, hour, weekday, day, month, year. The frame
    // carries year, month, day, hour, minute, second, weekday, so a mix-up of the two orders shows
    // in the expected bytes.
    MCU_RTC_Data = S_RTC{0x56, 0x34, 0x12, 0x03, 0x15, 0x06, 0x25};
    BUS_N7IO_INFO i = info();
    uint8_t f[N7IO_FRAME_MAX];
    uint16_t len = BUS_N7IO_Frame_Build(&i, KZR_N7IO_SetRTC_CMD, 2, f);
    EXPECT_EQ(std::vector<uint8_t>(f, f + len),
              sim::n7io_frame(2, KZR_N7IO_SetRTC_CMD, {0x25, 0x06, 0x15, 0x12, 0x34, 0x56, 0x03}));

    // Server time 2025-06-15 12:34:56 (Sunday), stored 100 s ago: the frame says 12:36:36.
    Net_RTC_Data = S_RTC{0x56, 0x34, 0x12, 0x00, 0x15, 0x06, 0x25};
    // The builder adds the age of the server time: 56 s + 100 s = 156 s, which is 2 minutes and 36
    // seconds, so 12:34:56 becomes 12:36:36. The server-time bit set next makes it use
    // Net_RTC_Data instead of MCU_RTC_Data.
    g_time_info.Mcu_GetTime_tick = SysTick_1s - 100;
    DevActionGlobal.TimeSyncFlag = TIMESYNC_SERVER_TIME;
    len = BUS_N7IO_Frame_Build(&i, KZR_N7IO_SetRTC_CMD, 2, f);
    EXPECT_EQ(std::vector<uint8_t>(f, f + len),
              sim::n7io_frame(2, KZR_N7IO_SetRTC_CMD, {0x25, 0x06, 0x15, 0x12, 0x36, 0x36, 0x00}));
    EXPECT_EQ(Net_RTC_Data.minute, 0x34); // the stored value stays
    // DevActionGlobal is shared outside the fixture, so the bit is cleared by hand.
    DevActionGlobal.TimeSyncFlag = 0;
}

// ---------------------------------------------------------------- poll

TEST_F(BusIo, PollSendsTheFirstPendingCommandInItsOrder) {
    create();
    DevActionGlobal.TimeSyncFlag = TIMESYNC_SERVER_TIME | TIMESYNC_SET_MODULE_CLOCK;
    // Everything is made pending at once, so only the driver's own priority decides what each poll
    // sends. The power-off request starts at the present tick, since an old one would be dropped
    // without being sent.
    edit([](BUS_N7IO_INFO &i) {
        i.Music_Power_Off_Enable_Flag = 1;
        i.Music_Power_Off_Time = 2000;
        i.Music_Power_Off_Tick = SysTick_1ms;
        i.Relay_Control_Flag = 1;
        i.Relay_Inching_Control_Flag = 1;
        i.DI_Control_Flag = 1;
        i.DO_Control_Flag = 1;
        i.DO_Inching_Control_Flag = 1;
        i.Relay_Reset_Flag = 1;
    });
    // Each command is taken as confirmed before the next poll.
    const std::vector<std::pair<uint8_t, std::function<void(BUS_N7IO_INFO &)>>> order = {
        {KZR_N7IO_CloseMusic_CMD, [](BUS_N7IO_INFO &i) { i.Music_Power_Off_Enable_Flag = 0; }},
        {KZR_N7IO_Set_Relay_CMD, [](BUS_N7IO_INFO &i) { i.Relay_Control_Flag = 0; }},
        {KZR_N7IO_Set_Relay_Inching_CMD, [](BUS_N7IO_INFO &i) { i.Relay_Inching_Control_Flag = 0; }},
        {KZR_N7IO_Set_Di_CMD, [](BUS_N7IO_INFO &i) { i.DI_Control_Flag = 0; }},
        {KZR_N7IO_Set_Do_CMD, [](BUS_N7IO_INFO &i) { i.DO_Control_Flag = 0; }},
        {KZR_N7IO_Set_Do_Inching_CMD, [](BUS_N7IO_INFO &i) { i.DO_Inching_Control_Flag = 0; }},
        {KZR_N7IO_Set_Relay_CMD, [](BUS_N7IO_INFO &i) {
             // The reset flag has no command of its own. Once nothing of higher rank is pending,
             // the poll turns it into a Relay_Control_Flag with all 32 bits set and clears it,
             // which is why the relay command comes a second time in this order.
             EXPECT_EQ(i.Relay_Control_Flag, 0xFFFFFFFFu); // every relay's mode
             EXPECT_EQ(i.Relay_Reset_Flag, 0);
             i.Relay_Control_Flag = 0;
         }},
        {KZR_N7IO_SetRTC_CMD, [](BUS_N7IO_INFO &) {}},
        {KZR_N7IO_Inquire_CMD, [](BUS_N7IO_INFO &) {}},
    };
    for (const auto &[cmd, confirm] : order) {
        std::vector<uint8_t> f = poll();
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[6], cmd);
        edit([&](BUS_N7IO_INFO &i) {
            EXPECT_EQ(i.Send_Type, cmd);
            confirm(i);
            // An accepted reply would clear the send count. Left alone, the count would rise over
            // the nine polls and the module would be declared offline at the fourth.
            i.DevSendCnt = 0;
        });
    }
    // The clock request is taken; the server-time bit stays.
    EXPECT_EQ(DevActionGlobal.TimeSyncFlag, TIMESYNC_SERVER_TIME);
    DevActionGlobal.TimeSyncFlag = 0;

    // A power-off request past its time plus 400 ms is dropped and the list goes on.
    edit([](BUS_N7IO_INFO &i) {
        i.Music_Power_Off_Enable_Flag = 1;
        i.Music_Power_Off_Time = 2000;
        // 2400 ms is exactly the power-off time of 2000 plus the 400 allowed on top, so the
        // request has already run out and the pending DO command is sent in its place.
        i.Music_Power_Off_Tick = SysTick_1ms - 2400;
        i.DO_Control_Flag = 2;
    });
    EXPECT_EQ(poll()[6], KZR_N7IO_Set_Do_CMD);
    EXPECT_EQ(info().Music_Power_Off_Enable_Flag, 0);
}

TEST_F(BusIo, UnansweredSendsRepeatTheirNumberAndTheFourthCountedOneIsOffline) {
    create();
    BUS485_Info.BUS_Start = Baud_Wait;
    // A relay change is pending throughout, yet the polls during the rate change must send
    // inquires and leave it waiting.
    edit([](BUS_N7IO_INFO &i) { i.Relay_Control_Flag = 1; });
    const uint32_t tick0 = info().inquire_tick;
    // While the port waits for a rate change: inquires, never counted.
    for (int k = 0; k < 6; k++) {
        std::vector<uint8_t> f = poll();
        EXPECT_EQ(f[6], KZR_N7IO_Inquire_CMD);
        EXPECT_EQ(f[1], k + 1) << "a new number each time";
    }
    EXPECT_EQ(info().DevSendCnt, 0);
    EXPECT_EQ(info().DevOffline, 0);
    EXPECT_EQ(info().inquire_tick, tick0);
    EXPECT_TRUE(fault_records().empty());

    BUS485_Info.BUS_Start = B_Polling;
    std::vector<uint8_t> types;
    // The first counted send takes the new number 7. The following ones repeat it with the bit
    // 0x40 added, which gives 0x47.
    for (int k = 0; k < 3; k++) types.push_back(poll()[1]);
    EXPECT_EQ(info().DevOffline, 0);
    EXPECT_EQ(info().DevSendCnt, 3);
    types.push_back(poll()[1]); // the fourth counted send
    EXPECT_EQ(types, (std::vector<uint8_t>{7, 0x47, 0x47, 0x47}));
    BUS_N7IO_INFO i = info();
    EXPECT_EQ(i.DevOffline, 1);
    EXPECT_EQ(i.DevOfflineLast, 1);
    EXPECT_EQ(i.DevSendCnt, 0);
    EXPECT_EQ(poll()[1], 8) << "the count starts again, and with it the numbers";
    // Together with the poll just above these are seven counted sends, so a second run of four is
    // completed. The module is offline already, and neither a second fault nor a second log entry
    // may come from it.
    for (int k = 0; k < 6; k++) poll();
    EXPECT_EQ(fault_records(), (std::vector<Io_Record6>{{N7IOTYPE, 0, 1, 1}}));
    // The log and the status call use 2 for offline and 1 for online, while the last field of a
    // fault record is 1 for offline and 0 for back online.
    EXPECT_EQ(log_records(LogType_DEV_ONLINE), (std::vector<std::vector<uint8_t>>{{N7IOTYPE, 0, 2}}));
    EXPECT_EQ(Get_BUS_N7IO_Online_Status(rec), 2);

    // The next accepted reply: online again, logged and reported once.
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    // A reply has to carry the number of the last send, so it is read from the record. The same
    // reply is then processed twice, to show that only the change to online is recorded and not
    // each good reply.
    uint8_t sn = info().DevSendSN;
    EXPECT_EQ(reply(io.reply_to(sim::n7io_frame(sn, 0x21, {0, 0, 0, 0, 0}))), 0);
    EXPECT_EQ(reply(io.reply_to(sim::n7io_frame(sn, 0x21, {0, 0, 0, 0, 0}))), 0);
    EXPECT_EQ(fault_records(), (std::vector<Io_Record6>{{N7IOTYPE, 0, 1, 1}, {N7IOTYPE, 0, 1, 0}}));
    EXPECT_EQ(log_records(LogType_DEV_ONLINE),
              (std::vector<std::vector<uint8_t>>{{N7IOTYPE, 0, 2}, {N7IOTYPE, 0, 1}}));
    EXPECT_EQ(Get_BUS_N7IO_Online_Status(rec), 1);
}

// ---------------------------------------------------------------- version and configuration

TEST_F(BusIo, FirstReplyDecidesTheGenerationAndEveryInputIsConfiguredThen) {
    struct Case {
        // The lengths are whole frames, 7 bytes plus the parameters: DI 7 + 16 or 7 + 28, relays 7
        // + 5 or 7 + 6, outputs 7 + 2 or 7 + 4.
        sim::BusIoSim::Generation gen;
        uint8_t version, di_len, relay_len, do_len;
        uint16_t di_flag;
    };
    for (const Case &c : {Case{sim::BusIoSim::N7IO, 0, 23, 12, 9, 0x7F}, Case{sim::BusIoSim::NXIO, 3, 35, 13, 11, 0x1FFF}}) {
        SCOPED_TRACE(int(c.version));
        // Each generation starts on a fresh board, otherwise the second would begin with the
        // version the first one decided.
        ASSERT_TRUE(board_with_memories());
        create();
        DI_Init_flg = 0;
        sim::BoardLine bus(USART_3);
        sim::BusIoSim io(bus, c.gen);
        io.relay[0] = true; // the deciding reply is not decoded
        const uint8_t mirror0 = hb_sram()[SRAM_LOG_N7IO_Addr];
        // 1 is the undecided version from creation, so leaving it marks the deciding reply. The
        // checks that follow must run at once, before a later reply fills in the relay states.
        ASSERT_TRUE(run_until([&] { return info().N7IO_Version != 1; }, 100 * MS));
        EXPECT_EQ(info().Relay_Level_Actual_Start, 0u);
        EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr], mirror0);
        EXPECT_EQ(info().N7IO_Version, c.version);
        EXPECT_EQ(info().NxIO_DI_Control_Flag, c.di_flag);
        EXPECT_EQ(info().comm_version, c.version == 3 ? io.version_byte : 0);
        // Waits for the DI configuration to be confirmed, so that the relay and output commands
        // below are sent after it and the order of the first two commands is fixed.
        ASSERT_TRUE(run_until([&] { return info().DI_Control_Flag == 0; }, 100 * MS));
        BUS_N7IO_Control_Relay(rec, 2, 1);
        BUS_N7IO_Control_Do(rec, 1, 1);
        Ports_Run_For(300 * MS);
        std::vector<sim::Frame> cmds = io.commands();
        ASSERT_GE(cmds.size(), 4u);
        EXPECT_EQ(cmds[0].bytes[6], KZR_N7IO_Inquire_CMD);
        EXPECT_EQ(cmds[1].bytes[6], KZR_N7IO_Set_Di_CMD);
        EXPECT_EQ(cmds[1].bytes.size(), c.di_len);
        EXPECT_EQ(io.di_type[6], 1) << "input 6 configured as a key";
        // at(0) throws if no such frame was sent, which fails the test instead of reading past the
        // end of the list.
        EXPECT_EQ(io.commands(KZR_N7IO_Set_Relay_CMD).at(0).bytes.size(), c.relay_len);
        EXPECT_EQ(io.commands(KZR_N7IO_Set_Do_CMD).at(0).bytes.size(), c.do_len);
        EXPECT_TRUE(io.relay[2]);
        EXPECT_TRUE(io.dout[1]);
        EXPECT_EQ(info().DI_Control_Flag, 0);
        // Relay 0 was on in the module from the start and relay 2 was switched by the test: 0x01 +
        // 0x04 = 0x05. The outputs are in the fourth mirror byte, where output 1 gives 0x02.
        EXPECT_EQ(info().Relay_Level_Actual_Start, 0x05u);
        EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr], 0x05);
        EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr + 3], 0x02);
    }
}

TEST_F(BusIo, AModuleThatLostItsConfigurationGetsEveryInputThenOneFrameWithAllRelayModes) {
    create();
    DI_Init_flg = 0;
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    Ports_Run_For(150 * MS);
    BUS_N7IO_Control_Relay(rec, 3, 1);
    // Relay 21 exists only in the NXIO layout. Together with relay 3 it makes sure that both the
    // first and the last mode byte are restored.
    BUS_N7IO_Control_Relay(rec, 21, 1);
    Ports_Run_For(150 * MS);
    ASSERT_TRUE(io.relay[3] && io.relay[21]);
    // The commands seen so far are counted before the reboot, so that they can be cut off and only
    // the recovery is compared.
    const size_t before = io.commands().size();

    io.reboot(); // every input a dry contact again, every relay off
    Ports_Run_For(400 * MS);
    std::vector<uint8_t> after = cmds_of(io.commands());
    after.erase(after.begin(), after.begin() + long(before));
    // The inquire whose answer shows input 6 as a dry contact, two DI frames (the first
    // answer decides the version again), one relay frame, then inquires only.
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 5),
              (std::vector<uint8_t>{KZR_N7IO_Inquire_CMD, KZR_N7IO_Set_Di_CMD, KZR_N7IO_Set_Di_CMD,
                                    KZR_N7IO_Set_Relay_CMD, KZR_N7IO_Inquire_CMD}));
    EXPECT_EQ(std::count(after.begin(), after.end(), KZR_N7IO_Set_Relay_CMD), 1);
    std::vector<sim::Frame> relay_frames = io.commands(KZR_N7IO_Set_Relay_CMD);
    // The restored modes come from the record: relays 3 and 21 are on (value 2), which gives 0x80
    // in byte 0 and 0x08 in byte 5. Relays that were not commanded stay 0. The sequence number is
    // taken from the frame itself, because it is not under test here.
    EXPECT_EQ(relay_frames.back().bytes, sim::n7io_frame(relay_frames.back().bytes[1], KZR_N7IO_Set_Relay_CMD,
                                                         two_bit(6, {{3, 2}, {21, 2}})));
    EXPECT_TRUE(io.relay[3] && io.relay[21]);
    EXPECT_EQ(io.di_type[6], 1);
    EXPECT_EQ(info().DI_Reset_Flag, 0);
    EXPECT_EQ(info().Relay_Reset_Flag, 0);
}

TEST_F(BusIo, AResultThatDoesNotMatchKeepsTheCommandAndAnErrorResultIsRepeated) {
    create();
    DI_Init_flg = 0;
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    Ports_Run_For(150 * MS);
    io.result_override = 2; // answers the relay frame as if it were relay inching
    BUS_N7IO_Control_Relay(rec, 4, 1);
    // A reply whose result names another command is accepted as a frame but confirms nothing, so
    // the relay flag stays set and the command goes out again.
    ASSERT_TRUE(run_until([&] { return io.commands(KZR_N7IO_Set_Relay_CMD).size() == 2; }, 200 * MS));
    std::vector<sim::Frame> f = io.commands(KZR_N7IO_Set_Relay_CMD);
    // Sequence numbers take four bits, so 15 is followed by 0; the mask keeps the check right at
    // that step.
    EXPECT_EQ(f[1].bytes[1], uint8_t((f[0].bytes[1] + 1) & 0x0F)) << "the reply was accepted: a new number";
    Ports_Run_For(100 * MS);
    EXPECT_EQ(io.commands(KZR_N7IO_Set_Relay_CMD).size(), 2u);
    EXPECT_EQ(info().Relay_Control_Flag, 0u);

    io.error_replies = 1;
    BUS_N7IO_Control_Relay(rec, 4, 2);
    ASSERT_TRUE(run_until([&] { return io.commands(KZR_N7IO_Set_Relay_CMD).size() == 4; }, 300 * MS));
    f = io.commands(KZR_N7IO_Set_Relay_CMD);
    EXPECT_EQ(f[3].bytes[1], f[2].bytes[1] | BUS_Retry_Flag) << "refused like a bad frame: the same number, repeated";
    Ports_Run_For(100 * MS);
    EXPECT_FALSE(io.relay[4]);
}

// A change written while the frame that carries the channel awaits its reply must not be
// cleared by that reply's confirmation.
TEST_F(BusIo, AChangeWrittenWhileItsFrameAwaitsTheReplyGoesOutAtTheNextPoll) {
    create();
    DI_Init_flg = 0;
    sim::BoardLine bus(USART_3);
    // The last argument delays the simulated reply by 8 ms. That opens the gap between a frame and
    // its confirmation in which the test writes its second change.
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO, 8 * MS);
    Ports_Run_For(150 * MS);
    BUS_N7IO_Control_Relay(rec, 1, 1);
    BUS_N7IO_Control_Do(rec, 2, 1);
    ASSERT_TRUE(run_until([&] { return io.commands(KZR_N7IO_Set_Relay_CMD).size() == 1; }, 200 * MS));
    // Writing a relay also removes its bit from Last_Relay_Control_Flag, the set of channels the
    // frame on the line carried. The confirmation then leaves this relay's control flag set, and
    // the off state is sent at the next poll.
    BUS_N7IO_Control_Relay(rec, 1, 2); // the relay back off before the reply comes
    ASSERT_TRUE(run_until([&] { return io.commands(KZR_N7IO_Set_Do_CMD).size() == 1; }, 200 * MS));
    BUS_N7IO_Control_Do(rec, 2, 2);
    Ports_Run_For(300 * MS);
    EXPECT_FALSE(io.relay[1]);
    EXPECT_FALSE(io.dout[2]);
    // Exactly two frames each, one for on and one for off. With one, the second change would be
    // lost; a third would mean that the last confirmation had not cleared the flag.
    EXPECT_EQ(io.commands(KZR_N7IO_Set_Relay_CMD).size(), 2u);
    EXPECT_EQ(io.commands(KZR_N7IO_Set_Do_CMD).size(), 2u);
}

// ---------------------------------------------------------------- replies

TEST_F(BusIo, TheThreeReplyLayoutsFillTheRecordAndTheMirror) {
    struct Case {
        const char *name;
        sim::BusIoSim::Generation gen;
        bool n14;
        uint8_t version;
    };
    for (const Case &c : {Case{"N7IO", sim::BusIoSim::N7IO, false, 0}, Case{"N14IO", sim::BusIoSim::NXIO, true, 1},
                          Case{"NXIO", sim::BusIoSim::NXIO, false, 3}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(board_with_memories());
        // The watch is set again for the fresh board, so that the single report expected below
        // belongs to this case.
        pc_reports_watch();
        create();
        decided(c.version);
        edit([](BUS_N7IO_INFO &i) {
            i.DI_Type[1] = BUS_N7IO_DI_Pir_Type | BUS_N7IO_DI_Level_LOW;
            i.DI_Type[2] = BUS_N7IO_DI_Key_Type | BUS_N7IO_DI_Level_LOW;
        });
        g_pc_test.test_flag = PC_TEST_CONTROL;
        sim::BoardLine bus(USART_3);
        sim::BusIoSim io(bus, c.gen);
        io.n14io_layout = c.n14;
        io.di_type[1] = 2;
        io.di_type[2] = 1;
        // Input 6 has to answer as a key. A dry contact there is how the driver recognises a
        // module that lost its configuration, and it would start configuring again.
        io.di_type[6] = 1;
        io.level[0] = 1;
        io.level[1] = 1;
        io.key_event[2] = 3;
        // Relays 0, 9 and 17 give 0x000001 + 0x000200 + 0x020000 = 0x020201, one relay in each
        // byte. The mirror holds this low byte first as 01 02 02, followed by outputs 1 and 4 as
        // 0x12.
        io.relay[0] = io.relay[9] = io.relay[17] = true;
        io.dout[1] = io.dout[4] = true;
        std::vector<uint8_t> r = io.reply_to(inquire5);
        ASSERT_EQ(reply(r), 0);
        BUS_N7IO_INFO i = info();
        EXPECT_EQ(i.DI_Start[0], 1);
        EXPECT_EQ(i.DI_Start[1], 1);
        EXPECT_EQ(i.DI_Start[2], 3);
        EXPECT_EQ(i.DO_Level_Actual_Start, 0x12);
        EXPECT_EQ(i.Relay_Level_Actual_Start, 0x020201u);
        // The input states begin at byte 10 in the N7IO reply and at byte 12 in the two others.
        // They form a word of two or four bytes, low byte first, and only its first two bytes go
        // on to the mirror.
        const size_t states = c.version == 0 ? 10 : 12;
        const uint32_t word = c.version == 0 ? uint32_t(r[10] | r[11] << 8)
                                             : uint32_t(r[12] | r[13] << 8 | r[14] << 16 | uint32_t(r[15]) << 24);
        EXPECT_EQ(i.DI_Actual_State, word);
        EXPECT_EQ(i.DI_Perfect_State, word);
        const uint8_t *m = hb_sram() + SRAM_LOG_N7IO_Addr;
        EXPECT_EQ(std::vector<uint8_t>(m, m + 6), (std::vector<uint8_t>{0x01, 0x02, 0x02, 0x12, r[states], r[states + 1]}));
        EXPECT_EQ(i.DI_Init_flag, c.version == 1 ? 0 : 1) << "the initial layout never aligns the inputs";
        EXPECT_EQ(i.comm_version, c.version == 3 ? io.version_byte : 0);
        EXPECT_EQ(i.AC_period, c.version == 3 ? io.ac_period : 0);
        ASSERT_EQ(pc_reports.size(), 1u) << "the control test sees the mirror once";
        EXPECT_EQ(pc_reports[0].data, (std::vector<uint8_t>{0x01, 0x02, 0x02, 0x12}));
        EXPECT_EQ(pc_reports[0].kind, 2);
        // A change seen in the answer to an inquire is logged with the time since the poll.
        EXPECT_FALSE(log_records(LogType_DEV_COMM).empty());
        g_pc_test.test_flag = 0;
    }
}

// The module's input states are taken only a second after the inputs were configured
// again, except inputs 4-6 of the older module; then the view's last levels align.
TEST_F(BusIo, InputStatesWaitASecondAfterAReconfigurationThenTheViewsMayTakeOver) {
    create();
    decided(N7IO_VERSION_N7IO);
    // The inputs count as configured 500 ms ago, so the second of waiting is not over. Input 0
    // must stay at its old state while input 5, one of the exempt ones, is taken.
    edit([](BUS_N7IO_INFO &i) { i.DI_Reset_Tick = SysTick_1ms - 500; });
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::N7IO);
    io.di_type[6] = 1;
    io.level[0] = 1;
    io.level[5] = 1;
    ASSERT_EQ(reply(io.reply_to(inquire5)), 0);
    EXPECT_EQ(info().DI_Start[0], 0);
    EXPECT_EQ(info().DI_Start[5], 1);
    EXPECT_EQ(info().DI_Init_flag, 0);
    // 1001 ms is just past the waiting time. The same inquire number can be answered again,
    // because no poll has changed DevSendSN in between.
    edit([](BUS_N7IO_INFO &i) { i.DI_Reset_Tick = SysTick_1ms - 1001; });
    ASSERT_EQ(reply(io.reply_to(inquire5)), 0);
    EXPECT_EQ(info().DI_Start[0], 1);
    EXPECT_EQ(info().DI_Init_flag, 1);
    // The last levels are set equal to the present ones when the inputs are first known, so the
    // start-up state does not look like a change.
    EXPECT_EQ(info().DI_LastStart[0], 1);
    EXPECT_EQ(info().DI_LastStart[5], 1);
}

TEST_F(BusIo, RepliesAreCheckedInOrderAndShortOnesNeverReadPastTheirEnd) {
    create();
    decided(N7IO_VERSION_N7IO);
    sim::BoardLine bus(USART_3);
    sim::BusIoSim n7(bus, sim::BusIoSim::N7IO);
    n7.di_type[6] = 1;
    n7.relay[3] = true;
    auto reseal = [](std::vector<uint8_t> f) {
        f[4] = uint8_t(f.size());
        f[5] = 0;
        unsigned s = 0;
        for (uint8_t b : f) s += b;
        // The checksum is the complement of the sum of the other bytes, with its own place held at
        // 0 while adding. For 00 03 F1 01 09 xx 28 D0 07 the sum is 0x1FD, so the byte is the
        // complement of 0xFD, which is 0x02.
        f[5] = uint8_t(~s);
        return f;
    };
    const std::vector<uint8_t> good = n7.reply_to(inquire5);
    const uint8_t mirror0 = hb_sram()[SRAM_LOG_N7IO_Addr];
    struct Refused {
        const char *name;
        std::vector<uint8_t> frame;
        bool recorded; // the answered bit was recorded before the refusal
    };
    std::vector<uint8_t> longf = good;
    // One byte over the limit of 40, filled up with zeros and sealed again, so that the size is
    // the only thing wrong with it.
    longf.resize(41);
    std::vector<uint8_t> f;
    // The list follows the order of the checks. Size, length byte and checksum come first; a frame
    // that fails there does not count as an answer. The later ones are intact frames with one
    // wrong field, so the answer is recorded before they are refused. All but the length and
    // checksum cases are sealed again, or the checksum test would stop them too early.
    const Refused refused[] = {
        {"over 40 bytes", reseal(longf), false},
        {"7 bytes: no result byte", reseal(std::vector<uint8_t>(good.begin(), good.begin() + 7)), false},
        {"length byte", [&] { auto x = good; x[4] = 16; return x; }(), false},
        {"checksum", sim::with_bad_checksum(good), false},
        {"sender", reseal([&] { auto x = good; x[0] = 2; return x; }()), true},
        {"sequence", reseal([&] { auto x = good; x[1] = 6; return x; }()), true},
        {"device type", reseal([&] { auto x = good; x[2] = 0xF2; return x; }()), true},
        {"receiver", reseal([&] { auto x = good; x[3] = 1; return x; }()), true},
        {"command", reseal([&] { auto x = good; x[6] = 0xA1; return x; }()), true},
        {"error result", reseal([&] { auto x = good; x[7] = 0xF0; return x; }()), true},
    };
    for (const Refused &r : refused) {
        BUS_N7IO_INFO before = info();
        EXPECT_EQ(reply(r.frame), 1) << r.name;
        BUS_N7IO_INFO after = info();
        EXPECT_EQ(after.Relay_Level_Actual_Start, 0u) << r.name;
        // A recorded answer sets the fail count back to 0. The count is put to 3 after each case,
        // so that the next one can show whether it was cleared.
        EXPECT_EQ(after.comm_record.continue_fail_num == 0 && before.comm_record.continue_fail_num != 0, r.recorded) << r.name;
        edit([](BUS_N7IO_INFO &i) { i.comm_record.continue_fail_num = 3; });
    }
    // A reply shorter than its layout confirms and brings the module online, but holds no
    // state: it is not decoded.
    edit([](BUS_N7IO_INFO &i) {
        i.Relay_Control_Flag = 1;
        // A confirmation clears only the relays that the sent frame carried, so the sent mask has
        // to be filled in as a real poll would have done.
        i.Last_Relay_Control_Flag = 1;
        i.Send_Type = KZR_N7IO_Set_Relay_CMD;
        i.DevOffline = 1;
    });
    std::vector<uint8_t> short16 = n7.reply_to(sim::n7io_frame(5, KZR_N7IO_Set_Relay_CMD, Params(5, 0)));
    short16 = reseal(std::vector<uint8_t>(short16.begin(), short16.begin() + 16));
    EXPECT_EQ(reply(short16), 0);
    EXPECT_EQ(info().Relay_Control_Flag, 0u);
    EXPECT_EQ(info().DevOffline, 0);
    EXPECT_EQ(info().Relay_Level_Actual_Start, 0u);
    EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr], mirror0);

    // A deciding reply of 19 to 23 bytes selects the newer module without its version byte.
    DI_Init_flg = 0;
    sim::BusIoSim nx(bus, sim::BusIoSim::NXIO);
    std::vector<uint8_t> r20 = nx.reply_to(inquire5);
    r20 = reseal(std::vector<uint8_t>(r20.begin(), r20.begin() + 20));
    EXPECT_EQ(reply(r20), 0);
    EXPECT_EQ(info().N7IO_Version, N7IO_VERSION_NXIO);
    EXPECT_EQ(info().comm_version, 0);
}

TEST_F(BusIo, ModuleClockKeepsTheCalendarWhileItIsValidAndRunning) {
    struct Case {
        const char *name;
        // The clock takes bytes 24 to 30 (year, month, day, hour, minute, second, weekday) and the
        // mains period is byte 31. So 31 bytes hold a whole clock without the period, and 30 bytes
        // cut off the weekday and with it the clock.
        int len;                          // reply length (0: whole)
        std::function<void(std::vector<uint8_t> &)> patch;
        int replies;                      // replies of this kind in a row
        uint8_t time_select;              // afterwards (0 untouched from 1)
        uint8_t rtc_set_flag;
        uint8_t ac_period;
    };
    const Case cases[] = {
        {"32 bytes with a valid clock", 0, nullptr, 1, 2, 0, 50},
        {"31 bytes: a clock, no mains period", 31, nullptr, 1, 2, 0, 0xFF},
        {"30 bytes: no clock", 30, nullptr, 9, 1, 0, 0xFF},
        {"30 bytes ten times: the module clock is given up", 30, nullptr, 10, 1, 0, 0xFF},
        {"year 0x23 is refused and the clock sent", 0, [](std::vector<uint8_t> &f) { f[24] = 0x23; }, 1, 1, 1, 50},
        {"weekday 7 is refused", 0, [](std::vector<uint8_t> &f) { f[30] = 0x07; }, 1, 1, 1, 50},
        {"minute 0x5A is not BCD", 0, [](std::vector<uint8_t> &f) { f[28] = 0x5A; }, 1, 1, 1, 50},
        {"no date: not looked at", 0, [](std::vector<uint8_t> &f) { f[24] = f[25] = f[26] = 0; }, 1, 1, 0, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(board_with_memories());
        create();
        decided(N7IO_VERSION_NXIO);
        // These values are global and would carry over from case to case. 1 is the starting
        // selection, and 2 shows that the module clock was taken.
        g_time_info.time_select = 1;
        g_time_info.nxio_rtc_cnt = 0;
        sim::BoardLine bus(USART_3);
        sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
        io.di_type[6] = 1;
        io.set_clock(1750000000); // 2025-06-15 23:06:40 at UTC+8
        for (int k = 0; k < c.replies; k++) {
            std::vector<uint8_t> f = io.reply_to(inquire5);
            if (c.len) f.resize(size_t(c.len));
            // The patch comes after the cut, and length and checksum after both, so that each
            // reply is a valid frame whose clock alone is unusual. The driver must accept it even
            // when it refuses the clock.
            if (c.patch) c.patch(f);
            f[4] = uint8_t(f.size());
            f[5] = 0;
            unsigned s = 0;
            for (uint8_t b : f) s += b;
            f[5] = uint8_t(~s);
            ASSERT_EQ(reply(f), 0);
        }
        EXPECT_EQ(g_time_info.time_select, c.time_select);
        EXPECT_EQ(info().rtc_set_flag, c.rtc_set_flag);
        EXPECT_EQ(info().AC_period, c.ac_period);
        if (c.time_select == 2) {
            EXPECT_EQ(MCU_RTC_Data.year, 0x25);
            EXPECT_EQ(MCU_RTC_Data.hour, 0x23);
            EXPECT_EQ(RTC_Raw_Data.minute, 0x06);
        }
        // A refused clock leads to a request to set it, and the next poll sends the clock command
        // ahead of the inquire.
        if (c.rtc_set_flag) EXPECT_EQ(poll()[6], KZR_N7IO_SetRTC_CMD);
    }
}

TEST_F(BusIo, AModuleClockThatStandsStillFor200RepliesIsGivenUp) {
    create();
    decided(N7IO_VERSION_NXIO);
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    io.di_type[6] = 1;
    io.clock_frozen = true;
    // The first reply sets the calendar; then 200 with the same clock.
    for (int k = 0; k <= 200; k++) {
        ASSERT_EQ(reply(io.reply_to(inquire5)), 0);
        if (k < 200) ASSERT_EQ(g_time_info.time_select, 2) << k;
    }
    EXPECT_EQ(g_time_info.time_select, 1);
    EXPECT_EQ(rtc_err, 200);
    // A clock that moves again is taken again.
    io.clock_frozen = false;
    io.set_clock(1750000100);
    ASSERT_EQ(reply(io.reply_to(inquire5)), 0);
    EXPECT_EQ(g_time_info.time_select, 2);
    EXPECT_EQ(rtc_err, 0);
}

// ---------------------------------------------------------------- music power-off

TEST_F(BusIo, MusicPowerOffIsSentUntilConfirmedAndThenTheBusRests) {
    create();
    DI_Init_flg = 0;
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    // Waits until exactly the inquire and the DI frame have gone out and been confirmed, so that
    // the power-off request is the third frame and its sequence number is known to be 3.
    ASSERT_TRUE(run_until([&] { return io.commands().size() == 2 && info().DI_Control_Flag == 0; }, 200 * MS));
    BUS_N7IO_Music_Close_Control(1500); // at least 2000 ms
    ASSERT_TRUE(run_until([&] { return !io.commands(KZR_N7IO_CloseMusic_CMD).empty(); }, 100 * MS));
    // The requested 1500 ms is raised to 2000, which is 0x07D0 and goes out low byte first as D0
    // 07. The length byte 9 counts the whole frame.
    EXPECT_EQ(io.commands(KZR_N7IO_CloseMusic_CMD)[0].bytes,
              (std::vector<uint8_t>{0x00, 0x03, 0xF1, 0x01, 0x09, 0x02, 0x28, 0xD0, 0x07}));
    // The confirmation stops the port. The quiet time is measured from here: 2000 + 400 = 2400 ms,
    // checked 20 ms before its end and again after it.
    ASSERT_TRUE(run_until([&] { return BUS485_Info.BUS_Start == B_Stop; }, 50 * MS));
    const uint64_t quiet_from = hb_now_ns();
    const size_t n = bus.sent.size();
    Ports_Run_For(2380 * MS);
    EXPECT_EQ(bus.sent.size(), n) << "the BUS port rests for the power-off time plus 400 ms";
    Ports_Run_For(200 * MS);
    EXPECT_GT(bus.sent.size(), n);
    // Index n is the first byte sent after the rest, so its time gives the real length of the
    // pause.
    EXPECT_GT(bus.sent[n].t_ns - quiet_from, 2400 * MS);
    EXPECT_EQ(info().Music_Power_Off_Enable_Flag, 0);

    // Requests of 0 or 30000 ms and longer are ignored.
    BUS_N7IO_Music_Close_Control(0);
    // 30000 is the first value refused at the upper end. The flag was already 0, so it still being
    // 0 shows that neither call started a request.
    BUS_N7IO_Music_Close_Control(30000);
    EXPECT_EQ(info().Music_Power_Off_Enable_Flag, 0);

    // Unanswered, the request is repeated until its time plus 400 ms, then dropped.
    io.silent = true;
    const size_t sent0 = io.commands(KZR_N7IO_CloseMusic_CMD).size();
    // 2500 + 400 = 2900 ms, so the 3000 ms run covers the whole life of the request and the 500 ms
    // after it must add no further frame.
    BUS_N7IO_Music_Close_Control(2500);
    Ports_Run_For(3000 * MS);
    const size_t repeats = io.commands(KZR_N7IO_CloseMusic_CMD).size() - sent0;
    // More than ten repeats also show that the module going offline at the fourth unanswered send
    // does not end the request.
    EXPECT_GT(repeats, 10u);
    Ports_Run_For(500 * MS);
    EXPECT_EQ(io.commands(KZR_N7IO_CloseMusic_CMD).size() - sent0, repeats);
    EXPECT_EQ(info().Music_Power_Off_Enable_Flag, 0);
}

// ---------------------------------------------------------------- creation, DI loader, access

TEST_F(BusIo, CreationUsesTheModuleDefaultsWhateverTheDeclarationSays) {
    create(0);
    Device_Public_Information_G h;
    Dev_Header_Read(rec, &h);
    EXPECT_EQ(h.type, N7IOTYPE);
    EXPECT_EQ(h.port, Bus_port);
    EXPECT_EQ(h.baud, 115200u);
    EXPECT_EQ(h.retry_num, 2);
    EXPECT_EQ(h.wait_time, 40);
    EXPECT_EQ(h.Protocol, 0);
    EXPECT_EQ(h.data_len, 396);
    EXPECT_EQ(h.DevFunInfo.Dev_Output_Ctrl, 0u);
    EXPECT_EQ(BUS485_Info.device_num, 1);
    BUS_N7IO_INFO i = info();
    EXPECT_EQ(i.N7IO_Version, 1);
    for (int n = 0; n < 13; n++) {
        // Input 6 starts as a key of low level (0x11), the others as dry contacts of low level
        // (0x13). The difference matters later: the driver reads input 6 back as a key to tell
        // whether the module still has its configuration.
        EXPECT_EQ(i.DI_Type[n], n == 6 ? 0x11 : 0x13) << n;
        EXPECT_EQ(i.DI_Detection_Time[n], 2) << n;
    }
}

TEST_F(BusIo, DiLoaderTakesValidEntriesAndDefaultsForMissingOrBadOnes) {
    create(0);
    // Five inputs declared, three entries present (the third invalid), the rest missing.
    LOGICFILE_DEVICE_INFO d = io_decl(Dev_Host_LVinput, 9, Normal_Port, 1, 5);
    // An entry is type, level and debounce. The level is turned round on loading: 1 in the
    // declaration is stored as 2 (high) and 2 as 1 (low), so {2, 1, 7} becomes 0x22 and {1, 2, 4}
    // becomes 0x11. Type 4 is not valid.
    std::vector<uint8_t> p = io_payload(d, {{2, 1, 7}, {1, 2, 4}, {4, 1, 9}});
    p.insert(p.end(), {1, 1}); // half an entry: a key of high level, without its debounce
    KZR_BUS_NXIO_DI_For_Logic_Init(&d, p.data(), uint16_t(p.size()));
    BUS_N7IO_INFO i = info();
    EXPECT_EQ(i.DI_Type[0], 0x22); // PIR, high
    EXPECT_EQ(i.DI_Detection_Time[0], 7);
    EXPECT_EQ(i.DI_Type[1], 0x11); // key, low
    EXPECT_EQ(i.DI_Detection_Time[1], 4);
    // Three ways to reach the defaults: input 2 has an invalid type, input 3 only half an entry,
    // and input 4 no data at all.
    for (int n : {2, 3, 4}) {
        EXPECT_EQ(i.DI_Type[n], 0x13) << n;
        EXPECT_EQ(i.DI_Detection_Time[n], 2) << n;
    }
    EXPECT_EQ(i.DI_Type[6], 0x11) << "inputs past the count keep the creation defaults";
    const uint32_t view = Find_AllDevice_List_Information(Dev_Host_LVinput, 9);
    ASSERT_NE(view, 0u);
    NOR_LVINPUT_INFO v;
    Device_Public_Information_G h;
    Dev_Record_Read(view, &h, reinterpret_cast<uint8_t *>(&v), sizeof v);
    EXPECT_EQ(v.LVinputValidNum, 5);
    // The input view holds the address of the module record; this link is how it finds its module.
    EXPECT_EQ(v.DevN7IOAddr, rec);

    // A count over 13 configures 13 inputs; the view keeps up to 20 loops.
    LOGICFILE_DEVICE_INFO d2 = io_decl(Dev_Host_LVinput, 10, Normal_Port, 1, 30);
    std::vector<Io_Input_Cfg> all(30, Io_Input_Cfg{2, 2, 5});
    std::vector<uint8_t> p2 = io_payload(d2, all);
    KZR_BUS_NXIO_DI_For_Logic_Init(&d2, p2.data(), uint16_t(p2.size()));
    // Entry {2, 2, 5} is a PIR of low level, stored as 0x12. This includes input 6, whose key
    // default is replaced when the declaration reaches it.
    for (int n = 0; n < 13; n++) EXPECT_EQ(info().DI_Type[n], 0x12) << n;
    const uint32_t view2 = Find_AllDevice_List_Information(Dev_Host_LVinput, 10);
    Dev_Record_Read(view2, &h, reinterpret_cast<uint8_t *>(&v), sizeof v);
    EXPECT_EQ(v.LVinputValidNum, 20);
}

TEST_F(BusIo, AModuleAtAnotherAddressIsPolledButTheServicesOfAddressZeroFindNone) {
    create(5);
    sim::BoardLine bus(USART_3);
    sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
    DI_Init_flg = 0;
    Ports_Run_For(200 * MS);
    EXPECT_EQ(info().N7IO_Version, N7IO_VERSION_NXIO);
    // The record's address 5 only identifies it in the device list; on the line the receiver byte
    // is 1 all the same.
    for (const sim::Frame &f : io.commands()) EXPECT_EQ(f.bytes[3], 1) << "frames go to the module's address 1";
    BUS_N7IO_Music_Close_Control(5000);
    EXPECT_EQ(info().Music_Power_Off_Enable_Flag, 0);
    LOGICFILE_DEVICE_INFO d = io_decl(Dev_Host_LVinput, 1, Normal_Port, 1, 2);
    std::vector<uint8_t> p = io_payload(d, {{1, 1, 3}, {1, 1, 3}});
    KZR_BUS_NXIO_DI_For_Logic_Init(&d, p.data(), uint16_t(p.size()));
    // Without a module at address 0 the loader stops early: the inputs keep their creation
    // default, and no input view is created either.
    EXPECT_EQ(info().DI_Type[0], 0x13);
    EXPECT_EQ(Find_AllDevice_List_Information(Dev_Host_LVinput, 1), 0u);
}

TEST_F(BusIo, AccessRoutinesMapTheirStatesAndIgnoreWhatIsOutOfRange) {
    create();
    struct Case {
        bool relay;
        uint16_t loop, state;
        uint8_t mode; // 0: nothing changes
    };
    // State 1 is stored as 2, state 2 as 1 and state 3 as 3; 0 and 4 are ignored. The last valid
    // loops are relay 23 and output 4, so 24 and 5 are the first ones refused.
    const Case cases[] = {{true, 0, 1, 2}, {true, 23, 2, 1}, {true, 7, 3, 3}, {true, 24, 1, 0}, {true, 3, 4, 0},
                          {true, 3, 0, 0}, {false, 0, 1, 2}, {false, 4, 2, 1}, {false, 2, 3, 3}, {false, 5, 1, 0}};
    for (const Case &c : cases) {
        edit([](BUS_N7IO_INFO &i) {
            std::memset(i.Relay_Control, 0, sizeof i.Relay_Control);
            std::memset(i.DO_Control, 0, sizeof i.DO_Control);
            i.Relay_Control_Flag = 0;
            i.DO_Control_Flag = 0;
            // Both sent masks start with all bits set, so that the one bit removed by a write can
            // be seen. That removal protects the change from the confirmation of a frame already
            // under way.
            i.Last_Relay_Control_Flag = 0xFFFFFFFFu;
            i.Last_DO_Control_Flag = 0xFF;
        });
        if (c.relay) BUS_N7IO_Control_Relay(rec, c.loop, c.state);
        else BUS_N7IO_Control_Do(rec, c.loop, c.state);
        BUS_N7IO_INFO i = info();
        if (c.mode == 0) {
            EXPECT_EQ(i.Relay_Control_Flag | i.DO_Control_Flag, 0u) << c.loop << " " << c.state;
            continue;
        }
        if (c.relay) {
            EXPECT_EQ(i.Relay_Control[c.loop], c.mode);
            EXPECT_EQ(i.Relay_Control_Flag, 1u << c.loop);
            EXPECT_EQ(i.Last_Relay_Control_Flag, ~(1u << c.loop));
        } else {
            EXPECT_EQ(i.DO_Control[c.loop], c.mode);
            EXPECT_EQ(i.DO_Control_Flag, 1u << c.loop);
        }
    }
    // Would also show a write to a wrong place: the record is read again below and must not have
    // changed.
    BUS_N7IO_Control_Relay(0, 1, 1); // a zero address does nothing
    BUS_NXIO_Set_RTC_Time(0);
    EXPECT_EQ(info().rtc_set_flag, 0);
    BUS_NXIO_Set_RTC_Time(rec);
    EXPECT_EQ(info().rtc_set_flag, 1);
    edit([](BUS_N7IO_INFO &i) {
        i.comm_version = 0x21;
        i.AC_period = 49;
    });
    // Item 1 is the version byte and item 2 the mains period. An unknown item or a zero address
    // gives 0xFF.
    EXPECT_EQ(Get_Bus_NXIO_COMM_Info(rec, 1), 0x21);
    EXPECT_EQ(Get_Bus_NXIO_COMM_Info(rec, 2), 49);
    EXPECT_EQ(Get_Bus_NXIO_COMM_Info(rec, 3), 0xFF);
    EXPECT_EQ(Get_Bus_NXIO_COMM_Info(0, 1), 0xFF);
    // The device-state list reads the module's online state.
    uint8_t items[3];
    EXPECT_EQ(Gets_the_state_of_all_devices(items, 1), 0);
    EXPECT_EQ(items[0], N7IOTYPE);
    EXPECT_EQ(items[2], 1);
}
