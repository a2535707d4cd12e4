// The views on the bus I/O module and the relay outputs: input events from the module's
// channels (levels at start without events, press and release, hold timing, key codes),
// the output view's take-over and pass of DO changes, and the relay output's creation,
// control, group control and group read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/debug.h"
#include "bus/port_manage.h"
#include "devices/bus_io.h"
#include "io_fixture.h"
#include "local/hv_output.h"
#include "local/lv_input.h"
#include "local/lv_output.h"
#include "logic/dev_action.h"
#include "port_run.h"

namespace {

// Returns the private part of a record by value and drops the header. P has to be the struct that
// the record was created with, since the bytes land in it unconverted and its size sets the
// length. The result is a snapshot, so read again after each pass.
template <typename P> P priv_of(uint32_t rec) {
    Device_Public_Information_G h;
    P p;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    return p;
}
// Read, change, write back. The header goes back as it was read and the whole private part is
// rewritten, so f must not run a pass on the same record: the write would put the older bytes over
// its changes.
template <typename P> void priv_edit(uint32_t rec, const std::function<void(P &)> &f) {
    Device_Public_Information_G h;
    P p;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    f(p);
    Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
}
// Works for a record of any type, because the private length comes from the header: data_len less
// DEV_HEADER_LEN. Hence the separate header read first. Only DevCoord changes in the rewrite; the
// event tests later compare DevActionGlobal.Devi with it.
void set_coord(uint32_t rec) {
    Device_Public_Information_G h;
    uint8_t priv[DEV_PRIVATE_MAX];
    Dev_Header_Read(rec, &h);
    uint16_t n = uint16_t(h.data_len - DEV_HEADER_LEN);
    Dev_Record_Read(rec, &h, priv, n);
    h.DevCoord = Dev_Coord_Of(rec);
    Dev_Record_Write(rec, &h, priv, n);
}

// One bus I/O module at address 0 with an input view at address 7 and an output view at address 8.
// A test writes the module's record as if the bus had answered, runs a single pass of a view, then
// reads both records back. The three members are record addresses, 0 meaning not found.
class Views : public BoardTest {
protected:
    uint32_t io = 0, in = 0, out = 0;
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        g_pc_test.test_flag = 0;
        // Collects the reports meant for the PC tool in pc_reports and pc_udp_reports; TearDown
        // has to take the watch off again.
        pc_reports_watch();
        Ports_Start(0xFFFFFFFFu - 20000, 100);
        Udp_RoomState_Ring_Reset();
        // A record goes into the list begun last, so the order matters: the module is created
        // under list 3, lists 1 and 2 stay empty, and the two local views are created under list
        // 0.
        Ports_List_Begin(3);
        LOGICFILE_DEVICE_INFO m = io_decl(Dev_BUS_N7IO, 0, Bus_port, 1);
        KZR_BUS_NXIO_For_Logic_Init(&m, nullptr, 0);
        Ports_List_Begin(1);
        Ports_List_Begin(2);
        Ports_List_Begin(0);
        // Inputs: 0 dry contact, 1 motion sensor, 2 key, 3 dry contact.
        LOGICFILE_DEVICE_INFO d = io_decl(Dev_Host_LVinput, 7, Normal_Port, 1, 4);
        // The first number of each triple is the kind of input: 3 for a dry contact, 2 for a
        // motion sensor, 1 for a key.
        std::vector<uint8_t> p = io_payload(d, {{3, 2, 2}, {2, 2, 2}, {1, 2, 2}, {3, 2, 2}});
        KZR_BUS_NXIO_DI_For_Logic_Init(&d, p.data(), uint16_t(p.size()));
        KZR_Nor_Dev_LVoutput_Init(8);
        io = Find_AllDevice_List_Information(N7IOTYPE, 0);
        in = Find_AllDevice_List_Information(Dev_Host_LVinput, 7);
        out = Find_AllDevice_List_Information(Dev_Host_LVoutput, 8);
        // A fatal failure here keeps the test body from running, so no test works on record
        // address 0.
        ASSERT_TRUE(io && in && out);
        set_coord(in);
    }
    void TearDown() override { pc_reports_unwatch(); }
    void module(const std::function<void(BUS_N7IO_INFO &)> &f) { priv_edit<BUS_N7IO_INFO>(io, f); }
    BUS_N7IO_INFO module() const { return priv_of<BUS_N7IO_INFO>(io); }
    NOR_LVINPUT_INFO input() const { return priv_of<NOR_LVINPUT_INFO>(in); }
    NOR_LVOUTPUT_INFO output() const { return priv_of<NOR_LVOUTPUT_INFO>(out); }
    // The module's states became known with these input levels.
    void known(std::vector<uint8_t> levels) {
        module([&](BUS_N7IO_INFO &i) {
            // Both the present and the last level get the same value, so the module itself shows
            // no change and whatever a pass raises comes from the view's own comparison.
            for (size_t k = 0; k < levels.size(); k++) i.DI_Start[k] = i.DI_LastStart[k] = levels[k];
            i.DI_Init_flag = 1;
        });
    }
    // One slot for each of the four declared inputs. A slot holds a single event code, 0 when
    // idle, which stays over later passes until it is taken or a newer event replaces it.
    std::vector<uint8_t> pending() const {
        NOR_LVINPUT_INFO p = input();
        return std::vector<uint8_t>(p.DevReadBuf, p.DevReadBuf + 4);
    }
};

} // namespace

