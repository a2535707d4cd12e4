// The key panel driver: key frames into pending events, the room-state ring, occupancy and
// the action task's next device; the indicator frame with its backlight, sent until the
// panel acknowledges and then offline; multi-press numbers; indicator control; refusals of
// bad frames and of corrupt records; a POLL panel hearing only its own address; the unit's
// own echo never taken for an acknowledgement. Frames on the wire come from the simulated
// panel's own encoder, and expected frames are worked out byte by byte here.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/checksum.h"
#include "board/debug.h"
#include "board_fixture.h"
#include "bus/key_panel.h"
#include "bus/port_manage.h"
#include "logic/dev_action.h"
#include "net/room_state.h"
#include "port_run.h"
#include "ring_readers.h"
#include "sim_bus.h"
#include "sim_panel.h"

namespace {

constexpr uint32_t FRAME_AT = 0x600000; // scratch SRAM for frames handed to the processing function

Key_Panel_Decl panel(uint8_t addr, uint16_t keys, uint16_t leds, uint8_t retry = 3) {
    Key_Panel_Decl d{};
    d.addr = addr;
    d.baud = 9600;
    d.retry_num = retry;
    d.wait_time = 50;
    d.version = 1;
    d.input_num = keys;
    d.output_num = leds;
    return d;
}

RS485_SWI_INFO swi_of(uint32_t rec) {
    RS485_SWI_INFO s;
    std::memcpy(&s, hb_sram() + rec + DEV_HEADER_LEN, sizeof s);
    return s;
}
Device_Public_Information_G header_of(uint32_t rec) {
    Device_Public_Information_G h;
    std::memcpy(&h, hb_sram() + rec, sizeof h);
    return h;
}
// Read-modify-write of a panel's private data, as the action-table build writes it.
template <typename F> void edit(uint32_t rec, F change) {
    Device_Public_Information_G h;
    RS485_SWI_INFO s;
    Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&s), sizeof s);
    change(s);
    Dev_Record_Write(rec, &h, reinterpret_cast<const uint8_t *>(&s), sizeof s);
}

std::vector<uint8_t> record_bytes(uint32_t rec) {
    return std::vector<uint8_t>(hb_sram() + rec, hb_sram() + rec + SRAM_Device_List_Size);
}

class KeyPanel : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        Dbg_Switch = 0;
        Ports_Start(0xFFFFFFFFu - 400, 0xFFFFFFFFu - 1);
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
        DevAction_EleState_Set(EleState_On);
        Udp_RoomState_Ring_Reset();
        DevFault_Ring_Reset();
    }
    // The POLL and ACTIVE lists of key panels in the loader's order, each record with its
    // DevCoord, as the start of the room logic leaves them.
    void build(const std::vector<Key_Panel_Decl> &poll, const std::vector<Key_Panel_Decl> &active) {
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
        uint32_t end = SRAM_Device_List_Start_Addr;
        Poll485_Info.Last_list_addr = end;
        SRAM_Write_DW(end, SRAM_POLL_Device_List_End_Addr);
        for (Key_Panel_Decl d : poll) {
            d.port = Polling_Port;
            poll_recs.push_back(TQM_RS485_Switch_Create(&d));
        }
        end = SRAM_Read_DW(SRAM_POLL_Device_List_End_Addr);
        Act485_Info.Last_list_addr = end;
        SRAM_Write_DW(end, SRAM_ACTIVE_Device_List_End_Addr);
        for (Key_Panel_Decl d : active) {
            d.port = Active_Port;
            active_recs.push_back(TQM_RS485_Switch_Create(&d));
        }
        SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
        for (uint32_t rec : poll_recs) set_coord(rec);
        for (uint32_t rec : active_recs) set_coord(rec);
    }
    static void set_coord(uint32_t rec) {
        ASSERT_NE(rec, 0u);
        Device_Public_Information_G h;
        RS485_SWI_INFO s;
        Dev_Record_Read(rec, &h, reinterpret_cast<uint8_t *>(&s), sizeof s);
        h.DevCoord = Dev_Coord_Of(rec);
        Dev_Record_Write(rec, &h, reinterpret_cast<const uint8_t *>(&s), sizeof s);
    }
    static uint8_t offer(uint32_t rec, const std::vector<uint8_t> &f) {
        std::memcpy(hb_sram() + FRAME_AT, f.data(), f.size());
        return TQM_Rs485_Touch_Swi_Check(rec, FRAME_AT, uint16_t(f.size()));
    }
    std::vector<uint32_t> poll_recs, active_recs;
};

