// The register block: compare-then-save, the readers' defaults, and a save that survives a
// power cut at any of its flash operations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/debug.h"
#include "board/event_log.h"
#include "board/flash_map.h"
#include "board/register_block.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"

namespace {

class RegisterBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        hb_set_reset_hook(catch_reset);
        start();
    }
    void TearDown() override { hb_set_reset_hook(nullptr); }
    // What a start does before it uses the block.
    static void start() {
        SPI_SRAM_Init();
        Flash_Init();
        Read_Flash_Register_Data();
    }
    static std::vector<uint8_t> pattern(uint8_t base) {
        std::vector<uint8_t> v(Register_OFFSET_LEN);
        for (uint32_t i = 0; i < v.size(); i++) v[i] = uint8_t(base + i * 7);
        return v;
    }
    static void set_copy(const std::vector<uint8_t> &v) {
        std::memcpy(hb_sram() + SRAM_Register_Start_Addr, v.data(), v.size());
    }
    static std::vector<uint8_t> flash_block() {
        const uint8_t *f = hb_flash() + FLASH_Register_Start_Addr;
        return std::vector<uint8_t>(f, f + Register_OFFSET_LEN);
    }
    static std::vector<uint8_t> sram_copy() {
        const uint8_t *s = hb_sram() + SRAM_Register_Start_Addr;
        return std::vector<uint8_t>(s, s + Register_OFFSET_LEN);
    }
};

// Nothing changed: no flash operation at all. A change (256 bytes at once) is saved once,
// and the next start reads it back.
TEST_F(RegisterBlock, OnlyAChangedCopyIsSavedAndOnlyOnce) {
    const uint32_t ops = hb_flash_op_count();
    Retain_Flash_Register_Data();
    EXPECT_EQ(hb_flash_op_count(), ops) << "an erased block read back unchanged";

    std::vector<uint8_t> v = sram_copy();
    for (uint32_t i = 0x100; i < 0x200; i++) v[i] = uint8_t(i);
    set_copy(v);
    Retain_Flash_Register_Data();
    EXPECT_GT(hb_flash_op_count(), ops);
    EXPECT_EQ(flash_block(), v);

    const uint32_t saved = hb_flash_op_count();
    Retain_Flash_Register_Data();
    EXPECT_EQ(hb_flash_op_count(), saved) << "a second save of the same copy";

    std::memset(hb_sram() + SRAM_Register_Start_Addr, 0, Register_OFFSET_LEN);
    start();
    EXPECT_EQ(sram_copy(), v);
    EXPECT_EQ(hb_flash_op_count(), saved) << "a start after a complete save writes nothing";
}

// Each reader's rule on the value it finds in the working copy.
TEST_F(RegisterBlock, ReadersFallBackToTheirDefaults) {
    uint8_t *reg = hb_sram() + SRAM_Register_Start_Addr;
    struct Lifetime {
        uint16_t stored, taken;
    };
    for (Lifetime c : {Lifetime{0, 720}, Lifetime{1, 1}, Lifetime{24, 24}, Lifetime{720, 720}, Lifetime{721, 720},
                       Lifetime{0xFFFF, 720}}) {
        reg[0x182] = uint8_t(c.stored);
        reg[0x183] = uint8_t(c.stored >> 8);
        EXPECT_EQ(Register_Get_Log_Lifetime(), c.taken) << c.stored;
    }

    uint8_t mac[4] = {9, 9, 9, 9};
    std::memset(reg + 0x14, 0xFF, 4);
    EXPECT_EQ(Register_Get_MAC_Tail(mac), 0) << "an erased MAC is not used";
    EXPECT_EQ(mac[0], 9);
    reg[0x17] = 0xFE;
    EXPECT_EQ(Register_Get_MAC_Tail(mac), 1);
    EXPECT_EQ(mac[0], 0xFF);
    EXPECT_EQ(mac[3], 0xFE);

    EXPECT_EQ(Register_Get_ProjectCode(), 0xFFFFFFFFu) << "erased project code as found";
    const uint8_t words[] = {0x9E, 0x04, 0, 0};
    std::memcpy(reg + 0x38, words, 4);
    EXPECT_EQ(Register_Get_ProjectCode(), 1182u);
    const uint8_t version[] = {1, 2, 3, 0};
    std::memcpy(reg + 0x40, version, 4);
    uint8_t got[4];
    Register_Get_ConfigVersion(got);
    EXPECT_EQ(std::memcmp(got, version, 4), 0);
    Register_Write_DW(0x3B, Register_TFTPStatus_OFFSET);
    Register_Write_DW(48, Register_TFTPUploadTime_OFFSET);
    EXPECT_EQ(reg[0x54], 0x3B);
    EXPECT_EQ(Register_Get_Log_Switch(), 0x3Bu);
    EXPECT_EQ(Register_Get_Log_Hours(), 48u);
}

