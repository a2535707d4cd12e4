// The second build line (Kestrine-5 and -6): its legality table and dispatch, no voice map,
// and the kept zone-control frames.
#include <gtest/gtest.h>

#include "build_config.h"
#include "logic_fixture.h"

namespace {

class SecondLine : public LogicTest {};

TEST_F(SecondLine, LegalityAndDispatchOfTheSecondLine) {
    ASSERT_EQ(Build_Second_Line, 1);
    struct Case {
        uint8_t type, version, port;
        bool created;
    } cases[] = {
        {DEV_RS485_IR_SEND, 1, Polling_Port, false},  // no IR sender in this line
        {Dev_RS485_CardState, 1, Active_Port, false}, // legal, but the loader adds these itself
        {Dev_RS485_CardState, 2, Polling_Port, false},
        {Dev_Rs458_RotaryCtrl, 1, Active_Port, false}, // no knob panel driver
        {DEV_RS485_SWT, 1, Active_Port, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        fresh();
        Test_Logic_Creations_Clear();
        kzlogic::Writer w;
        w.device(decl(c.type, 3, c.port, c.version));
        store(w);
        start_room_logic();
        EXPECT_EQ(Find_Device_List_Information(c.type, 3) != 0, c.created);
    }
}

TEST_F(SecondLine, VoiceMapsAreSkippedAndZoneControlFramesKeptUpToFive) {
    kzlogic::Writer w;
    w.raw(Logic_FrameType_VoiceMap, {1, 0, 2, 0, 3, 0});
    for (uint8_t z = 1; z <= 6; z++) w.raw(Logic_FrameType_ZoneControl, {z, 1, 0, 0});
    store(w);
    std::string log = logic_text([] { start_room_logic(); });
    EXPECT_EQ(log.find("VoiceMap:01"), std::string::npos);
    EXPECT_NE(log.find("ZoneControl device:5"), std::string::npos);
    EXPECT_EQ(log.find("ZoneControl device:6"), std::string::npos);
    EXPECT_NE(log.find("Lfile_stat.ZoneControl_bind_num:5"), std::string::npos);
}

} // namespace