// ---------------------------------------------------------------- key frames

TEST_F(KeyPanel, KeyEventsFromTheWireBecomePendingWithRoomStateOccupancyAndNextDevice) {
    build({}, {panel(0x12, 16, 16)});
    sim::BoardLine line(USART_2);
    sim::Device dev(line, 9600, 0x12);
    sim::PanelState st;
    sim::install_key_panel(dev, &st);
    Ports_Run_For(100 * MS); // the first indicator frame and its acknowledgement
    // Key 0 pressed and key 5 held, in three key bytes: 12 03 01 0C 00 sum 0x22.
    std::vector<uint8_t> f = sim::panel_key_frame(0x12, {{0, 1}, {5, 3}});
    ASSERT_EQ(f, (std::vector<uint8_t>{0x12, 0x03, 0x01, 0x0C, 0x00, 0x22}));
    dev.speak_at(line.now_ns(), f);
    Ports_Run_For(100 * MS);

    RS485_SWI_INFO s = swi_of(active_recs[0]);
    EXPECT_EQ(s.DevReadBuf[0], SWI_KEY_PRESS);
    EXPECT_EQ(s.DevReadBuf[5], SWI_KEY_HOLD);
    for (int k : {1, 2, 3, 4, 6, 11}) EXPECT_EQ(s.DevReadBuf[k], 0) << k;
    EXPECT_EQ(roomstate_records(), (std::vector<RoomStateRec>{{DEV_RS485_SWT, 0x12, 0, 1}, {DEV_RS485_SWT, 0x12, 5, 3}}));
    EXPECT_EQ(DevActionGlobal.People_Flag, 1);
    EXPECT_EQ(DevActionGlobal.Devi, Dev_Coord_Of(active_recs[0]));
}

