// The room-state snapshot: saved at most every 2 s and only on change, taken back at the
// start of the room logic when magic, length and check byte hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/snapshot.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "logic/dev_action.h"

namespace {

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_memories());
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
        // Two looks 2 s apart, with nothing to save, leave the save's stamp at 0.
        SysTick_1ms = 0u - SNAPSHOT_SAVE_PERIOD_MS;
        LOG_Save_Global_Parameters();
        SysTick_1ms = 0;
        LOG_Save_Global_Parameters();
        s = hb_sram() + SRAM_Global_Parameters_Addr;
    }
    std::vector<uint8_t> stored() const { return std::vector<uint8_t>(s, s + SNAPSHOT_LEN); }
    // A snapshot as the save writes it, with its check byte.
    static std::vector<uint8_t> image(uint8_t ele, uint8_t dim_lo, uint8_t dim_hi, uint8_t night) {
        std::vector<uint8_t> v = {168, 14, 0, ele, dim_lo, dim_hi, 0x10, 0x27, 1, 0, 1, 2, 3, night};
        uint8_t sum = 0;
        for (uint8_t b : v) sum = uint8_t(sum + b);
        v[2] = uint8_t(~sum);
        return v;
    }
    static void set_reset_reason(uint32_t r) { SRAM_Write_DW(r, SRAM_Reset_Reason_Addr); }
    uint8_t *s = nullptr;
};

// The save looks at the values every 2 s: a change is written at the next look, a second
// change within the same 2 s waits for the look after, and no change writes nothing.
TEST_F(Snapshot, SaveIsPacedToTwoSecondsAndWrittenOnlyOnChange) {
    std::memset(s, 0xEE, SNAPSHOT_LEN);
    DevActionGlobal.DimGlobalValue = 40;
    SysTick_1ms = 1999;
    LOG_Save_Global_Parameters();
    EXPECT_EQ(s[0], 0xEE) << "before the first 2 s";
    SysTick_1ms = 2000;
    LOG_Save_Global_Parameters();
    EXPECT_EQ(s[4], 40);
    EXPECT_EQ(DevActionGlobal.Last_DimGlobalValue, 40);

    DevActionGlobal.Person_Detected = 1;
    DevAction_NeightState_Set(NightModeStart);
    SysTick_1ms = 3999;
    LOG_Save_Global_Parameters();
    EXPECT_EQ(s[10], 0) << "second change within 2 s";
    SysTick_1ms = 4000;
    LOG_Save_Global_Parameters();
    EXPECT_EQ(s[10], 1);
    EXPECT_EQ(s[13], NightModeStart);

    std::memset(s, 0xEE, SNAPSHOT_LEN);
    SysTick_1ms = 6000;
    LOG_Save_Global_Parameters();
    EXPECT_EQ(s[0], 0xEE) << "nothing changed";
}

// A saved snapshot restores every value and its Last_ twin and marks the start as restored;
// the u16 values are taken low byte first (2C 01 is 300).
TEST_F(Snapshot, ValidSnapshotIsRestoredWhateverTheResetReason) {
    for (uint32_t reason : {1u, 2u, 6u}) {
        SCOPED_TRACE(reason);
        SetUp();
        set_reset_reason(reason);
        const std::vector<uint8_t> v = image(EleState_Off, 0x2C, 0x01, NightModeOpen);
        std::memcpy(s, v.data(), v.size());
        KZR_DevAction_AllData_Init();
        const KZR_DevAction_Manage_G &g = DevActionGlobal;
        EXPECT_EQ(g.sram_save_flag, 168);
        EXPECT_EQ(DevAction_EleState_Get(), EleState_Off);
        EXPECT_EQ(g.Last_EleState, EleState_Off);
        EXPECT_EQ(g.DimGlobalValue, 300);
        EXPECT_EQ(g.Last_DimGlobalValue, 300);
        EXPECT_EQ(g.CCTValue, 10000);
        EXPECT_EQ(g.Last_CCTValue, 10000);
        EXPECT_EQ(g.SleepMode_State, 1);
        EXPECT_EQ(g.SleepLight_State, 0);
        EXPECT_EQ(g.Person_Detected, 1);
        EXPECT_EQ(g.CardState, 2);
        EXPECT_EQ(g.Last_Rs485CardType, 3);
        EXPECT_EQ(DevAction_NeightState_Get(), NightModeOpen);
        EXPECT_EQ(g.Last_NeightState, NightModeOpen);

        // Restored values equal their twins: nothing to save until one changes.
        std::memset(s, 0xEE, SNAPSHOT_LEN);
        SysTick_1ms = 2000;
        LOG_Save_Global_Parameters();
        EXPECT_EQ(s[0], 0xEE);
    }
}

// A snapshot with a wrong magic, a length of 13 or a wrong check byte is not taken: night
// open, sleep off, room power on after the resets that keep it (1, 3, 5), else off; the
// global dim value keeps the room logic's 100.
TEST_F(Snapshot, InvalidSnapshotLeavesDefaultsByResetReason) {
    struct Damage {
        const char *what;
        uint32_t offset;
        uint8_t value;
    };
    const Damage damages[] = {{"magic", 0, 167}, {"length 13", 1, 13}, {"check byte", 2, 0x00}};
    struct Reason {
        uint32_t reason;
        uint8_t ele;
    };
    const Reason reasons[] = {{1, EleState_On}, {2, EleState_Off}, {3, EleState_On},
                              {5, EleState_On}, {6, EleState_Off}, {7, EleState_Off}};
    for (const Damage &d : damages) {
        for (Reason r : reasons) {
            SCOPED_TRACE(testing::Message() << d.what << ", reset reason " << r.reason);
            SetUp();
            set_reset_reason(r.reason);
            std::vector<uint8_t> v = image(EleState_On, 50, 0, NightModeClose);
            v[d.offset] = d.value;
            std::memcpy(s, v.data(), v.size());
            KZR_DevAction_AllData_Init();
            const KZR_DevAction_Manage_G &g = DevActionGlobal;
            EXPECT_EQ(SRAM_PowerOn_Restore_ParaInfo(), 1);
            EXPECT_EQ(g.sram_save_flag, 0);
            EXPECT_EQ(DevAction_EleState_Get(), r.ele);
            EXPECT_EQ(DevAction_NeightState_Get(), NightModeOpen);
            EXPECT_EQ(g.SleepMode_State, 0);
            EXPECT_EQ(g.DimGlobalValue, 100);
            EXPECT_EQ(g.Last_DimGlobalValue, 100);
        }
    }
}

} // namespace