// What a save may leave behind: the old block, or the new one.
enum class Before { FirstSave, LaterSave, RetryAfterFailedBlockWrite };
const char *before_name(Before b) {
    switch (b) {
    case Before::FirstSave: return "first save on an erased flash";
    case Before::LaterSave: return "later save";
    case Before::RetryAfterFailedBlockWrite: return "retry after a failed block write";
    }
    return "";
}

class RegisterSave : public RegisterBlock {
protected:
    uint32_t failing_op = 0; // found once, the same for every prepare
    const std::vector<uint8_t> erased = std::vector<uint8_t>(Register_OFFSET_LEN, 0xFF);
    const std::vector<uint8_t> saved = pattern(0x10), failed = pattern(0x40), new_block = pattern(0x80);

    static bool spare_marked() {
        const uint8_t *m = hb_flash() + FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET;
        return (m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24) == Register_Spare_MARKER;
    }
    // The operations of one save of a changed copy when nothing goes wrong.
    static uint32_t ops_of_save() {
        const uint32_t before = hb_flash_op_count();
        Retain_Flash_Register_Data();
        return hb_flash_op_count() - before;
    }
    // A fresh board in the state `b`, with new_block in the working copy, ready to save.
    void prepare(Before b) {
        SetUp();
        if (b != Before::FirstSave) {
            set_copy(saved);
            Retain_Flash_Register_Data();
            ASSERT_EQ(flash_block(), saved);
        }
        if (b == Before::RetryAfterFailedBlockWrite) {
            // A save of `failed` whose block write does not take (the first operation that
            // leaves the block wrong with its copy marked): the marked copy must stay.
            for (uint32_t n = failing_op ? failing_op : 1;; n++) {
                ASSERT_LT(n, 100u) << "no operation of the save leaves a failed block";
                SetUp();
                set_copy(saved);
                Retain_Flash_Register_Data();
                set_copy(failed);
                hb_flash_fail_at(n, HB_FLASH_FAULT_NO_EFFECT);
                Retain_Flash_Register_Data();
                hb_flash_fail_at(0, 0);
                if (flash_block() != failed && spare_marked()) {
                    failing_op = n;
                    break;
                }
            }
        }
        set_copy(new_block);
    }
    const std::vector<uint8_t> &old_block(Before b) const {
        return b == Before::FirstSave ? erased : b == Before::LaterSave ? saved : failed;
    }
    // A restart after power loss: random SRAM, then what a start does.
    static void power_on_start() {
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0x5C, Register_OFFSET_LEN);
        start();
    }
};

const Before ALL_BEFORE[] = {Before::FirstSave, Before::LaterSave, Before::RetryAfterFailedBlockWrite};