TEST_F(KeyPanel, KeysHandledAreTheSmallerOfTheKeyCountAndWhatTheFrameHolds) {
    struct Case {
        uint16_t keys;
        uint8_t key_bytes; // frame length key_bytes + 3
        uint8_t handled;
    } cases[] = {
        {16, 2, 8},  // 5-byte frame: keys 0..7
        {16, 3, 12}, // 6-byte frame for a 16-key panel: keys 0..11, the sum byte is no key byte
        {32, 7, 28}, // 10-byte frame: keys 0..27 at most
        {4, 7, 4},   // the panel's own count
        {0, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, " << int(c.key_bytes) << " key bytes");
        poll_recs.clear();
        active_recs.clear();
        build({}, {panel(0x21, c.keys, 8)});
        // Every key of the frame released; a sum byte misread as key states would add events.
        std::vector<uint8_t> f = {0x21, 3};
        f.resize(2 + c.key_bytes, 0xAA);
        unsigned sum = 0;
        for (uint8_t b : f) sum += b;
        f.push_back(uint8_t(sum));
        EXPECT_EQ(offer(active_recs[0], f), 0);
        RS485_SWI_INFO s = swi_of(active_recs[0]);
        for (uint8_t k = 0; k < 32; k++) EXPECT_EQ(s.DevReadBuf[k], k < c.handled ? SWI_KEY_RELEASE : 0) << int(k);
        EXPECT_EQ(roomstate_records().size(), c.handled);
        Udp_RoomState_Ring_Reset();
    }
}

TEST_F(KeyPanel, FramesOfWrongLengthCommandSumOrAddressAreRefusedAndChangeNothing) {
    build({}, {panel(0x12, 16, 16)});
    const uint32_t rec = active_recs[0];
    std::vector<uint8_t> good = sim::panel_key_frame(0x12, {{0, 1}}, 3);
    std::vector<uint8_t> eleven = sim::panel_key_frame(0x12, {{0, 1}}, 8);
    std::vector<uint8_t> four = sim::panel_key_frame(0x12, {{0, 1}}, 1);
    std::vector<uint8_t> other_cmd = good;
    other_cmd[1] = 5;
    other_cmd.back() = uint8_t(other_cmd.back() + 2);
    std::vector<uint8_t> bad_sum = good;
    bad_sum.back() ^= 1;
    std::vector<uint8_t> stranger = sim::panel_key_frame(0x30, {{0, 1}}, 3);
    const std::vector<uint8_t> before = record_bytes(rec);
    for (const auto &f : {eleven, four, other_cmd, bad_sum, stranger}) {
        EXPECT_EQ(offer(rec, f), 1) << f.size();
        EXPECT_EQ(record_bytes(rec), before);
    }
    EXPECT_TRUE(roomstate_records().empty());
    EXPECT_EQ(offer(rec, good), 0);
}

TEST_F(KeyPanel, ActivePanelTakesAnotherActivePanelsFrameButAPollPanelOnlyItsOwn) {
    build({panel(0x40, 8, 8)}, {panel(0x12, 8, 8), panel(0x13, 8, 8)});
    const uint32_t poll = poll_recs[0], a12 = active_recs[0], a13 = active_recs[1];
    // Served 0x12 on the ACTIVE line, a frame of 0x13 is 0x13's key press.
    EXPECT_EQ(offer(a12, sim::panel_key_frame(0x13, {{1, 1}})), 0);
    EXPECT_EQ(swi_of(a13).DevReadBuf[1], SWI_KEY_PRESS);
    EXPECT_EQ(swi_of(a12).DevReadBuf[1], 0);
    // On the POLL line the same frame is nobody's: it never reaches the ACTIVE panel.
    edit(a13, [](RS485_SWI_INFO &s) { s.DevReadBuf[1] = 0; });
    EXPECT_EQ(offer(poll, sim::panel_key_frame(0x13, {{1, 1}})), 1);
    EXPECT_EQ(swi_of(a13).DevReadBuf[1], 0);
    EXPECT_EQ(offer(poll, sim::panel_key_frame(0x40, {{1, 1}})), 0);
    EXPECT_EQ(swi_of(poll).DevReadBuf[1], SWI_KEY_PRESS);
}

TEST_F(KeyPanel, CorruptRecordIsLeftAloneByFramesEventTestsAndIndicatorControl) {
    build({}, {panel(0x12, 8, 8), panel(0x13, 8, 8)});
    const uint32_t a12 = active_recs[0], a13 = active_recs[1];
    edit(a13, [](RS485_SWI_INFO &s) { s.DevReadBuf[2] = SWI_KEY_PRESS; });
    hb_sram()[a13 + DEV_HEADER_LEN + 200] ^= 0x5A; // a byte of the private data goes bad
    const std::vector<uint8_t> before = record_bytes(a13);
    EXPECT_EQ(offer(a13, sim::panel_key_frame(0x13, {{0, 1}})), 1); // served itself
    EXPECT_EQ(offer(a12, sim::panel_key_frame(0x13, {{0, 1}})), 1); // found on the ACTIVE list
    EXPECT_EQ(Dev_Swi_InType_Get(a13, 2, SWI_KEY_PRESS), 0);
    Dev_Swi_Output_Ctrl(0, 0, a13, 1, 0x0001);
    EXPECT_EQ(record_bytes(a13), before);
    EXPECT_NE(Device_Data_Check(a13), 0);
    EXPECT_TRUE(roomstate_records().empty());
}

// ---------------------------------------------------------------- input events

TEST_F(KeyPanel, MultiPressKeyStepsOnlyWhenItsEventIsConsumed) {
    build({}, {panel(0x12, 32, 8)});
    const uint32_t rec = active_recs[0];
    edit(rec, [](RS485_SWI_INFO &s) { s.MultiValidNo[2] = 3; });
    std::vector<uint8_t> got;
    for (int press = 0; press < 4; press++) {
        ASSERT_EQ(offer(rec, sim::panel_key_frame(0x12, {{2, 1}})), 0);
        // Asking for a release while the press is pending: nothing, and the step is not kept.
        EXPECT_EQ(Dev_Swi_InType_Get(rec, 2, SWI_KEY_RELEASE), 0);
        EXPECT_EQ(swi_of(rec).DevReadBuf[2], SWI_KEY_PRESS);
        got.push_back(Dev_Swi_InType_Get(rec, 2, SWI_KEY_PRESS));
        EXPECT_EQ(swi_of(rec).DevReadBuf[2], 0);
    }
    EXPECT_EQ(got, (std::vector<uint8_t>{3, 5, 7, 3}));
    // A key without multi-press actions answers 1; nothing pending answers 0.
    ASSERT_EQ(offer(rec, sim::panel_key_frame(0x12, {{4, 3}})), 0);
    EXPECT_EQ(Dev_Swi_InType_Get(rec, 4, SWI_KEY_HOLD), 1);
    EXPECT_EQ(Dev_Swi_InType_Get(rec, 4, SWI_KEY_HOLD), 0);
    // Keys 30 and 31 never report.
    edit(rec, [](RS485_SWI_INFO &s) { s.DevReadBuf[30] = s.DevReadBuf[31] = SWI_KEY_PRESS; });
    EXPECT_EQ(Dev_Swi_InType_Get(rec, 30, SWI_KEY_PRESS), 0);
    EXPECT_EQ(Dev_Swi_InType_Get(rec, 31, SWI_KEY_PRESS), 0);
}

// ---------------------------------------------------------------- indicator frames

// The indicator frame worked out by hand: address, 6, bitmap (2 bytes up to 16 indicators,
// else (n + 7) / 8), plain sum.
std::vector<uint8_t> expected_led(uint8_t addr, uint8_t n, const std::vector<int> &on) {
    std::vector<uint8_t> f = {addr, 6};
    f.resize(2 + (n <= 16 ? 2 : (n + 7) / 8), 0);
    for (int i : on) f[2 + i / 8] |= uint8_t(1 << (i % 8));
    unsigned sum = 0;
    for (uint8_t b : f) sum += b;
    f.push_back(uint8_t(sum));
    return f;
}

TEST_F(KeyPanel, IndicatorFramesCarryEveryIndicatorAndTheBacklightAtEachCount) {
    struct Case {
        uint16_t keys, leds;
        std::vector<int> set;     // indicators switched on by control
        std::vector<int> on;      // indicators on in the first frame (backlight last)
        std::vector<uint8_t> bytes;
    } cases[] = {
        {16, 16, {0, 9}, {0, 9, 15}, {0x12, 0x06, 0x01, 0x82, 0x9B}},
        {16, 20, {3}, {3, 19}, {0x12, 0x06, 0x08, 0x00, 0x08, 0x28}},
        {16, 32, {}, {31}, {0x12, 0x06, 0x00, 0x00, 0x00, 0x80, 0x98}},
        {5, 8, {}, {5, 7}, {0x12, 0x06, 0xA0, 0x00, 0xB8}},   // 5 keys: indicator 5 starts on
        {8, 12, {}, {8, 11}, {0x12, 0x06, 0x00, 0x09, 0x21}}, // 8 keys: indicator 8
        {25, 32, {}, {25, 31}, {0x12, 0x06, 0x00, 0x00, 0x00, 0x82, 0x9A}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << " keys, " << c.leds << " indicators");
        ASSERT_TRUE(board_with_memories());
        Ports_Start(0xFFFFFFFFu - 400, 0xFFFFFFFFu - 1);
        poll_recs.clear();
        active_recs.clear();
        build({}, {panel(0x12, c.keys, c.leds)});
        for (int i : c.set) Dev_Swi_Output_Ctrl(0, 0, active_recs[0], uint16_t(i), 0x0001);
        EXPECT_EQ(expected_led(0x12, uint8_t(c.leds), c.on), c.bytes);
        sim::BoardLine line(USART_2);
        sim::Device dev(line, 9600, 0x12);
        sim::PanelState st;
        sim::install_key_panel(dev, &st);
        Ports_Run_For(100 * MS);
        ASSERT_FALSE(line.sent.empty());
        EXPECT_EQ(line.sent[0].bytes, c.bytes);
        EXPECT_TRUE(line.sent[0].dir_high);
        EXPECT_EQ(line.sent.size(), 1u) << "acknowledged: sent once";
    }
}

TEST_F(KeyPanel, BacklightFollowsRoomPowerAndSleepAtTheNextPoll) {
    build({}, {panel(0x12, 16, 16)});
    sim::BoardLine line(USART_2);
    sim::Device dev(line, 9600, 0x12);
    sim::PanelState st;
    sim::install_key_panel(dev, &st);
    Ports_Run_For(100 * MS);
    ASSERT_EQ(st.leds.size(), 16u);
    EXPECT_TRUE(st.leds[15]);
    DevAction_EleState_Set(EleState_Off);
    Ports_Run_For(100 * MS);
    EXPECT_FALSE(st.leds[15]);
    DevAction_EleState_Set(EleState_On);
    Ports_Run_For(100 * MS);
    EXPECT_TRUE(st.leds[15]);
    // Switching the backlight off by control enters sleep, which keeps it off.
    Dev_Swi_Output_Ctrl(0, 0, active_recs[0], 15, 0x0002);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(DevActionGlobal.SleepLight_State, 0);
    Ports_Run_For(100 * MS);
    EXPECT_FALSE(st.leds[15]);
    // And on by control leaves it.
    Dev_Swi_Output_Ctrl(0, 0, active_recs[0], 15, 0x0001);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
    EXPECT_EQ(DevActionGlobal.SleepLight_State, 1);
    Ports_Run_For(100 * MS);
    EXPECT_TRUE(st.leds[15]);
    EXPECT_EQ(st.led_frames.size(), 5u);
}

TEST_F(KeyPanel, PanelWithoutIndicatorsSkipsTheBacklightAndSendsNothing) {
    build({}, {panel(0x12, 8, 0)});
    const uint32_t rec = active_recs[0];
    // Bytes just before the indicator arrays, where a backlight at index -1 would land.
    edit(rec, [](RS485_SWI_INFO &s) {
        s.KeyBitValue[3] = 0x77;
        s.DevSendBuf[31] = 0x55;
    });
    const std::vector<uint8_t> before = record_bytes(rec);
    sim::BoardLine line(USART_2);
    sim::Device dev(line, 9600, 0x12);
    EXPECT_EQ(TQM_Touch_SwitchCycleDis(rec), 0);
    Ports_Run_For(100 * MS);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(record_bytes(rec), before);
}

TEST_F(KeyPanel, IndicatorControlWaysAndStates) {
    build({}, {panel(0x12, 8, 8)});
    const uint32_t rec = active_recs[0];
    Act485_Info.list_read_addr = 0;
    Dev_Swi_Output_Ctrl(0, 0, rec, 2, 0x6401); // way 1 with a value: on
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 2), 1);
    EXPECT_EQ(Act485_Info.list_read_addr, rec) << "served next on the ACTIVE port";
    Dev_Swi_Output_Ctrl(0, 0, rec, 2, 0x0004); // toggle: off
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 2), 2);
    Dev_Swi_Output_Ctrl(0, 0, rec, 2, 0x0004); // toggle: on
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 2), 1);
    Dev_Swi_Output_Ctrl(0, 0, rec, 2, 0x0002);
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 2), 2);
    const std::vector<uint8_t> before = record_bytes(rec);
    Dev_Swi_Output_Ctrl(0, 0, rec, 2, 0x0003); // another way: nothing
    Dev_Swi_Output_Ctrl(0, 0, rec, 8, 0x0001); // no such indicator
    Dev_Swi_Output_Ctrl(0, 0, 0, 1, 0x0001);   // no record
    EXPECT_EQ(record_bytes(rec), before);
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 8), 0);
    EXPECT_EQ(Dev_Swi_Loop_State(rec, 0xFFFF), 0);
}

