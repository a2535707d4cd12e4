// The scratch buffers that modules share: every user takes and gives back, and the host
// board stops the run when a second user takes a buffer that is held, naming both places.
#include <gtest/gtest.h>

#include <csetjmp>
#include <functional>
#include <string>

#include "board/event_log.h"
#include "board/flash_map.h"
#include "board/register_block.h"
#include "board/shared_buffers.h"
#include "board/spi_flash.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "chip.h"
#include "startup.h"

namespace {

// The firmware's hard-fault handler lives with start-up: a reference to start-up links it
// in place of the board's empty default.
__attribute__((used)) void (*const link_startup)(void) = Environment_Variable_Init;

class SharedBuffers : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        LOG_Pointers_Reset();
    }
};

const uint8_t DATA[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// A second user while the buffer is held: the run stops with a line that names the buffer,
// the place that asked for it and the place that holds it.
TEST_F(SharedBuffers, SecondUserOfAHeldBufferStopsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *message;
    } cases[] = {
        {"Flash_Write while its caller holds Temp_Flash_Buff",
         [] {
             BUFF_TAKE(Temp_Flash_Buff);
             Flash_Write(DATA, sizeof DATA, 0x1000);
         },
         "Temp_Flash_Buff taken again before it was given back at .*spi_flash.cpp:[0-9]+, held since "
         ".*test_shared_buffers.cpp:[0-9]+"},
        {"an event-log text record while Temp_Flash_Buff is held",
         [] {
             BUFF_TAKE(Temp_Flash_Buff);
             LOG_LogicInfo_DebugRecord("text %d", 1);
         },
         "Temp_Flash_Buff taken again .*event_log.cpp"},
        {"a register save while Global_Large_Buff is held",
         [] {
             BUFF_TAKE(Global_Large_Buff);
             Retain_Flash_Register_Data();
         },
         "Global_Large_Buff taken again .*register_block.cpp"},
        {"a buffer given back twice",
         [] {
             BUFF_TAKE(Global_Large_Buff);
             BUFF_GIVE(Global_Large_Buff);
             BUFF_GIVE(Global_Large_Buff);
         },
         "Global_Large_Buff given back but not taken at .*test_shared_buffers.cpp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.act(), c.message);
    }
}

// Users one after the other, a failed flash write among them, leave every buffer free.
TEST_F(SharedBuffers, EveryUseGivesTheBufferBack) {
    hb_flash_fail_at(1, HB_FLASH_FAULT_STUCK_BUSY);
    EXPECT_NE(Flash_Write(DATA, sizeof DATA, 0x1000), FLASH_OK);
    hb_spend(10000 * MS);
    EXPECT_EQ(Flash_Write(DATA, sizeof DATA, 0x1000), FLASH_OK);
    LOG_LogicInfo_DebugRecord("after %d writes", 2);
    Read_Flash_Register_Data();
    Retain_Flash_Register_Data();
    BUFF_TAKE(Temp_Flash_Buff);
    BUFF_GIVE(Temp_Flash_Buff);
    BUFF_TAKE(Global_Large_Buff);
    BUFF_GIVE(Global_Large_Buff);
}

// A reset frees what the firmware held: a power cut in the middle of a merging write
// leaves Temp_Flash_Buff taken, and the restarted firmware takes it again.
TEST_F(SharedBuffers, ResetFreesAHeldBuffer) {
    hb_set_reset_hook(catch_reset);
    hb_power_cut_at(1, 0);
    if (setjmp(reset_jump) == 0) {
        Flash_Write(DATA, sizeof DATA, 0x1000);
        ADD_FAILURE() << "the power stayed on";
    }
    hb_set_reset_hook(nullptr);
    SPI_SRAM_Init();
    Flash_Init();
    EXPECT_EQ(Flash_Write(DATA, sizeof DATA, 0x1000), FLASH_OK);
}

// A hard fault that interrupts a holder of Temp_Flash_Buff still writes its event-log
// record: the interrupted code never runs again, so the handler takes the buffer over.
TEST_F(SharedBuffers, HardFaultTakesOverTheBufferOfTheCodeItInterrupted) {
    expect_watchdog_reset();
    hb_set_reset_hook(catch_reset);
    reset_kind = -1;
    if (setjmp(reset_jump) == 0) {
        BUFF_TAKE(Temp_Flash_Buff); // as a merging write does
        hb_raise_hardfault_at(hb_now_ns() + 1 * MS);
        hb_spend(10000 * MS); // the handler runs, then the watchdog ends its wait
        ADD_FAILURE() << "no reset after the hard fault";
    }
    hb_set_reset_hook(nullptr);
    EXPECT_EQ(reset_kind, HB_RESET_WATCHDOG);
    const std::string log(reinterpret_cast<const char *>(hb_sram()) + SRAM_LOG_DATA_Start_Addr, 256);
    EXPECT_NE(log.find("\x01HardFault_Handler"), std::string::npos);
}

} // namespace