// ---------------------------------------------------------------- input view

TEST_F(Views, LevelsPresentWhenTheModuleIsKnownRaiseNoEventsLaterChangesDo) {
    // Before the module's states are known nothing is taken.
    Dev_LVinput_Dis(in);
    EXPECT_EQ(input().Dev_Init_Flag, 0);
    uint8_t level = 9;
    EXPECT_EQ(Dev_LVinput_Level_Get(in, 0, &level), 0) << "the presence detector waits";
    known({1, 0, 0, 0});
    // The first pass with the module known only stores the levels as the base for later
    // comparisons. Channel 0 is closed already, yet no press is raised for it.
    Dev_LVinput_Dis(in);
    EXPECT_EQ(pending(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Dev_LVinput_Level_Get(in, 0, &level), 1);
    // The view codes levels differently from the module: 1 stays 1 for closed, but the module's 0
    // becomes 2 for open, as channel 1 shows below.
    EXPECT_EQ(level, 1);
    Dev_LVinput_Level_Get(in, 1, &level);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(input().DevReadBufLast[0], 1);
    EXPECT_EQ(input().DevReadBufLast[1], 2);
    EXPECT_EQ(input().Dev_Init_Flag, 1);
    // A filler value, so that the coordinate found after the next pass must have been written by
    // that pass.
    DevActionGlobal.Devi = 0xEE;

    module([](BUS_N7IO_INFO &i) { i.DI_Start[0] = 0; });
    Dev_LVinput_Dis(in);
    EXPECT_EQ(pending()[0], LVINPUT_EV_RELEASE);
    EXPECT_EQ(DevActionGlobal.Devi, Dev_Coord_Of(in));
    // These three fields name the input that acted last. A press stores type, address and loop,
    // here Dev_Host_LVinput, 7, 1; a release puts them back to 255, 0, 0.
    auto last_input = [] {
        return std::vector<uint8_t>{DevActionGlobal.InputType, DevActionGlobal.InputAddr, DevActionGlobal.InputLoop};
    };
    EXPECT_EQ(last_input(), (std::vector<uint8_t>{255, 0, 0}));

    module([](BUS_N7IO_INFO &i) { i.DI_Start[1] = 1; });
    Dev_LVinput_Dis(in);
    EXPECT_EQ(pending()[1], LVINPUT_EV_PRESS);
    EXPECT_EQ(last_input(), (std::vector<uint8_t>{Dev_Host_LVinput, 7, 1}));

    // Key channels pass the module's event on and clear it there.
    for (uint8_t e : {uint8_t(2), uint8_t(3)}) {
        // On a key channel DI_Start carries an event code instead of a level. The view must clear
        // it after copying, or the next pass would take the same key event again. Code 2 is noted
        // as the last input, code 3 resets those fields.
        module([&](BUS_N7IO_INFO &i) { i.DI_Start[2] = e; });
        Dev_LVinput_Dis(in);
        EXPECT_EQ(pending()[2], e);
        EXPECT_EQ(module().DI_Start[2], 0);
        EXPECT_EQ(last_input(), e == 2 ? (std::vector<uint8_t>{Dev_Host_LVinput, 7, 2})
                                                         : (std::vector<uint8_t>{255, 0, 0}));
    }

    // The action engine consumes one event of the type it asks for.
    EXPECT_EQ(Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_PRESS), 0);
    // The release has been pending since channel 0 opened. Asking for a press just before answered
    // 0 and left it in place; only the matching type takes it, so the second request finds
    // nothing.
    EXPECT_EQ(Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_RELEASE), 1);
    EXPECT_EQ(Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_RELEASE), 0);
    EXPECT_EQ(Dev_LVinput_InType_Get(in, 4, 0), 0) << "loops past the declared count";
    EXPECT_EQ(Dev_LVinput_InType_Get(in, 3, 0), 1) << "type 0 matches an idle loop";
}