// ---------------------------------------------------------------- resends and offline

TEST_F(KeyPanel, UnacknowledgedFrameIsSentRetryNumTimesThenThePanelGoesOfflineUntilHeard) {
    build({}, {panel(0x12, 8, 8, 3)});
    const uint32_t rec = active_recs[0];
    sim::BoardLine line(USART_2);
    sim::Device dev(line, 9600, 0x12);
    sim::PanelState st;
    st.ack = false;
    sim::install_key_panel(dev, &st);
    Ports_Run_For(500 * MS);
    EXPECT_EQ(st.led_frames.size(), 3u);
    EXPECT_EQ(swi_of(rec).DevOffline, 1);
    EXPECT_EQ(Get_Switch_Online_Status(rec), 2);
    EXPECT_EQ(fault_records(), (std::vector<FaultRec>{{DEV_RS485_SWT, 0x12, 1, 1}}));
    EXPECT_EQ(DevActionGlobal.OffLineDevAddr, 0x12);
    // The change was dropped: nothing more is sent until the next change.
    Ports_Run_For(500 * MS);
    EXPECT_EQ(st.led_frames.size(), 3u);
    // A frame from the panel brings it back.
    dev.speak_at(line.now_ns(), sim::panel_key_frame(0x12, {{0, 1}}));
    Ports_Run_For(100 * MS);
    EXPECT_EQ(Get_Switch_Online_Status(rec), 1);
    EXPECT_EQ(fault_records(), (std::vector<FaultRec>{{DEV_RS485_SWT, 0x12, 1, 1}, {DEV_RS485_SWT, 0x12, 1, 0}}));
    // The next change starts again with three sends.
    Dev_Swi_Output_Ctrl(0, 0, rec, 0, 0x0001);
    Ports_Run_For(500 * MS);
    EXPECT_EQ(st.led_frames.size(), 6u);
}

