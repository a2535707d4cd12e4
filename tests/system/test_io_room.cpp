// The first whole room: the firmware boots (a power-on) from the bus I/O room's logic file
// (tools/examples/io_room.toml, made with the writer) with a simulated key panel on the
// ACTIVE line, the bus I/O module on the BUS line and an H3 relay module on the POLL line,
// for both generations of the module. Checked on the simulated wires and in the SPI SRAM,
// in virtual time:
//   - the module's configuration exchange after the start: an inquire whose answer decides
//     the generation, then one DI frame for every input;
//   - key 1: a relay frame with the module's relay 2 high and the H3 set frame, each once,
//     the H3 read-back after its acknowledgement, and the module reports the relay on;
//   - key 3 sends nothing until key 2 has put do not disturb into the room-state word;
//     then its set frame;
//   - the service records: the sleep service settling at start, then do not disturb; none
//     for the H3 channels the module followed, one for a channel switched by hand;
//   - the door contact, closed after the views took over the module's states, gives one DO
//     frame;
//   - key 1 again switches both back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/event_log.h"
#include "board_fixture.h"
#include "bus/relay_module.h"
#include "devices/bus_io.h"
#include "io_fixture.h"
#include "local/hv_output.h"
#include "local/lv_output.h"
#include "room/io_room.h"

namespace {

struct Generation {
    const char *name;
    sim::BusIoSim::Generation gen;
    size_t di_len, relay_len, do_len;
};
const Generation GENERATIONS[] = {
    {"NXIO", sim::BusIoSim::NXIO, 35, 13, 11},
    {"N7IO", sim::BusIoSim::N7IO, 23, 12, 9},
};

constexpr uint64_t KEY1 = 1500 * MS, KEY3_EARLY = 2500 * MS, KEY2 = 3000 * MS, KEY3 = 3500 * MS;
constexpr uint64_t DOOR = 4500 * MS, KEY1_AGAIN = 5500 * MS, END = 6500 * MS, MIDDLE = 5000 * MS;

std::vector<room::Sent> frames_between(const std::vector<room::Sent> &all, uint64_t from, uint64_t to, int cmd = -1) {
    std::vector<room::Sent> out;
    for (const room::Sent &f : all)
        if (f.start_ns >= from && f.start_ns < to && (cmd < 0 || f.bytes[6] == cmd)) out.push_back(f);
    return out;
}
std::vector<uint8_t> params(const room::Sent &f) { return std::vector<uint8_t>(f.bytes.begin() + 7, f.bytes.end()); }
// The H3 set frame's channel bits for these states (2 bits a channel: 01 off, 10 on).
std::vector<uint8_t> h3_bits(std::vector<bool> on) {
    std::vector<uint8_t> p(5, 0);
    for (size_t i = 0; i < on.size(); i++) p[i / 4] = uint8_t(p[i / 4] | ((on[i] ? 2 : 1) << (2 * (i % 4))));
    return p;
}

// The private data of a record, found by type and address straight from the SPI SRAM the
// unit left (the test process has no board of its own).
template <typename P> P record_of(uint8_t type, uint8_t addr) {
    P p{};
    const uint8_t *s = hb_sram();
    for (uint32_t rec = SRAM_Device_List_Start_Addr; rec < sram_dw(SRAM_NOR_Device_List_End_Addr);
         rec += SRAM_Device_List_Size) {
        if (s[rec + DEV_OFF_TYPE] != type || s[rec + DEV_OFF_ADDR] != addr) continue;
        std::memcpy(&p, s + rec + DEV_HEADER_LEN, sizeof p);
        return p;
    }
    ADD_FAILURE() << "no record " << int(type) << " " << int(addr);
    return p;
}

class IoRoom : public ::testing::TestWithParam<Generation> {
protected:
    void SetUp() override {
        std::string err;
        file = room::io_room_file(&err);
        ASSERT_FALSE(file.empty()) << err;
        sc.gen = GetParam().gen;
        sc.presses = {{KEY1, 0}, {KEY3_EARLY, 2}, {KEY2, 1}, {KEY3, 2}, {KEY1_AGAIN, 0}};
        sc.door = {{DOOR, 1}};
        sc.hand_channel = 3;
    }
    void run(uint64_t for_ns) {
        UnitBoot boot;
        boot.cfg.logic_file = file.data();
        boot.cfg.logic_file_len = file.size();
        boot.cfg.run_for_ns = for_ns;
        ASSERT_EQ(boot.run(room::io_room_setup, &sc), 0);
        ASSERT_EQ(boot.result.status, 0);
        ASSERT_EQ(boot.result.boots, 1u);
        bus = room::bus_frames(3);
        poll = room::bus_frames(0);
    }
    kzlogic::Bytes file;
    room::IoScenario sc;
    std::vector<room::Sent> bus, poll;
};

} // namespace