TEST_F(Views, LevelCodesTwoAndThreeAreNotedAndReportedButRaiseNothing) {
    known({0, 0, 0, 0});
    Dev_LVinput_Dis(in);
    g_pc_test.test_flag = PC_TEST_INPUT;
    // A dry contact knows levels 0 and 1. Code 2 is copied to DI_LastStart, so it counts as seen
    // and is not reported on each pass, while the view's own level stays at 2, open.
    module([](BUS_N7IO_INFO &i) { i.DI_Start[3] = 2; });
    Dev_LVinput_Dis(in);
    EXPECT_EQ(pending(), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(module().DI_LastStart[3], 2);
    EXPECT_EQ(input().DevReadBufLast[3], 2) << "the level is unchanged";
    ASSERT_EQ(pc_reports.size(), 1u);
    EXPECT_EQ(pc_reports[0].kind, 1);
    EXPECT_EQ(pc_reports[0].type, N7IOTYPE);
    // Two bits per channel, lowest channel first: code 2 on channel 3 is 2 << 6 = 0x80 in the
    // first byte.
    EXPECT_EQ(pc_reports[0].data, (std::vector<uint8_t>{0x80, 0, 0, 0}));

    // The same over UDP: a 7-byte frame to the PC tool.
    g_pc_test.test_flag = PC_TEST_INPUT_UDP;
    module([](BUS_N7IO_INFO &i) { i.DI_Start[1] = 1; });
    Dev_LVinput_Dis(in);
    ASSERT_EQ(pc_udp_reports.size(), 1u);
    // Code 1 on channel 1 is 1 << 2 = 0x04. Channel 3 still stands at code 2 but adds no 0x80, so
    // a report carries only the channels that changed in this pass.
    EXPECT_EQ(pc_udp_reports[0], (std::vector<uint8_t>{0x11, N7IOTYPE, 0, 0x04, 0, 0, 0}));
}

TEST_F(Views, AHeldDryContactHoldsEveryTwoSecondsOnceEachHoldWasTaken) {
    known({0, 0, 0, 0});
    Dev_LVinput_Dis(in);
    // The contact and the motion sensor close on a second boundary and stay closed for 5 s;
    // an action takes each hold 50 ms after it is raised.
    const uint32_t s0 = SysTick_1s;
    while (SysTick_1s == s0) hb_spend(1 * MS);
    const uint64_t t0 = hb_now_ns();
    module([](BUS_N7IO_INFO &i) {
        i.DI_Start[0] = 1;
        i.DI_Start[1] = 1;
    });
    std::vector<uint64_t> holds;
    uint64_t raised = 0;
    // Five seconds leave room for the holds at 2 s and 4 s but end before one at 6 s.
    while (hb_now_ns() < t0 + 5000 * MS) {
        Dev_LVinput_Dis(in);
        // The press is taken at once to free the slot, since a hold is expected only after the
        // event before it was consumed.
        if (pending()[0] == LVINPUT_EV_PRESS) Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_PRESS);
        // The hold stays pending for 50 ms, about ten passes; raised being nonzero keeps it from
        // being recorded more than once.
        if (pending()[0] == LVINPUT_EV_HOLD && raised == 0) {
            raised = hb_now_ns();
            holds.push_back(raised - t0);
        }
        if (raised && hb_now_ns() - raised >= 50 * MS) {
            EXPECT_EQ(Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_HOLD), 1);
            raised = 0;
        }
        EXPECT_NE(pending()[1], LVINPUT_EV_HOLD) << "a motion sensor does not hold";
        hb_spend(5 * MS);
    }
    ASSERT_EQ(holds.size(), 2u);
    EXPECT_NEAR(double(holds[0]) / double(MS), 2000.0, 10.0);
    // The first hold was taken at about 2050 ms, yet the second comes at 4000 and not at 4050: the
    // period does not restart when an event is taken.
    EXPECT_NEAR(double(holds[1]) / double(MS), 4000.0, 10.0);

    // A hold nobody takes stays the one pending event.
    const uint32_t s1 = SysTick_1s;
    // Runs on past the 6 s and 8 s marks without taking anything, so more than one hold falls due
    // while the slot is occupied.
    while (SysTick_1s < s1 + 5) {
        Dev_LVinput_Dis(in);
        hb_spend(5 * MS);
    }
    EXPECT_EQ(pending()[0], LVINPUT_EV_HOLD);
    Dev_LVinput_InType_Get(in, 0, LVINPUT_EV_HOLD);
    module([](BUS_N7IO_INFO &i) { i.DI_Start[0] = 0; });
    Dev_LVinput_Dis(in);
    EXPECT_EQ(pending()[0], LVINPUT_EV_RELEASE);
}

