// The serial upgrade handshake texts, matched against frames in the SPI SRAM: only the
// whole text with its CR LF is a command.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/heap.h"
#include "board/uart.h"
#include "board_fixture.h"

namespace {

constexpr uint32_t FRAME_ADDR = 0x012002; // a PC-link receive slot, frame part

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_sram());
    }
    // The frame lies in the SRAM with other bytes around it, as in a ring slot.
    uint16_t put(const std::string &frame) {
        std::memset(hb_sram() + FRAME_ADDR - 2, 'S', 64);
        std::memcpy(hb_sram() + FRAME_ADDR, frame.data(), frame.size());
        return uint16_t(frame.size());
    }
};

TEST_F(Handshake, OnlyWholeCommandTextMatches) {
    struct Case {
        std::string frame;
        uint16_t len; // 0xFFFF: the frame's own length
        uint8_t search, jump;
    } cases[] = {
        {"Search:1\r\n", 0xFFFF, 0, 0xFF}, // longer than the Jump text
        {"Jump:1\r\n", 0xFFFF, 1, 0},
        {"Search:2\r\n", 0xFFFF, 1, 0xFF},
        {"Jump:0\r\n", 0xFFFF, 1, 1},
        {"Search:1\n\r", 0xFFFF, 1, 0xFF},
        {"Search:1", 0xFFFF, 1, 1},      // no CR LF
        {"Jump:1", 0xFFFF, 1, 1},
        {"Search:1\r", 0xFFFF, 1, 0xFF},
        {"\r\n", 0xFFFF, 1, 1},          // initial parts with CR LF are no command
        {"J\r\n", 0xFFFF, 1, 1},
        {"Sear\r\n", 0xFFFF, 1, 1},
        {"Jump:\r\n", 0xFFFF, 1, 1},
        {"", 0, 1, 1},                   // lengths 0 and 1: no command, nothing read
        {"\n", 1, 1, 1},
        {"Search:1\r\nX", 0xFFFF, 0xFF, 0xFF}, // longer than either text
        {"Jump:1\r\nX", 0xFFFF, 1, 0xFF},
        {"Search:1\r\n", 2000, 0xFF, 0xFF},
    };
    for (const Case &c : cases) {
        uint16_t len = put(c.frame);
        if (c.len != 0xFFFF) len = c.len;
        uint32_t heap = Heap_Free_Bytes();
        EXPECT_EQ(Uart_Search_Cmd_from_SRAM(FRAME_ADDR, len), c.search) << "[" << c.frame << "] len " << len;
        EXPECT_EQ(Uart_Jump_Cmd_from_SRAM(FRAME_ADDR, len), c.jump) << "[" << c.frame << "] len " << len;
        EXPECT_EQ(Heap_Free_Bytes(), heap) << "buffer released";
    }
}

TEST_F(Handshake, NoHeapMemoryGivesFF) {
    std::vector<void *> held;
    while (void *p = Heap_Malloc(8)) held.push_back(p);
    EXPECT_EQ(Uart_Search_Cmd_from_SRAM(FRAME_ADDR, put("Search:1\r\n")), 0xFF);
    EXPECT_EQ(Uart_Jump_Cmd_from_SRAM(FRAME_ADDR, put("Jump:1\r\n")), 0xFF);
    for (void *p : held) Heap_Free(p);
    EXPECT_EQ(Uart_Search_Cmd_from_SRAM(FRAME_ADDR, put("Search:1\r\n")), 0);
}

} // namespace