TEST_P(IoRoom, KeysContactAndServicesReachTheModulesOnTheWire) {
    const Generation &g = GetParam();
    run(END);

    // The configuration exchange: the first frame asks, its answer decides the generation,
    // and one DI frame configures every input.
    ASSERT_GE(bus.size(), 3u);
    EXPECT_EQ(bus[0].bytes[6], KZR_N7IO_Inquire_CMD);
    EXPECT_EQ(bus[1].bytes[6], KZR_N7IO_Set_Di_CMD);
    EXPECT_EQ(bus[1].bytes.size(), g.di_len);
    EXPECT_EQ(frames_between(bus, 0, END, KZR_N7IO_Set_Di_CMD).size(), 1u);
    for (const room::Sent &f : bus) EXPECT_EQ(f.bytes[3], 1) << "every frame to the module's address 1";

    // Key 1: one relay frame with relay 2 high, one H3 set frame with channel 1 on, and the
    // read-back query after it.
    EXPECT_TRUE(frames_between(bus, 0, KEY1, KZR_N7IO_Set_Relay_CMD).empty());
    std::vector<room::Sent> relay = frames_between(bus, KEY1, KEY1 + 400 * MS, KZR_N7IO_Set_Relay_CMD);
    ASSERT_EQ(relay.size(), 1u);
    EXPECT_EQ(relay[0].bytes.size(), g.relay_len);
    std::vector<uint8_t> want(g.relay_len - 7, 0);
    want[room::IO_MODULE_RELAY / 4] = uint8_t(BUS_N7IO_OUT_HIGH << (2 * (room::IO_MODULE_RELAY % 4)));
    EXPECT_EQ(params(relay[0]), want);
    std::vector<room::Sent> h3 = frames_between(poll, KEY1, KEY3_EARLY);
    ASSERT_EQ(h3.size(), 2u);
    EXPECT_EQ(h3[0].bytes[6], H3EXPAND_SET_CMD);
    EXPECT_EQ(params(h3[0]), h3_bits({true, false, false, false}));
    EXPECT_EQ(h3[1].bytes[6], H3EXPAND_QUERY_CMD);

    // Key 3 before do not disturb: nothing on the POLL line; after key 2: its set frame.
    EXPECT_TRUE(frames_between(poll, KEY3_EARLY, KEY3).empty());
    std::vector<room::Sent> bath = frames_between(poll, KEY3, KEY3 + 60 * MS + 100 * MS, H3EXPAND_SET_CMD);
    ASSERT_EQ(bath.size(), 1u);
    EXPECT_EQ(params(bath[0]), h3_bits({true, true, false, false}));
    // The channel switched by hand after that frame is read back and taken over: the next
    // set frame keeps it on rather than switching it back.
    std::vector<room::Sent> after = frames_between(poll, KEY3, DOOR, H3EXPAND_SET_CMD);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(params(after[1]), h3_bits({true, true, false, true}));

    // The door contact, closed long after the views took over: one DO frame with DO 0 high.
    EXPECT_TRUE(frames_between(bus, 0, DOOR, KZR_N7IO_Set_Do_CMD).empty());
    std::vector<room::Sent> dout = frames_between(bus, DOOR, END, KZR_N7IO_Set_Do_CMD);
    ASSERT_EQ(dout.size(), 1u);
    EXPECT_EQ(dout[0].bytes.size(), g.do_len);
    EXPECT_EQ(dout[0].bytes[7], BUS_N7IO_OUT_HIGH);

    // Key 1 again: the relay low, the H3 channel off; the other channels as they were.
    relay = frames_between(bus, KEY1_AGAIN, END, KZR_N7IO_Set_Relay_CMD);
    ASSERT_EQ(relay.size(), 1u);
    want[room::IO_MODULE_RELAY / 4] = uint8_t(BUS_N7IO_OUT_LOW << (2 * (room::IO_MODULE_RELAY % 4)));
    EXPECT_EQ(params(relay[0]), want);
    h3 = frames_between(poll, KEY1_AGAIN, END, H3EXPAND_SET_CMD);
    ASSERT_EQ(h3.size(), 1u);
    EXPECT_EQ(params(h3[0]), h3_bits({false, true, false, true}));

    // The room-state ring: the panel's key events, the service's sleep loop settling at start
    // and do not disturb, and only the H3 channel switched by hand.
    const std::vector<Io_Record6> want_rs = {
        {Dev_Host_Service, 0, 16, 2}, {DEV_RS485_SWT, 5, 0, 1}, {DEV_RS485_SWT, 5, 2, 1}, {DEV_RS485_SWT, 5, 1, 1},
        {Dev_Host_Service, 0, 2, 1},  {DEV_RS485_SWT, 5, 2, 1}, {Dev_Host_HVout, room::IO_H3_ADDR, 4, 1},
        {DEV_RS485_SWT, 5, 0, 1},
    };
    EXPECT_EQ(room_state_records(), want_rs);
    EXPECT_TRUE(fault_records().empty()) << "every device answered";

    // At the end: the module reports the relay off again and the DO on; the H3 record follows.
    BUS_N7IO_INFO m = record_of<BUS_N7IO_INFO>(N7IOTYPE, 0);
    EXPECT_EQ(m.Relay_Level_Actual_Start & (1u << room::IO_MODULE_RELAY), 0u);
    EXPECT_EQ(m.DO_Level_Actual_Start & 1u, 1u);
    EXPECT_EQ(m.DI_Init_flag, 1);
    EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr + N7IO_MIRROR_DO_OFF], 0x01);
    NOR_HVOUT_INFO r = record_of<NOR_HVOUT_INFO>(Dev_Host_HVout, room::IO_H3_ADDR);
    EXPECT_EQ(std::vector<uint8_t>(r.DevHVoutState, r.DevHVoutState + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(record_of<NOR_LVOUTPUT_INFO>(Dev_Host_LVoutput, 2).DevLVoutputState[0], 1);
    // The newer module keeps the calendar: the last event-log record carries its date
    // (2025-01-01 at UTC+8), so the module clock was never given up.
    if (g.gen == sim::BusIoSim::NXIO) {
        const uint8_t *s = hb_sram();
        uint32_t last = 0;
        for (uint32_t a = SRAM_LOG_DATA_Start_Addr; a + LOG_RECORD_OVERHEAD <= sram_dw(SRAM_LOG_Current_Addr);) {
            if (s[a] != LOG_RECORD_HEAD) break;
            last = a;
            a += uint32_t(s[a + 2] | s[a + 3] << 8);
        }
        ASSERT_NE(last, 0u);
        EXPECT_EQ((s[last + 5] << 8) | s[last + 6], 25 * 1024 + 1 * 32 + 1);
    }
}

// Halfway, before key 1 is pressed again: the module reports its relay on (the mirror too),
// and the H3 record holds the channels read back.
TEST_P(IoRoom, HalfwayTheModulesReportWhatTheKeysSwitched) {
    run(MIDDLE);
    BUS_N7IO_INFO m = record_of<BUS_N7IO_INFO>(N7IOTYPE, 0);
    EXPECT_EQ(m.Relay_Level_Actual_Start, 1u << room::IO_MODULE_RELAY);
    EXPECT_EQ(hb_sram()[SRAM_LOG_N7IO_Addr], 1u << room::IO_MODULE_RELAY);
    EXPECT_EQ(m.DO_Level_Actual_Start & 1u, 1u) << "the door's DO frame went out and was answered";
    NOR_HVOUT_INFO r = record_of<NOR_HVOUT_INFO>(Dev_Host_HVout, room::IO_H3_ADDR);
    EXPECT_EQ(std::vector<uint8_t>(r.DevHVoutState, r.DevHVoutState + 4), (std::vector<uint8_t>{1, 1, 0, 1}));
    NOR_HVOUT_INFO relays = record_of<NOR_HVOUT_INFO>(Dev_Host_HVout, 0);
    EXPECT_EQ(relays.DevHVoutState[room::IO_MODULE_RELAY], 1);
    EXPECT_EQ(relays.init_flag, 1);
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, IoRoom, ::testing::ValuesIn(GENERATIONS),
                         [](const ::testing::TestParamInfo<Generation> &i) { return std::string(i.param.name); });