// ---------------------------------------------------------------- output view

TEST_F(Views, OutputViewTakesTheModuleStatesOverOnceKnownThenPassesDoChanges) {
    // Before the module is known a change is passed on already.
    TQM_LVoutput_Control_State(0, 0, out, 0, 1);
    // DO_Control_Flag is a bit mask by output, so a change of loop 0 shows as 1. The view's
    // init_flag stays 0 because the module has not given its levels yet.
    Dev_LVoutput_Dis(out);
    EXPECT_EQ(output().init_flag, 0);
    EXPECT_EQ(module().DO_Control_Flag, 1);
    module([](BUS_N7IO_INFO &i) {
        i.DO_Control_Flag = 0;
        i.DO_Level_Actual_Start = 0x12; // outputs 1 and 4 on
        i.DI_Init_flag = 1;
    });
    Dev_LVoutput_Dis(out);
    NOR_LVOUTPUT_INFO o = output();
    EXPECT_EQ(o.init_flag, 1);
    // 0x12 is binary 10010, bits 1 and 4. Loop 0 was commanded on earlier and now reads 0: at
    // take-over the module's actual levels replace the view's.
    EXPECT_EQ(std::vector<uint8_t>(o.DevLVoutputState, o.DevLVoutputState + 6), (std::vector<uint8_t>{0, 1, 0, 0, 1, 0}));
    EXPECT_EQ(module().DO_Control_Flag, 0) << "taking over sends nothing";

    struct Case {
        uint16_t loop, ctrl;
        uint8_t state;        // of the loop afterwards
        uint8_t module_code;  // DO_Control of the loop after the pass; 0: flag not set
    };
    // The cases run in order on the same record, so each starts from the states left before it.
    // Loop 2, for instance, must still be off after control 3 for 0x0201, low byte 1, to count as
    // a change.
    const Case cases[] = {
        {0, 0x0004, 1, BUS_N7IO_OUT_HIGH}, // toggle an output that is off
        {1, 0x0104, 0, BUS_N7IO_OUT_LOW},  // the low byte chooses: a toggle with a value
        {4, 0x0001, 1, 0},                 // already on
        {2, 0x0003, 0, 0},                 // not a control of this view
        {2, 0x0201, 1, BUS_N7IO_OUT_HIGH},
        {7, 0x0001, 1, 0},                 // past the five outputs: kept in the view
        {20, 0x0001, 0, 0},                // past the view's loops
    };
    g_pc_test.test_flag = PC_TEST_CONTROL_UDP;
    for (const Case &c : cases) {
        // Clears what the case before left in the module, so that a code or flag seen afterwards
        // comes from this pass.
        module([](BUS_N7IO_INFO &i) {
            i.DO_Control_Flag = 0;
            std::memset(i.DO_Control, 0, sizeof i.DO_Control);
        });
        pc_reports.clear();
        TQM_LVoutput_Control_State(0, 0, out, c.loop, c.ctrl);
        // Read before the pass: the control changes the view's state at once, and the pass only
        // carries it to the module. The answer is 1 for on, 2 for off and 0 for a loop out of
        // range.
        EXPECT_EQ(LVoutput_Loop_State(out, c.loop), c.loop >= 20 ? 0 : c.state ? 1 : 2) << c.loop;
        Dev_LVoutput_Dis(out);
        BUS_N7IO_INFO m = module();
        if (c.module_code) {
            EXPECT_EQ(m.DO_Control[c.loop], c.module_code) << c.loop;
            EXPECT_EQ(m.DO_Control_Flag, 1u << c.loop) << c.loop;
        } else {
            EXPECT_EQ(m.DO_Control_Flag, 0) << c.loop;
        }
        // Loop 7 has no output on the module, so no flag is set, but the change is still reported
        // to the PC tool once.
        const bool passed = c.module_code != 0 || c.loop == 7;
        EXPECT_EQ(pc_reports.size(), passed ? 1u : 0u) << c.loop;
    }
    // The pass also stores loop 7 as handled, which keeps later passes from seeing the same change
    // again.
    EXPECT_EQ(output().DevLVoutputStateLast[7], 1);
}

