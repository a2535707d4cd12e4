// The register block: compare-then-save, the readers' defaults, and a save that survives a
// power cut at any of its flash operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/flash_map.h"
#include "board/register_block.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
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

// A power cut at any program or erase of a save, whether the operation was lost or left
// half done, leaves the old or the new block for the next start, and that start's copy
// equals the flash block.
TEST_F(RegisterBlock, SaveSurvivesAPowerCutAtEveryFlashOperation) {
    const std::vector<uint8_t> erased(Register_OFFSET_LEN, 0xFF), saved = pattern(0x10), new_block = pattern(0x80);

    // first: the first save on an erased flash; otherwise an earlier save has used the spare.
    for (bool first : {true, false}) {
        const std::vector<uint8_t> &old_block = first ? erased : saved;
        auto prepare = [&] {
            SetUp();
            if (!first) {
                set_copy(saved);
                Retain_Flash_Register_Data();
                ASSERT_EQ(flash_block(), saved);
            }
            set_copy(new_block);
        };
        // The save's operations when the power stays on.
        prepare();
        const uint32_t before = hb_flash_op_count();
        Retain_Flash_Register_Data();
        const uint32_t save_ops = hb_flash_op_count() - before;
        ASSERT_EQ(flash_block(), new_block);
        ASSERT_GT(save_ops, 3u);

        for (int half = 0; half <= 1; half++) {
            for (uint32_t n = 1; n <= save_ops; n++) {
                SCOPED_TRACE(testing::Message() << (first ? "first save" : "later save") << ", cut at operation " << n
                                                << " of " << save_ops << ", half done " << half);
                prepare();
                hb_power_cut_at(n, half);
                if (setjmp(reset_jump) == 0) {
                    Retain_Flash_Register_Data();
                    ADD_FAILURE() << "the power stayed on";
                }
                ASSERT_EQ(reset_kind, HB_RESET_POWER_CUT);
                hb_power_cut_at(0, 0);

                // The SRAM is random after a power-on.
                std::memset(hb_sram() + SRAM_Register_Start_Addr, 0x5C, Register_OFFSET_LEN);
                start();
                const std::vector<uint8_t> got = flash_block();
                EXPECT_TRUE(got == old_block || got == new_block);
                EXPECT_EQ(sram_copy(), got);

                // And the block stays put at the start after that.
                start();
                EXPECT_EQ(flash_block(), got);
            }
        }
    }
}

} // namespace
