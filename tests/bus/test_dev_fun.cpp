// Function slots of device records: a slot value read back from the SPI SRAM is only ever
// used as a checked index into the function table.
#include <gtest/gtest.h>

#include "bus/dev_fun.h"

TEST(DevFunSlots, OnlyAValidIndexOfTheRightKindIsCalled) {
    struct Case {
        uint32_t slot;
        uint8_t kind;
        bool found;
    } cases[] = {
        {DEV_FUN_SLOT_NONE, DEV_FUN_KIND_PROCESSING, false},
        {DEV_FUN_SLOT_UNSET, DEV_FUN_KIND_PROCESSING, false},
        {DEV_FUN_ID_COUNT, DEV_FUN_KIND_PROCESSING, false},
        {0x00005123u, DEV_FUN_KIND_PROCESSING, false}, // looks like a code address
        {DEV_FUN_ID_PC_TEST_PROCESSING, DEV_FUN_KIND_POLLING, false},
        {DEV_FUN_ID_PC_TEST_PROCESSING, DEV_FUN_KIND_NONE, false},
        {DEV_FUN_ID_PC_TEST_PROCESSING, DEV_FUN_KIND_PROCESSING, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Dev_Fun_Lookup(c.slot, c.kind) != nullptr, c.found) << std::hex << c.slot << " kind " << int(c.kind);
    }
}

TEST(DevFunSlots, CallThroughAnEmptySlotDoesNothing) {
    uint8_t result = 0xAA;
    EXPECT_EQ(Dev_Fun_Call_Polling(DEV_FUN_SLOT_UNSET, 0x100, &result), 0);
    EXPECT_EQ(Dev_Fun_Call_Processing(DEV_FUN_SLOT_NONE, 0x100, 0x14002, 4, &result), 0);
    EXPECT_EQ(result, 0xAA);
    EXPECT_EQ(Dev_Fun_Call_Processing(DEV_FUN_ID_PC_TEST_PROCESSING, 0x100, 0x14002, 4, &result), 1);
    EXPECT_NE(result, 0xAA);
}
