// The relay drivers: an H3 relay module on the POLL line against its simulated module (set
// frames, acknowledgement, read-back, offline counting, refused replies, take-over of a
// channel switched by hand, read-backs older than the wanted state), and the bus I/O
// module's relays, which only edit the module's record.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "board/debug.h"
#include "bus/port_manage.h"
#include "bus/relay_module.h"
#include "devices/bus_io.h"
#include "io_fixture.h"
#include "local/hv_output.h"
#include "port_run.h"
#include "sim_bus.h"
#include "sim_io_devices.h"

namespace {

class Relay : public BoardTest {
protected:
    uint32_t h3 = 0, n7 = 0, io = 0;
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
    }
    // A bus I/O module and its relays on the BUS list, an H3 module on the POLL list.
    void build(uint8_t h3_channels, uint8_t h3_addr = 5) {
        Ports_Start(0xFFFFFFFFu - 20000, 0xFFFFFFF0u);
        DevFault_Ring_Reset();
        Udp_RoomState_Ring_Reset();
        LOG_Pointers_Reset();
        Ports_List_Begin(3);
        LOGICFILE_DEVICE_INFO m = io_decl(Dev_BUS_N7IO, 0, Bus_port, 1);
        KZR_BUS_NXIO_For_Logic_Init(&m, nullptr, 0);
        LOGICFILE_DEVICE_INFO r7 = io_decl(Dev_Host_HVout, 0, Bus_port, 1, 0, 8, 115200);
        KZR_Nor_Dev_HVout_For_Logic_Init(&r7, nullptr, 0);
        Ports_List_Begin(1);
        LOGICFILE_DEVICE_INFO r3 = io_decl(Dev_Host_HVout, h3_addr, Polling_Port, 2, 0, h3_channels, 9600);
        KZR_Nor_Dev_HVout_For_Logic_Init(&r3, nullptr, 0);
        Ports_List_Begin(2);
        Ports_List_Begin(0);
        io = Find_AllDevice_List_Information(N7IOTYPE, 0);
        n7 = Find_AllDevice_List_Information(Dev_Host_HVout, 0);
        h3 = Find_AllDevice_List_Information(Dev_Host_HVout, h3_addr);
        ASSERT_TRUE(io && n7 && h3);
        // The room logic gives the relay record its module once the lists are built.
        hv_edit(n7, [&](NOR_HVOUT_INFO &p) { p.DevN7IOAddr = io; });
    }
    static NOR_HVOUT_INFO hv(uint32_t rec) {
        Device_Public_Information_G h;
        NOR_HVOUT_INFO p;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        return p;
    }
    static void hv_edit(uint32_t rec, const std::function<void(NOR_HVOUT_INFO &)> &f) {
        Device_Public_Information_G h;
        NOR_HVOUT_INFO p;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        f(p);
        Dev_Record_Write(rec, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
    }
    BUS_N7IO_INFO module() const {
        Device_Public_Information_G h;
        BUS_N7IO_INFO i;
        Dev_Record_Read(io, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
        return i;
    }
    void module_edit(const std::function<void(BUS_N7IO_INFO &)> &f) {
        Device_Public_Information_G h;
        BUS_N7IO_INFO i;
        Dev_Record_Read(io, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
        f(i);
        Dev_Record_Write(io, &h, reinterpret_cast<uint8_t *>(&i), sizeof i);
    }
    void set(uint32_t rec, std::vector<uint8_t> states) {
        for (size_t i = 0; i < states.size(); i++) TQM_HVout_Control_State(0, 0, rec, uint16_t(i), states[i] ? 1 : 2);
    }
    uint8_t h3_reply(const std::vector<uint8_t> &f) {
        const uint32_t at = SRAM_UART0_RecvBuffer_Start_Addr + 2;
        std::memcpy(hb_sram() + at, f.data(), f.size());
        return TQM_Rs485_H3RELAY_Check(h3, at, uint16_t(f.size()));
    }
    // A reply of the H3 module: address, sequence, 0x0E, 0, length, checksum, command, data.
    static std::vector<uint8_t> h3_frame(uint8_t addr, uint8_t cmd, std::vector<uint8_t> data = {}) {
        return sim::bus_frame(addr, 9, H3EXPANDTYPE, 0, cmd, data);
    }
};

std::vector<uint8_t> cmds(const std::vector<sim::Frame> &frames) {
    std::vector<uint8_t> c;
    for (const sim::Frame &f : frames) c.push_back(f.bytes[6]);
    return c;
}

} // namespace

// ---------------------------------------------------------------- H3 relay module

TEST_F(Relay, SetFrameCarriesTwoBitsPerChannelInItsTwelveBytes) {
    struct Case {
        uint8_t channels;
        std::vector<uint8_t> states;
        std::vector<uint8_t> params;
    };
    const Case cases[] = {
        {3, {1, 0, 1}, {0x26, 0, 0, 0, 0}},
        {1, {0}, {0x01, 0, 0, 0, 0}},
        {8, {1, 1, 1, 1, 0, 0, 0, 0}, {0xAA, 0x55, 0, 0, 0}},
        {20, std::vector<uint8_t>(20, 1), {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        // Channels 21-24 are read back but the frame cannot switch them.
        {24, std::vector<uint8_t>(24, 1), {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(board_with_memories());
        build(c.channels);
        set(h3, c.states);
        Device_Public_Information_G h;
        NOR_HVOUT_INFO p;
        Dev_Record_Read(h3, &h, reinterpret_cast<uint8_t *>(&p), sizeof p);
        uint8_t f[H3EXPANDCTRLLEN + 4];
        std::memset(f, 0xCC, sizeof f);
        TQM_Rs485_H3RELAY_Set_Frame(&h, &p, 8, f);
        EXPECT_EQ(std::vector<uint8_t>(f, f + H3EXPANDCTRLLEN), sim::bus_frame(0, 8, H3EXPANDTYPE, 5, 0x20, c.params))
            << int(c.channels);
        EXPECT_EQ(f[H3EXPANDCTRLLEN], 0xCC) << "nothing past the 12 bytes";
    }
}

TEST_F(Relay, AChangeIsSentUntilAcknowledgedAndThenReadBack) {
    build(3);
    sim::BoardLine poll(USART_0);
    sim::H3RelaySim mod(poll, 9600, 5, 3);
    set(h3, {1, 0, 1});
    Ports_Run_For(1500 * MS);
    std::vector<sim::Frame> heard = mod.commands();
    ASSERT_EQ(cmds(heard), (std::vector<uint8_t>{0x20, 0x24}));
    EXPECT_EQ(heard[0].bytes, (std::vector<uint8_t>{0x00, 0x08, 0x0E, 0x05, 0x0C, 0x92, 0x20, 0x26, 0, 0, 0, 0}));
    EXPECT_EQ(heard[1].bytes[1], 9);
    EXPECT_EQ(mod.states, 0x5u);
    EXPECT_TRUE(room_state_records().empty()) << "the module followed: nothing to report";
    EXPECT_EQ(hv(h3).H3Relay_ReadFlag, 0);
    EXPECT_EQ(hv(h3).DevChangeFlag, 0u);

    // Without acknowledgement the change goes out four times, then one query reads back.
    mod.ack_silent = true;
    set(h3, {0, 0, 1});
    Ports_Run_For(1500 * MS);
    heard = mod.commands();
    heard.erase(heard.begin(), heard.begin() + 2);
    ASSERT_EQ(cmds(heard), (std::vector<uint8_t>{0x20, 0x20, 0x20, 0x20, 0x24}));
    for (int k = 0; k < 4; k++) EXPECT_EQ(heard[k].bytes[1], 10 + k);
    EXPECT_EQ(heard[4].bytes, (std::vector<uint8_t>{0x00, 0x0E, 0x0E, 0x05, 0x07, 0xB3, 0x24}));
    EXPECT_EQ(mod.states, 0x4u);
}

TEST_F(Relay, QueryAfterFourUnacknowledgedSetsHasTheExpectedFrame) {
    build(3);
    sim::BoardLine poll(USART_0);
    sim::H3RelaySim mod(poll, 9600, 5, 3);
    mod.ack_silent = true;
    set(h3, {1, 0, 1});
    Ports_Run_For(1500 * MS);
    std::vector<sim::Frame> q = mod.commands(0x24);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].bytes, (std::vector<uint8_t>{0x00, 0x0C, 0x0E, 0x05, 0x07, 0xB5, 0x24}));
}

TEST_F(Relay, OfflineAtTheFifthUnansweredSendOnlineAtTheNextAcknowledgement) {
    build(3);
    sim::BoardLine poll(USART_0);
    sim::H3RelaySim mod(poll, 9600, 5, 3);
    mod.silent = true;
    set(h3, {1, 1, 1});
    Ports_Run_For(2000 * MS);
    EXPECT_EQ(mod.commands().size(), 5u) << "four set frames and one query";
    EXPECT_EQ(hv(h3).DevOffline, 1);
    auto relay_faults = [] {
        std::vector<Io_Record6> r;
        for (const Io_Record6 &f : fault_records())
            if (f.type == Dev_Host_HVout) r.push_back(f);
        return r;
    };
    EXPECT_EQ(relay_faults(), (std::vector<Io_Record6>{{Dev_Host_HVout, 5, 1, 1}}));
    // A read-back clears the count but leaves the module offline; an acknowledgement not.
    EXPECT_EQ(h3_reply(h3_frame(5, 0x34, {7, 0, 0})), 0);
    EXPECT_EQ(hv(h3).DevOffline, 1);
    EXPECT_EQ(hv(h3).DevSendCnt, 0);
    EXPECT_EQ(h3_reply(h3_frame(5, 0x30)), 0);
    EXPECT_EQ(hv(h3).DevOffline, 0);
    EXPECT_EQ(relay_faults(), (std::vector<Io_Record6>{{Dev_Host_HVout, 5, 1, 1}, {Dev_Host_HVout, 5, 1, 0}}));
}

TEST_F(Relay, RepliesOfAnotherAddressLengthOrChecksumAreRefused) {
    build(4);
    hv_edit(h3, [](NOR_HVOUT_INFO &p) {
        p.DevChangeFlag = 1;
        p.H3Relay_ReadFlag = 1;
        p.comm_record.continue_fail_num = 3;
    });
    std::vector<uint8_t> ack8 = h3_frame(5, 0x30, {0});
    struct Case {
        const char *name;
        std::vector<uint8_t> frame;
        bool recorded;
    };
    const Case cases[] = {
        {"another address", h3_frame(6, 0x30), false},
        {"8 bytes", ack8, false},
        {"bad checksum", sim::with_bad_checksum(h3_frame(5, 0x30)), false},
        {"a read-back of 7 bytes holds no states", h3_frame(5, 0x34), true},
        {"unknown command", h3_frame(5, 0x31), true},
        {"over 24 bytes", h3_frame(5, 0x34, std::vector<uint8_t>(20, 0xFF)), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(h3_reply(c.frame), 1) << c.name;
        NOR_HVOUT_INFO p = hv(h3);
        EXPECT_EQ(p.DevChangeFlag, 1u) << c.name;
        EXPECT_EQ(p.H3Relay_ReadFlag, 1) << c.name;
        EXPECT_EQ(p.comm_record.continue_fail_num == 0, c.recorded) << c.name;
        hv_edit(h3, [](NOR_HVOUT_INFO &q) { q.comm_record.continue_fail_num = 3; });
    }
    EXPECT_TRUE(room_state_records().empty());
}

TEST_F(Relay, ReadBackTakesOverChannelsTheModuleReportsOtherwiseAndReportsThem) {
    build(4);
    hv_edit(h3, [](NOR_HVOUT_INFO &p) {
        const uint8_t want[4] = {1, 1, 1, 0};
        std::memcpy(p.DevHVoutState, want, 4);
        std::memcpy(p.DevHVoutStateLast, want, 4);
        p.H3Relay_ReadFlag = 1;
    });
    EXPECT_EQ(h3_reply(h3_frame(5, 0x34, {0x05, 0x00, 0x00})), 0);
    NOR_HVOUT_INFO p = hv(h3);
    EXPECT_EQ(std::vector<uint8_t>(p.DevHVoutState, p.DevHVoutState + 4), (std::vector<uint8_t>{1, 0, 1, 0}));
    EXPECT_EQ(p.H3Relay_ReadFlag, 0);
    EXPECT_EQ(room_state_records(), (std::vector<Io_Record6>{{Dev_Host_HVout, 5, 2, 2}}));
}

TEST_F(Relay, AChannelSwitchedByHandIsReportedAtTheNextReadBack) {
    build(4);
    sim::BoardLine poll(USART_0);
    sim::H3RelaySim mod(poll, 9600, 5, 4);
    set(h3, {1, 0, 1, 0});
    Ports_Run_For(1500 * MS);
    ASSERT_TRUE(room_state_records().empty());
    // Another channel changes; right after its set frame, channel 3 is switched off at the
    // module by hand, and the read-back that follows sees it.
    set(h3, {1, 0, 1, 1});
    uint64_t end = hb_now_ns() + 1000 * MS;
    while (hb_now_ns() < end && mod.commands(0x20).size() < 2) Ports_Pass();
    mod.switch_by_hand(2, false);
    Ports_Run_For(1500 * MS);
    EXPECT_EQ(mod.states, 0x9u) << "the channel switched by hand is not switched back";
    std::vector<Io_Record6> r = room_state_records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Io_Record6{1, 5, 3, 2}));
    const uint8_t *s = hb_sram() + SRAM_RoomState_Start_Addr;
    EXPECT_EQ(std::vector<uint8_t>(s, s + 6), (std::vector<uint8_t>{0x01, 0x05, 0x03, 0x00, 0x02, 0x00}));
    EXPECT_EQ(hv(h3).DevHVoutState[2], 0);
}

// A read-back is older than the wanted state when a control came after the query, or when
// a new set frame went out before the reply: it must not undo the control.
TEST_F(Relay, AReadBackOlderThanTheWantedStateChangesNoChannel) {
    build(3);
    sim::BoardLine poll(USART_0);
    sim::H3RelaySim mod(poll, 9600, 5, 3, 40 * MS);
    set(h3, {1, 0, 0});
    // The query is out; the control comes before its reply.
    uint64_t end = hb_now_ns() + 2000 * MS;
    while (hb_now_ns() < end && mod.commands(0x24).empty()) Ports_Pass();
    ASSERT_EQ(mod.commands(0x24).size(), 1u);
    TQM_HVout_Control_State(0, 0, h3, 1, 1);
    Ports_Run_For(1500 * MS);
    EXPECT_EQ(hv(h3).DevHVoutState[1], 1);
    EXPECT_EQ(mod.states, 0x3u) << "the control went out after all";
    EXPECT_TRUE(room_state_records().empty());

    // A late read-back while a set frame is due: accepted, no channel changes, and the
    // read-back still follows the set.
    hv_edit(h3, [](NOR_HVOUT_INFO &p) {
        p.DevChangeFlag = 1;
        p.H3Relay_ReadFlag = 1;
    });
    EXPECT_EQ(h3_reply(h3_frame(5, 0x34, {0x00, 0, 0})), 0);
    NOR_HVOUT_INFO p = hv(h3);
    EXPECT_EQ(p.DevHVoutState[0], 1);
    EXPECT_EQ(p.DevHVoutState[1], 1);
    EXPECT_EQ(p.H3Relay_ReadFlag, 1);
    EXPECT_TRUE(room_state_records().empty());
}

// ---------------------------------------------------------------- the bus I/O module's relays

TEST_F(Relay, BusIoRelaysPassChangesIntoTheModuleAndTakeItsStatesOverOnceKnown) {
    build(3);
    // Before the module has reported: no take-over, a change is passed on.
    TQM_HVout_Control_State(0, 0, n7, 2, 1);
    EXPECT_EQ(TQM_N7RELAYCycleCtrl(n7), 0);
    BUS_N7IO_INFO m = module();
    EXPECT_EQ(m.Relay_Control[2], BUS_N7IO_OUT_HIGH);
    EXPECT_EQ(m.Relay_Control_Flag, 1u << 2);
    EXPECT_EQ(hv(n7).init_flag, 0);
    EXPECT_EQ(hv(n7).DevChangeFlag, 0u);
    TQM_HVout_Control_State(0, 0, n7, 2, 2);
    EXPECT_EQ(TQM_N7RELAYCycleCtrl(n7), 0);
    EXPECT_EQ(module().Relay_Control[2], BUS_N7IO_OUT_LOW);

    // Once known, the module's relay states are where the channels start.
    module_edit([](BUS_N7IO_INFO &i) {
        i.DI_Init_flag = 1;
        i.Relay_Level_Actual_Start = 0x81; // channels 0 and 7 on
        i.Relay_Control_Flag = 0;
    });
    EXPECT_EQ(TQM_N7RELAYCycleCtrl(n7), 0);
    NOR_HVOUT_INFO p = hv(n7);
    EXPECT_EQ(std::vector<uint8_t>(p.DevHVoutState, p.DevHVoutState + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(std::vector<uint8_t>(p.DevHVoutStateLast, p.DevHVoutStateLast + 8),
              (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(p.init_flag, 1);
    EXPECT_EQ(module().Relay_Control_Flag, 0u) << "taking over sends nothing";
    // Nothing changed: nothing is written.
    static int writes;
    writes = 0;
    hb_sram_set_write_watch([](uint32_t, void *) { writes++; }, nullptr);
    EXPECT_EQ(TQM_N7RELAYCycleCtrl(n7), 0);
    hb_sram_set_write_watch(nullptr, nullptr);
    EXPECT_EQ(writes, 0);

    // Without its module the relay record does nothing; its processing takes no frame.
    hv_edit(n7, [](NOR_HVOUT_INFO &q) {
        q.DevN7IOAddr = 0;
        q.DevHVoutState[4] = 1;
    });
    EXPECT_EQ(TQM_N7RELAYCycleCtrl(n7), 0);
    EXPECT_EQ(module().Relay_Control[4], 0);
    EXPECT_EQ(TQM_Rs485_N7RELAY_Check(n7, SRAM_UART3_RecvBuffer_Start_Addr + 2, 7), 1);
}

TEST_F(Relay, ABusIoRelayChangeReachesTheModuleOnTheBusLine) {
    build(3);
    DI_Init_flg = 0;
    sim::BoardLine bus(USART_3);
    sim::BusIoSim mod(bus, sim::BusIoSim::NXIO);
    Ports_Run_For(400 * MS);
    ASSERT_EQ(hv(n7).init_flag, 1);
    TQM_HVout_Control_State(0, 0, n7, 6, 1);
    Ports_Run_For(200 * MS);
    EXPECT_TRUE(mod.relay[6]);
    EXPECT_EQ(module().Relay_Level_Actual_Start, 1u << 6);
    EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr], 1u << 6);
}
