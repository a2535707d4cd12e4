// Figures of the room logic's start on the in-process host board, with the largest logic file
// (kzlogic::largest_room: 77 devices, 960 actions of 4 outputs; the test families stand in
// for the device families): the modelled start-up time with the debug text that start-up
// prints and without it, the scene-number search over the full table, and the longest gap
// between watchdog feeds while the scan runs. Prints `name value unit`.
// With --profile it prints instead where the start without debug text spends its time: each
// step's virtual time, charged CPU time, SPI bytes and accesses, and the costliest charge
// points.
#include <cstdio>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/mult_io.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "board/snapshot.h"
#include "board/watchdog.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "host_board.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_registry.h"
#include "local/nor_dev.h"
#include "pctest/pc_test.h"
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

// Virtual time, charged cycles, SPI bytes and accesses at one moment.
struct Meter {
    uint64_t ns, cycles, bytes, sram, flash;
    static Meter now() {
        return {hb_now_ns(), hb_cpu_cycles(), hb_spi_byte_count(), hb_spi_sram_access_count(),
                hb_spi_flash_access_count()};
    }
};

void step(const char *name, Meter &last) {
    Meter m = Meter::now();
    std::printf("%-28s %9.1f ms  cpu %8.1f ms  spi %8llu bytes %6llu sram + %5llu flash accesses\n", name,
                ms(m.ns - last.ns), double(m.cycles - last.cycles) / 32e3, (unsigned long long)(m.bytes - last.bytes),
                (unsigned long long)(m.sram - last.sram), (unsigned long long)(m.flash - last.flash));
    last = Meter::now();
}

// The start of the room logic step by step, in the order of KZR_DevAction_AllData_Init.
int profile(const kzlogic::Bytes &file) {
    if (!fresh_board(file)) return 1;
    Dbg_Switch = 0;
    hb_charge_points_clear();
    Meter first = Meter::now(), last = first;
    Environment_Variable_Init();
    step("environment (information)", last);
    KZR_Bus_Ports_Clear();
    std::memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    SRAM_PowerOn_Restore_ParaInfo();
    step("clear and snapshot", last);
    LOGIC_FILE_Check();
    step("loader (scan, lists)", last);
    DevAction_ReuseFlag_Get();
    step("first pass", last);
    Expand_DevDly_Get();
    step("second pass", last);
    Dev_Coord_Get();
    step("coordinates", last);
    DevActionGlobal.DevLockAddr = Find_AllDevice_List_Information(DEV_RS485_WxLock, DevActionGlobal.Lock485Addr);
    DevActionGlobal.pc_addr = Find_Device_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
    step("lock and PC test lookups", last);
    last = first;
    step("total", last);
    std::vector<hb_charge_point> points(40);
    points.resize(hb_charge_points(points.data(), points.size()));
    for (const hb_charge_point &p : points)
        std::printf("  %9.1f ms %9llu calls  %s\n", double(p.cycles) / 32e3, (unsigned long long)p.calls, p.where);
    return 0;
}

// The same start with the debug text on: how many characters, and where the CPU time went.
int profile_text(const kzlogic::Bytes &file) {
    if (!fresh_board(file)) return 1;
    hb_charge_points_clear();
    Meter first = Meter::now();
    Dbg_Switch = 0x1F;
    Environment_Variable_Init();
    KZR_DevAction_AllData_Init();
    Dbg_Switch = 0;
    step("total with debug text", first);
    std::vector<hb_sent_byte> sent(1 << 16);
    size_t chars = 0, lines = 0, n;
    while ((n = hb_line_read(USART_1, sent.data(), sent.size())) > 0) {
        chars += n;
        for (size_t i = 0; i < n; i++) lines += sent[i].value == '\r';
    }
    std::printf("debug text: %zu characters in %zu lines, %.1f ms on the wire at 512000 baud\n", chars, lines,
                double(chars) * 10 / 512000 * 1e3);
    std::vector<hb_charge_point> points(15);
    points.resize(hb_charge_points(points.data(), points.size()));
    for (const hb_charge_point &p : points)
        std::printf("  %9.1f ms %9llu calls  %s\n", double(p.cycles) / 32e3, (unsigned long long)p.calls, p.where);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    Test_Logic_Create_Enable(true);
    const kzlogic::Writer room = kzlogic::largest_room();
    const kzlogic::Bytes file = room.file();
    if (argc > 1 && std::strcmp(argv[1], "--profile") == 0) return profile(file) || profile_text(file);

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