TEST_F(KeyPanel, RetryNumZeroGoesOfflineAtTheFirstChangeWithoutSending) {
    build({}, {panel(0x12, 8, 8, 0)});
    sim::BoardLine line(USART_2);
    sim::Device dev(line, 9600, 0x12);
    Ports_Run_For(100 * MS);
    EXPECT_TRUE(line.sent.empty());
    EXPECT_EQ(Get_Switch_Online_Status(active_recs[0]), 2);
    EXPECT_EQ(fault_records(), (std::vector<FaultRec>{{DEV_RS485_SWT, 0x12, 1, 1}}));
}

TEST_F(KeyPanel, PollPanelIsSentToAfterEachReplyWaitAndAcknowledgedOnce) {
    build({panel(0x40, 8, 8, 2)}, {});
    sim::BoardLine line(USART_0);
    sim::Device dev(line, 9600, 0x40);
    sim::PanelState st;
    st.ack = false;
    sim::install_key_panel(dev, &st);
    Ports_Run_For(400 * MS);
    ASSERT_EQ(st.led_frames.size(), 2u);
    EXPECT_GE(st.led_frames[1] - st.led_frames[0], 50 * MS) << "the reply wait lies between";
    EXPECT_EQ(Get_Switch_Online_Status(poll_recs[0]), 2);
    // Acknowledged, one frame per change.
    st.ack = true;
    Dev_Swi_Output_Ctrl(0, 0, poll_recs[0], 1, 0x0001);
    Ports_Run_For(400 * MS);
    EXPECT_EQ(st.led_frames.size(), 3u);
    EXPECT_EQ(Get_Switch_Online_Status(poll_recs[0]), 1);
}

