// Debug text on UART1: the time prefix, the line ending, the class filter and the hex dump,
// as the PC side reads them off the line.
#include <gtest/gtest.h>

#include <string>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/uart.h"
#include "board_fixture.h"

namespace {

// What the PC has read so far, once the transmitter has sent everything.
std::string pc_has_read() {
    hb_spend(1000000);
    return pc_link_text();
}

class DebugOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_fresh());
        USART_INIT(USART_1, 512000);
        Dbg_Switch = 1;
        SysTick_1ms = 100;
        Dbg_Println(0, "sync"); // the previous line is now at 100 ms
        pc_has_read();
    }
    void TearDown() override { Dbg_Switch = 0; }
};

TEST_F(DebugOutput, LineCarriesTimeSinceStartAndSincePreviousLine) {
    SysTick_1ms = 12345;
    Dbg_Println(0, "Value:%d %s", 42, "ok");
    SysTick_1ms = 12400;
    Dbg_Println(0, "next");
    SysTick_1ms = 4000000000u; // 64-bit arithmetic: no sign trouble with large ticks
    Dbg_Println(0, "late");
    EXPECT_EQ(pc_has_read(), "   12345 [ 12245]: Value:42 ok\n\r"
                              "   12400 [    55]: next\n\r"
                              "4000000000 [3999987600]: late\n\r");
}

// The prefix has no precision digits: a value of 0 prints as blanks only.
TEST_F(DebugOutput, ZeroTimesPrintAsBlanks) {
    SysTick_1ms = 0;
    Dbg_Println(0, "first");
    pc_has_read();
    SysTick_1ms = 0;
    Dbg_Println(0, "again");
    EXPECT_EQ(pc_has_read(), "         [      ]: again\n\r");
}

TEST_F(DebugOutput, ClassBitSelectsLinesAndHighClassesNeverPrint) {
    struct Case {
        uint32_t sw, cls;
        bool prints;
    } cases[] = {
        {0x1F, 0, true},   {0x1F, 4, true},         {0x1F, 5, false},        {0x1F, 7, false},
        {0x80, 7, true},   {0x40, 6, true},         {0, 0, false},           {0x80000000u, 31, true},
        {0xFFFFFFFFu, 32, false}, {0xFFFFFFFFu, 33, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    for (const Case &c : cases) {
        Dbg_Switch = c.sw;
        Dbg_Println(c.cls, "line");
        Dbg_Print(c.cls, "part");
        Dbg_Print_Buff(c.cls, "buf", reinterpret_cast<const uint8_t *>("\x01"), 1);
        std::string text = pc_has_read();
        EXPECT_EQ(!text.empty(), c.prints) << std::hex << "switch " << c.sw << " class " << c.cls << ": " << text;
    }
}

TEST_F(DebugOutput, PrintHasNoLineEndAndBufferDumpsHexBytes) {
    SysTick_1ms = 150;
    Dbg_Print(0, "UART%d:", 2);
    const uint8_t frame[] = {0x01, 0xAB, 0xFF, 0x00};
    SysTick_1ms = 151;
    Dbg_Print_Buff(0, "RX:", frame, sizeof frame);
    EXPECT_EQ(pc_has_read(), "     150 [    50]: UART2:"
                              "     151 [     1]: RX:01 AB FF 00 \n\r");
    // Every byte value as "%02X " writes it.
    uint8_t all[256];
    std::string want = "     151 [      ]: all:"; // no time passed: the zero is blank
    for (int b = 0; b < 256; b++) {
        all[b] = uint8_t(b);
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        want += hex;
    }
    Dbg_Print_Buff(0, "all:", all, sizeof all);
    hb_spend(100 * MS);
    EXPECT_EQ(pc_has_read(), want + "\n\r");
}

TEST_F(DebugOutput, LongTextIsCutAndLineStillEnds) {
    std::string big(2000, 'x');
    SysTick_1ms = 101;
    Dbg_Println(0, "%s", big.c_str());
    std::string text = pc_has_read();
    ASSERT_GE(text.size(), 19u + 100u);
    EXPECT_LT(text.size(), 19u + 300u);
    EXPECT_EQ(text.substr(0, 19), "     101 [     1]: ");
    EXPECT_EQ(text.substr(text.size() - 2), "\n\r");
    EXPECT_EQ(text.find_first_not_of('x', 19), text.size() - 2);
}

} // namespace
