// Figures of the room logic's start on the in-process host board, with the largest logic file
// (kzlogic::largest_room: 77 devices, 960 actions of 4 outputs; the test families stand in
// for the device families): the modelled start-up time with the debug text that start-up
// prints and without it, the scene-number search over the full table, and the longest gap
// between watchdog feeds while the scan runs. Prints `name value unit`.
#include <cstdio>
#include <cstring>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/mult_io.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "board/watchdog.h"
#include "chip.h"
#include "host_board.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/logic_file.h"
#include "logicfile/rooms.h"
#include "startup.h"
#include "test_family.h"

namespace {

double ms(uint64_t ns) { return double(ns) / 1e6; }

bool fresh_board(const kzlogic::Bytes &file) {
    hb_config cfg;
    hb_config_defaults(&cfg);
    if (hb_init(&cfg) != 0) return false;
    SPI_SRAM_Init();
    Flash_Init();
    if (hb_logic_file_store(file.data(), file.size()) != 0) return false;
    R32_SYSTICK_LOAD = 3199;
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
    UART_Rings_Init();
    USART_INIT(USART_1, 512000);
    Multipexing_IO_Init();
    return true;
}

// Start-up from the environment set-up (which reads the file's project items) to the main
// loop, with the given debug classes on: virtual time in ns.
uint64_t startup(const kzlogic::Bytes &file, uint32_t debug) {
    if (!fresh_board(file)) return 0;
    uint64_t t0 = hb_now_ns();
    Dbg_Switch = debug;
    Environment_Variable_Init();
    KZR_DevAction_AllData_Init();
    Dbg_Switch = 0;
    return hb_now_ns() - t0;
}

} // namespace

int main() {
    Test_Logic_Create_Enable(true);
    const kzlogic::Writer room = kzlogic::largest_room();
    const kzlogic::Bytes file = room.file();

    uint64_t with_text = startup(file, 0x1F);
    uint64_t without_text = startup(file, 0);
    std::printf("startup_largest_file %.0f ms\n", ms(with_text));
    std::printf("startup_largest_file_no_debug_text %.0f ms\n", ms(without_text));
    std::printf("startup_largest_file_actions %u actions\n", unsigned(DevActionGlobal.DevActionNum));
    std::printf("startup_largest_file_devices %u records\n", unsigned(DevActionGlobal.DevNum));
    std::printf("startup_largest_file_size %zu bytes\n", file.size() - kzlogic::kHeaderLen);

    // The scene-number search for a number no record has: every slot is read.
    uint64_t t0 = hb_now_ns();
    uint32_t found = DevAction_No_Get(0xFFFF);
    std::printf("devaction_no_get_full_table %.1f ms%s\n", ms(hb_now_ns() - t0), found ? " (found?)" : "");

    // The scan alone, with the watchdog running (at start-up it starts only afterwards).
    if (!fresh_board(file)) return 1;
    uint8_t item[40];
    Read_LogicFile_Information(1, item); // the MD5 verdict, as start-up leaves it
    S_Logic_File_Head head;
    Logic_File_Head_Read(&head);
    LOGICFILE_Content_Of_Statistical stat;
    std::memset(&stat, 0, sizeof stat);
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    WDT_Init();
    hb_wdt_gap_mark();
    BUFF_TAKE(Temp_Flash_Buff);
    LOGIC_FILE_Analysis(&stat, head.length);
    BUFF_GIVE(Temp_Flash_Buff);
    WDT_Feed();
    std::printf("scan_longest_feed_gap %.2f ms\n", ms(hb_wdt_gap_since_mark()));
    return 0;
}