TEST_F(KeyPanel, OwnEchoOnTheLineIsNoAcknowledgement) {
    build({}, {panel(0x12, 8, 8, 3)});
    sim::BoardLine line(USART_2);
    line.echo = true;
    sim::Device dev(line, 9600, 0x12);
    sim::PanelState st;
    st.ack = false;
    sim::install_key_panel(dev, &st);
    Ports_Run_For(500 * MS);
    EXPECT_EQ(st.led_frames.size(), 3u);
    EXPECT_EQ(Get_Switch_Online_Status(active_recs[0]), 2);
    // The same line with a panel that answers: one frame, acknowledged.
    st.ack = true;
    Dev_Swi_Output_Ctrl(0, 0, active_recs[0], 0, 0x0001);
    Ports_Run_For(500 * MS);
    EXPECT_EQ(st.led_frames.size(), 4u);
    EXPECT_EQ(Get_Switch_Online_Status(active_recs[0]), 1);
}

TEST_F(KeyPanel, CreationKeepsCountsWithin32AndOnlyProtocolOneGetsFrames) {
    Key_Panel_Decl big = panel(0x12, 40, 50);
    Key_Panel_Decl other = panel(0x13, 8, 8);
    other.version = 2;
    build({}, {big, other});
    RS485_SWI_INFO s = swi_of(active_recs[0]);
    EXPECT_EQ(s.SwtInputValidNum, 32);
    EXPECT_EQ(s.SwtOutputValidNum, 32);
    EXPECT_EQ(s.SwtRelayLedCtrlCnt, 3);
    EXPECT_EQ(s.SwitchInitFlag, 1);
    Device_Public_Information_G h = header_of(active_recs[0]);
    EXPECT_NE(h.polling_cf, 0u);
    EXPECT_NE(h.processing_cf, 0u);
    EXPECT_EQ(h.DevFunInfo.Dev_Output_Group_Ctrl, 0u);
    Device_Public_Information_G h2 = header_of(active_recs[1]);
    EXPECT_EQ(h2.polling_cf, 0u);
    EXPECT_EQ(h2.processing_cf, 0u);
    EXPECT_NE(h2.DevFunInfo.Dev_Input_Type_Get, 0u);
    EXPECT_EQ(Act485_Info.device_num, 2);
    Key_Panel_Decl bus = panel(0x14, 8, 8);
    bus.port = Bus_port;
    EXPECT_EQ(TQM_RS485_Switch_Create(&bus), 0u);
}

} // namespace
