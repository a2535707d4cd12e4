// The room-state ring: records at the write pointer, the wrap at the end of the area, the
// reset of damaged pointers, the full rule, and the start-up clearing of both report rings
// and the power-change block.
#include <gtest/gtest.h>

#include <cstring>

#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "net/room_state.h"

namespace {

constexpr uint32_t START = SRAM_RoomState_Start_Addr; // 0xD010
constexpr uint32_t END = SRAM_RoomState_End_Addr;     // 0xD7EA
constexpr uint32_t W = SRAM_RoomState_WritePtr_Addr, R = SRAM_RoomState_ReadPtr_Addr, F = SRAM_RoomState_InFlight_Addr;

class RoomState : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_memories());
        Udp_RoomState_Ring_Reset();
    }
    static uint32_t dw(uint32_t a) { return SRAM_Read_DW(a); }
    static void pointers(uint32_t w, uint32_t r, uint32_t f) {
        SRAM_Write_DW(w, W);
        SRAM_Write_DW(r, R);
        SRAM_Write_DW(f, F);
    }
    // The record at an address, as (type, addr, loop, state).
    static void expect_record(uint32_t at, uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
        const uint8_t *s = hb_sram() + at;
        EXPECT_EQ(s[0], type) << std::hex << at;
        EXPECT_EQ(s[1], addr) << std::hex << at;
        EXPECT_EQ(s[2] | s[3] << 8, loop) << std::hex << at;
        EXPECT_EQ(s[4] | s[5] << 8, state) << std::hex << at;
    }
};

// Where the next record lands and where the write pointer goes, at the area's end.
TEST_F(RoomState, RecordsQueueAtWritePointerAndWrapAtAreaEnd) {
    struct Case {
        uint32_t w, lands, next_w;
    };
    for (Case c : {Case{START, START, START + 6}, Case{END - 6, END - 6, END}, Case{END, START, START + 6}}) {
        SCOPED_TRACE(c.w);
        pointers(c.w, START + 600, START + 600);
        Udp_Addtion_Roomstate(0x10, 0x21, 0x0302, 0x0504);
        expect_record(c.lands, 0x10, 0x21, 0x0302, 0x0504);
        EXPECT_EQ(dw(W), c.next_w);
        EXPECT_EQ(dw(R), START + 600);
    }
}

// A write or read pointer outside 0xD010..0xD7EA resets all three pointers; the record
// lands at the ring start.
TEST_F(RoomState, OutOfRangePointerResetsAllThree) {
    struct Case {
        uint32_t w, r;
    };
    for (Case c : {Case{0, 0}, Case{START + 60, 0}, Case{END + 1, START}, Case{START, START - 1},
                   Case{0xFFFFFFFF, START + 12}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w << " " << c.r);
        pointers(c.w, c.r, START + 30);
        Udp_Addtion_Roomstate(7, 8, 9, 10);
        expect_record(START, 7, 8, 9, 10);
        EXPECT_EQ(dw(W), START + 6);
        EXPECT_EQ(dw(R), START);
        EXPECT_EQ(dw(F), START);
    }
}

// 334 records fit and are all kept; the 335th would make the ring look empty, so the oldest
// gives way: the ring then holds the newest 334.
TEST_F(RoomState, FullRingDropsTheOldestRecordInsteadOfLookingEmpty) {
    for (uint16_t i = 0; i < 334; i++) Udp_Addtion_Roomstate(1, 2, i, 0);
    EXPECT_EQ(dw(R), START);
    EXPECT_EQ(dw(W), START + 334 * 6);
    expect_record(START, 1, 2, 0, 0);

    Udp_Addtion_Roomstate(1, 2, 334, 0);
    EXPECT_EQ(dw(W), END);
    EXPECT_EQ(dw(R), START + 6);
    EXPECT_EQ(dw(F), START + 6) << "no batch in flight: it goes with the read pointer";
    expect_record(dw(R), 1, 2, 1, 0);

    Udp_Addtion_Roomstate(1, 2, 335, 0);
    EXPECT_EQ(dw(W), START + 6);
    EXPECT_EQ(dw(R), START + 12);
    expect_record(START, 1, 2, 335, 0);
    expect_record(dw(R), 1, 2, 2, 0);
}

// The in-flight pointer stays while the dropped record is not the batch's last; it goes
// with the read pointer when the read pointer would pass it, across the wrap too.
TEST_F(RoomState, DroppingTheOldestKeepsTheInFlightBatchConsistent) {
    struct Case {
        const char *what;
        uint32_t w, r, f, next_r, next_f;
    };
    const Case cases[] = {
        {"batch of ten in flight", START + 600 - 6, START + 600, START + 660, START + 606, START + 660},
        {"batch of one in flight", START + 600 - 6, START + 600, START + 606, START + 606, START + 606},
        {"nothing in flight", START + 600 - 6, START + 600, START + 600, START + 606, START + 606},
        {"read at the area end", END - 6, START, START, START + 6, START + 6},
        {"read wraps", END - 12, END - 6, END - 6, START, START},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pointers(c.w, c.r, c.f);
        Udp_Addtion_Roomstate(3, 4, 5, 6);
        expect_record(c.w, 3, 4, 5, 6);
        EXPECT_EQ(dw(R), c.next_r);
        EXPECT_EQ(dw(F), c.next_f);
    }
}

// Start-up empties both report rings with their in-flight pointers, so that an
// acknowledgement matched by number after the reset (read := in flight) leaves them empty.
TEST_F(RoomState, StartupResetsBothRingsInFlightPointersIncluded) {
    pointers(START + 120, START + 60, START + 90);
    SRAM_Write_DW(SRAM_DevFault_Start_Addr + 300, SRAM_DevFault_WritePtr_Addr);
    SRAM_Write_DW(SRAM_DevFault_Start_Addr + 120, SRAM_DevFault_ReadPtr_Addr);
    SRAM_Write_DW(SRAM_DevFault_Start_Addr + 240, SRAM_DevFault_InFlight_Addr);
    Udp_RoomState_Ring_Reset();
    DevFault_Ring_Reset();
    EXPECT_EQ(dw(W), START);
    EXPECT_EQ(dw(R), START);
    EXPECT_EQ(dw(F), START);
    EXPECT_EQ(dw(SRAM_DevFault_WritePtr_Addr), SRAM_DevFault_Start_Addr);
    EXPECT_EQ(dw(SRAM_DevFault_ReadPtr_Addr), SRAM_DevFault_Start_Addr);
    EXPECT_EQ(dw(SRAM_DevFault_InFlight_Addr), SRAM_DevFault_Start_Addr);

    Udp_Addtion_Roomstate(1, 1, 1, 1);
    SRAM_Write_DW(dw(F), R); // a late acknowledgement
    EXPECT_EQ(dw(W) - dw(R), 6u) << "the new record is still queued, nothing stale";
}

// Start-up clears the power-change bytes 0xC011..0xC01A and the four stamps.
TEST_F(RoomState, StartupClearsThePowerChangeBlock) {
    uint8_t *s = hb_sram();
    std::memset(s + 0xC010, 0xA5, 0x20);
    Udp_PowerChange_Block_Clear();
    EXPECT_EQ(s[0xC010], 0xA5);
    for (uint32_t a = 0xC011; a <= 0xC01A; a++) EXPECT_EQ(s[a], 0) << std::hex << a;
    EXPECT_EQ(s[0xC01B], 0xA5);
    for (uint32_t a = 0xC01C; a < 0xC02C; a++) EXPECT_EQ(s[a], 0) << std::hex << a;
}

} // namespace