// A power cut at any program or erase of a save, whether the operation was lost or left
// half done, leaves the old or the new block for the next start, and that start's copy
// equals the flash block. The retry of a save whose block write failed is cut too: its
// marked copy guards the block until the block is good again.
TEST_F(RegisterSave, SaveSurvivesAPowerCutAtEveryFlashOperation) {
    for (Before b : ALL_BEFORE) {
        prepare(b);
        const uint32_t save_ops = ops_of_save();
        ASSERT_EQ(flash_block(), new_block) << before_name(b);
        ASSERT_FALSE(spare_marked()) << before_name(b);
        ASSERT_GT(save_ops, 1u);

        for (int half = 0; half <= 1; half++) {
            for (uint32_t n = 1; n <= save_ops; n++) {
                SCOPED_TRACE(testing::Message() << before_name(b) << ", cut at operation " << n << " of " << save_ops
                                                << ", half done " << half);
                prepare(b);
                hb_power_cut_at(n, half);
                if (setjmp(reset_jump) == 0) {
                    Retain_Flash_Register_Data();
                    ADD_FAILURE() << "the power stayed on";
                }
                ASSERT_EQ(reset_kind, HB_RESET_POWER_CUT);
                hb_power_cut_at(0, 0);

                power_on_start();
                const std::vector<uint8_t> got = flash_block();
                EXPECT_TRUE(got == old_block(b) || got == new_block);
                EXPECT_EQ(sram_copy(), got);

                // And the block stays put at the start after that.
                start();
                EXPECT_EQ(flash_block(), got);
            }
        }
    }
}

// A part that fails one program or erase of a save, by changing nothing or by staying busy
// past every time-out, never leaves the unit without a good block: the next start finds
// the old or the new one, a save that did not complete says so in the debug text and the
// event log, and the next save completes.
TEST_F(RegisterSave, SaveWithAFailingFlashOperationKeepsAGoodBlockAndIsRetried) {
    for (int fault : {HB_FLASH_FAULT_NO_EFFECT, HB_FLASH_FAULT_STUCK_BUSY}) {
        for (Before b : {Before::FirstSave, Before::LaterSave}) {
            prepare(b);
            const uint32_t save_ops = ops_of_save();
            for (uint32_t n = 1; n <= save_ops; n++) {
                SCOPED_TRACE(testing::Message() << before_name(b) << ", operation " << n << " of " << save_ops
                                                << (fault == HB_FLASH_FAULT_NO_EFFECT ? " changes nothing"
                                                                                      : " stays busy"));
                prepare(b);
                USART_INIT(USART_1, 512000);
                Dbg_Switch = 1;
                LOG_Pointers_Reset();
                pc_link_text();
                hb_flash_fail_at(n, fault);
                Retain_Flash_Register_Data();
                hb_flash_fail_at(0, 0);
                hb_spend(10ull * 1000 * MS); // a stuck part comes back
                Dbg_Switch = 0;
                const std::string text = pc_link_text();
                const std::string log(reinterpret_cast<const char *>(hb_sram()) + SRAM_LOG_DATA_Start_Addr, 4096);
                // (A marker left by a failed clear is harmless: the block is in place, and
                // the next start sees that and retires the copy.)
                if (flash_block() != new_block) {
                    EXPECT_NE(text.find("Register"), std::string::npos) << "no debug line for a failed save";
                    EXPECT_NE(log.find("Register"), std::string::npos) << "no event-log record for a failed save";
                }

                power_on_start();
                const std::vector<uint8_t> got = flash_block();
                EXPECT_TRUE(got == old_block(b) || got == new_block);
                EXPECT_EQ(sram_copy(), got);

                set_copy(new_block);
                Retain_Flash_Register_Data();
                EXPECT_EQ(flash_block(), new_block) << "the next save";
                EXPECT_FALSE(spare_marked());
                start();
                EXPECT_EQ(sram_copy(), new_block);
            }
        }
    }
}

// The block write of a save fails and the unit keeps running: the marked copy is the
// working copy from the next start on, and the next save puts the block right.
TEST_F(RegisterSave, FailedBlockWriteIsPutRightByTheNextStartAndTheNextSave) {
    prepare(Before::RetryAfterFailedBlockWrite);
    ASSERT_NE(flash_block(), failed);
    set_copy(failed);
    // The part cannot rewrite the block at this start either: the copy still serves.
    hb_flash_fail_at(1, HB_FLASH_FAULT_NO_EFFECT);
    power_on_start();
    hb_flash_fail_at(0, 0);
    EXPECT_EQ(sram_copy(), failed);
    EXPECT_TRUE(spare_marked());
    // The next save, with nothing changed in the copy, writes the block and retires the copy.
    Retain_Flash_Register_Data();
    EXPECT_EQ(flash_block(), failed);
    EXPECT_FALSE(spare_marked());
}

} // namespace