// ---------------------------------------------------------------- relay outputs

namespace {
// Relay records alone, created list by list in the loader's order (BUS, POLL, ACTIVE).
class Relays : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFFFFu - 20000, 100);
    }
    // Walks the ports in list order and creates under each only the relays declared for it, so the
    // declarations may come in any order. Each declaration is copied because the creation routine
    // takes a pointer to a modifiable one.
    void build(const std::vector<LOGICFILE_DEVICE_INFO> &decls) {
        for (uint8_t port : {uint8_t(Bus_port), uint8_t(Polling_Port), uint8_t(Active_Port), uint8_t(Normal_Port)}) {
            Ports_List_Begin(port);
            for (LOGICFILE_DEVICE_INFO d : decls)
                if (d.port == port) KZR_Nor_Dev_HVout_For_Logic_Init(&d, nullptr, 0);
        }
    }
    uint32_t relay(uint8_t addr, uint8_t port, uint8_t version, uint16_t outputs) {
        build({io_decl(Dev_Host_HVout, addr, port, version, 0, outputs, 9600)});
        return Find_AllDevice_List_Information(Dev_Host_HVout, addr);
    }
};
} // namespace

TEST_F(Relays, CreationKeepsItsChannelsInRangeAndWaitsByProtocol) {
    struct Case {
        uint8_t addr, port, version;
        uint16_t outputs;
        bool created;
        uint8_t channels, retry;
        uint16_t wait;
        bool polled;
    };
    // The channel count is held to 1..24: 0 outputs gives 1 and 30 gives 24. Version 1 gets 2
    // tries and a wait of 40, the others 3 and 100. Version 7 sits on the polling port without
    // being polled, and a relay on the normal port is not created.
    const Case cases[] = {
        {20, Polling_Port, 2, 0, true, 1, 3, 100, true}, {21, Polling_Port, 2, 30, true, 24, 3, 100, true},
        {22, Bus_port, 1, 8, true, 8, 2, 40, true},      {23, Active_Port, 3, 4, true, 4, 3, 100, false},
        {24, Polling_Port, 7, 4, true, 4, 3, 100, false}, {25, Normal_Port, 1, 4, false, 0, 0, 0, false},
    };
    std::vector<LOGICFILE_DEVICE_INFO> decls;
    for (const Case &c : cases) decls.push_back(io_decl(Dev_Host_HVout, c.addr, c.port, c.version, 0, c.outputs, 9600));
    build(decls);
    // Addresses 20, 21 and 24 are on the polling port; 24 counts although polling_cf is 0 for it.
    EXPECT_EQ(Poll485_Info.device_num, 3);
    EXPECT_EQ(BUS485_Info.device_num, 1);
    EXPECT_EQ(Act485_Info.device_num, 1);
    for (const Case &c : cases) {
        const uint32_t r = Find_AllDevice_List_Information(Dev_Host_HVout, c.addr);
        ASSERT_EQ(r != 0, c.created) << int(c.addr);
        if (!c.created) continue;
        Device_Public_Information_G h;
        NOR_HVOUT_INFO p;
        Dev_Record_Read(r, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        EXPECT_EQ(h.port, c.port);
        EXPECT_EQ(p.HVoutLoopValidNum, c.channels) << int(c.addr);
        EXPECT_EQ(h.retry_num, c.retry) << int(c.addr);
        EXPECT_EQ(h.wait_time, c.wait) << int(c.addr);
        EXPECT_EQ(h.Protocol, c.version);
        EXPECT_EQ(h.baud, 9600u);
        EXPECT_EQ(h.polling_cf != 0, c.polled) << int(c.addr);
        EXPECT_NE(h.DevFunInfo.Dev_Output_Ctrl, 0u);
        EXPECT_NE(h.DevFunInfo.Dev_Output_Loop_Group_State_Get_ptr, 0u);
    }
}

TEST_F(Relays, ControlTakesOnlyOnOrOffAndResendsASameStateOnlyWhenAsked) {
    const uint32_t r = relay(3, Active_Port, 3, 4);
    ASSERT_NE(r, 0u);
    struct Case {
        uint16_t loop, ctrl;
        int state; // HVout_Loop_State afterwards; -1: unchanged write-free
    };
    // The whole control word has to be 1 or 2. Unlike the low-voltage output, which looks at the
    // low byte, 0x0101 changes nothing here. Loop 4 is past the four channels and reads 0.
    const Case cases[] = {{0, 1, 1}, {0, 2, 2}, {1, 3, 2}, {1, 0x0101, 2}, {4, 1, 0}, {3, 1, 1}};
    for (const Case &c : cases) {
        // Cleared before each case, so the address checked after the loop was set by the last one,
        // which really switches channel 3 on.
        Act485_Info.list_read_addr = 0;
        TQM_HVout_Control_State(0, 0, r, c.loop, c.ctrl);
        EXPECT_EQ(HVout_Loop_State(r, c.loop), c.state) << c.loop << " " << c.ctrl;
    }
    // A record on the ACTIVE port is served next after a change.
    EXPECT_EQ(Act485_Info.list_read_addr, r);
    EXPECT_EQ(Act485_Info.Act_Start, ACT_NEXT_DEV);

    // Static because the watch is a plain callback and its lambda cannot capture a local.
    static int writes;
    hb_sram_set_write_watch([](uint32_t, void *) { writes++; }, nullptr);
    writes = 0;
    TQM_HVout_Control_State(0, 0, r, 3, 1); // the same state: nothing
    EXPECT_EQ(writes, 0);
    // With HVSwitchFlag set, the control that wrote nothing a moment ago is accepted for resending
    // and raises HVSwitchCtrlFlag.
    priv_edit<NOR_HVOUT_INFO>(r, [](NOR_HVOUT_INFO &p) { p.HVSwitchFlag = 1; });
    TQM_HVout_Control_State(0, 0, r, 3, 1);
    EXPECT_EQ(priv_of<NOR_HVOUT_INFO>(r).HVSwitchCtrlFlag, 1);
    hb_sram_set_write_watch(nullptr, nullptr);

    // A record whose check byte is bad is left alone.
    hb_sram()[r + DEV_HEADER_LEN + offsetof(NOR_HVOUT_INFO, DevHVoutState) + 2] ^= 1;
    TQM_HVout_Control_State(0, 0, r, 0, 1);
    // Still bad after the control: a rewritten record would have got a fitting check byte. Channel
    // 0 was off, so an accepted control would show as 1.
    EXPECT_NE(Device_Data_Check(r), 0);
    EXPECT_EQ(priv_of<NOR_HVOUT_INFO>(r).DevHVoutState[0], 0);
}

TEST_F(Relays, GroupControlAndTheScenesGroupRead) {
    const uint32_t r = relay(4, Polling_Port, 2, 3);
    const uint16_t on3[4] = {1, 1, 1, 1};
    TQM_HVout_Group_Ctrl(0, 0, r, 0b1111, 4, on3); // only 3 channels
    EXPECT_EQ(priv_of<NOR_HVOUT_INFO>(r).DevHVoutState[3], 0);
    const uint16_t mix[3] = {2, 1, 2};
    // All three channels were commanded on before. Mask 0b101 applies targets 2 and 2 to channels
    // 0 and 2, and channel 1 keeps its state, leaving 0, 1, 0.
    TQM_HVout_Group_Ctrl(0, 0, r, 0b101, 3, mix); // channel 1 not in the mask
    NOR_HVOUT_INFO p = priv_of<NOR_HVOUT_INFO>(r);
    EXPECT_EQ(std::vector<uint8_t>(p.DevHVoutState, p.DevHVoutState + 3), (std::vector<uint8_t>{0, 1, 0}));

    struct Case {
        uint8_t type;
        uint32_t mask;
        std::vector<uint16_t> targets;
        uint16_t result;
    };
    // The channels now read off, on, off. Type 1 gives 1 when every masked channel has its target,
    // else 2; type 2 is the reverse, 1 when at least one differs. Mask 0b011 with targets 1, 1
    // fails on channel 0, so type 1 gives 2 and type 2 gives 1. An empty mask has no mismatch: 1
    // and 2.
    const Case cases[] = {
        {1, 0, {1, 1, 1}, 1},      {2, 0, {1, 1, 1}, 2},      {1, 0b010, {1, 1, 1}, 1}, {1, 0b011, {1, 1, 1}, 2},
        {1, 0b001, {2, 0, 0}, 1}, {2, 0b011, {1, 1, 0}, 1}, {2, 0b010, {1, 1, 0}, 2}, {2, 0b001, {2, 0, 0}, 2},
        {3, 0b111, {1, 1, 1}, 0},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> t = c.targets;
        EXPECT_EQ(TQM_HVout_Group_Read(r, c.type, c.mask, 3, t.data()), c.result)
            << int(c.type) << " mask " << c.mask;
    }
    uint16_t t[3] = {1, 1, 1};
    // Record address 0, no device, answers 0 in both read routines, as does a channel past the
    // declared three.
    EXPECT_EQ(TQM_HVout_Group_Read(0, 1, 0b111, 3, t), 0);
    EXPECT_EQ(HVout_Loop_State(0, 0), 0);
    EXPECT_EQ(HVout_Loop_State(r, 3), 0);
}
