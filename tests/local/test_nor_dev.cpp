// The local list's poll: every 5 ms, each local record of a polled type runs its
// Dev_Data_Process; other types and records without the operation are passed over.
#include <gtest/gtest.h>

#include <map>

#include "board/board_time.h"
#include "logic/logic_fixture.h"

namespace {

class LocalPoll : public LogicTest {};

TEST_F(LocalPoll, OnlyThePolledTypesRunAndEveryFiveMilliseconds) {
    put_sram_dw(SRAM_ACTIVE_Device_List_Addr, LIST_START);
    put_sram_dw(SRAM_NORMAL_Device_List_Addr, LIST_START);
    const uint8_t types[] = {Dev_Host_Service, Dev_Host_HVout, DEV_Virtual_Time, Dev_Virtual_GlobalSet, 60, DEV_RS485_SWT,
                             Dev_NOR_ZoneControl};
    const bool polled[] = {true, false, true, true, false, false, true};
    for (uint8_t t : types) {
        Device_Public_Information_G h;
        std::memset(&h, 0, sizeof h);
        h.type = t;
        h.addr = 1;
        h.DevFunInfo.Dev_Data_Process = Test_Dev_Data_Process_Slot();
        uint8_t priv[4] = {};
        ASSERT_TRUE(Add_Nor_Device_To_List2(&h, priv, sizeof priv));
    }
    Device_Public_Information_G none; // a polled type without the operation
    std::memset(&none, 0, sizeof none);
    none.type = Dev_Host_Service;
    ASSERT_TRUE(Add_Nor_Device_To_List2(&none, nullptr, 0));
    NorDevInfoGlobal.NorDeviceNum = 8;
    std::string log = logic_text([] {
        uint64_t end = hb_now_ns() + 100 * MS;
        while (hb_now_ns() < end) {
            KZR_Nor_Dev_ModeTask();
            hb_spend(1 * MS);
        }
    });
    std::map<uint32_t, std::vector<uint64_t>> runs;
    for (const Test_Event &e : Test_Dev_Events())
        if (e.kind == TEST_EV_DATA_PROCESS) runs[e.rec].push_back(e.t_ns);
    for (size_t i = 0; i < sizeof types; i++) {
        SCOPED_TRACE(int(types[i]));
        const std::vector<uint64_t> &r = runs[LIST_START + SLOT * uint32_t(i)];
        if (!polled[i]) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        ASSERT_GE(r.size(), 19u);
        EXPECT_LE(r.size(), 21u);
        for (size_t k = 1; k < r.size(); k++) {
            // Five ticks of the 1 ms counter, whose phase the task's calls do not share.
            EXPECT_GE(r[k] - r[k - 1], 4 * MS);
            EXPECT_LE(r[k] - r[k - 1], 6 * MS);
        }
    }
    EXPECT_TRUE(runs[LIST_START + 7 * SLOT].empty());
    // The first pass says where the walk starts, once.
    const std::string line = "\xc6\xd5\xcd\xa8\xc9\xe8\xb1\xb8\xb1\xe9\xc0\xfa\xbf\xaa\xca\xbc:00000100";
    ASSERT_NE(log.find(line), std::string::npos);
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
}

TEST_F(LocalPoll, WithoutALogicFileOnlyTheDayNightDeviceIsListed) {
    start_room_logic();
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 1);
    EXPECT_EQ(rec_type(end_word(2)), DEV_Virtual_Time);
    EXPECT_EQ(end_word(3), end_word(2) + SLOT);
}

} // namespace
