// What the tests on the in-process host board share: a fresh board with the SPI memory
// drivers up, the 100 us SysTick time base, direct readers of the SRAM, readers of what the
// unit sent on its lines, and a catcher for resets requested in process.
// The libFuzzer targets use it too; they build with KZ_NO_GTEST and get no fixture class.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "chip.h"
#include "host_board.h"

// Virtual time is counted in nanoseconds.
constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;

// A fresh board with the default configuration: memories as after a power-on, clock at 0.
// False (with a line on stderr) when the board cannot be set up.
[[nodiscard]] inline bool board_fresh() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    return hb_init(&cfg) == 0;
}

// A fresh board with the SPI SRAM driver up.
[[nodiscard]] inline bool board_with_sram() {
    if (!board_fresh()) return false;
    SPI_SRAM_Init();
    return true;
}

// A fresh board with the SPI SRAM and SPI flash drivers up, as start-up leaves them.
[[nodiscard]] inline bool board_with_memories() {
    if (!board_with_sram()) return false;
    Flash_Init();
    return true;
}

// The 100 us SysTick the firmware's time counters run on, as start-up sets it.
inline void systick_start() {
    R32_SYSTICK_LOAD = 3199; // 100 us at 32 MHz
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
}

// Little-endian values in the SPI SRAM, read and written directly: no bus traffic, no time.
inline uint16_t sram_u16(uint32_t addr) {
    const uint8_t *s = hb_sram();
    return uint16_t(s[addr] | (s[addr + 1] << 8));
}
inline uint32_t sram_dw(uint32_t addr) {
    const uint8_t *s = hb_sram();
    return uint32_t(s[addr]) | (uint32_t(s[addr + 1]) << 8) | (uint32_t(s[addr + 2]) << 16) |
           (uint32_t(s[addr + 3]) << 24);
}
inline void put_sram_dw(uint32_t addr, uint32_t v) {
    uint8_t *s = hb_sram();
    for (int i = 0; i < 4; i++) s[addr + i] = uint8_t(v >> (8 * i));
}

// Everything the unit has sent on a line since the last read, with time and direction pin.
inline std::vector<hb_sent_byte> line_out(int uart) {
    std::vector<hb_sent_byte> out;
    hb_sent_byte b[512];
    size_t n;
    while ((n = hb_line_read(uart, b, 512)) > 0) out.insert(out.end(), b, b + n);
    return out;
}

// The same as text.
inline std::string line_text(int uart) {
    std::string out;
    for (const hb_sent_byte &b : line_out(uart)) out.push_back(char(b.value));
    return out;
}

// What the PC has received on UART1 since the last read: debug lines and replies.
inline std::string pc_link_text() { return line_text(USART_1); }

// A reset requested in process (software reset, watchdog, power cut) jumps to reset_jump
// with its kind in reset_kind, once a test has armed the catcher with
// hb_set_reset_hook(catch_reset).
inline std::jmp_buf reset_jump;
inline int reset_kind = -1;
inline void catch_reset(int kind) {
    reset_kind = kind;
    std::longjmp(reset_jump, 1);
}

// The test runner fails a test whose longest watchdog-feed gap exceeds 0.8 of the watchdog
// period; a test that drives the unit into (or right up to) a watchdog reset says so.
inline bool watchdog_reset_expected = false;
inline void expect_watchdog_reset() { watchdog_reset_expected = true; }

#ifndef KZ_NO_GTEST
#include <gtest/gtest.h>

int Firmware_Main(void); // the firmware's main(), renamed on the host

// A system test: the whole firmware boots as a unit from its own start-up, each boot in a
// fresh process, for 0.2 s of virtual time unless the test sets cfg.run_for_ns. Start-up
// enables the watchdog before the main loop, and a run that ends by its time must end with
// the watchdog running: a boot that never got there, or lost its watchdog, fails the test.
struct UnitBoot {
    hb_config cfg;
    hb_run_result result;
    UnitBoot() {
        hb_config_defaults(&cfg);
        result = hb_run_result{};
        cfg.run_for_ns = 200 * MS;
    }
    int run(void (*setup)(void *) = nullptr, void *arg = nullptr) {
        int r = hb_run_unit(&cfg, [] { Firmware_Main(); }, setup, arg, &result);
        if (r == 0 && result.status == 0 && !result.wdt_running)
            ADD_FAILURE() << "the run ended without the watchdog running";
        return r;
    }
};

// A test on a fresh board with both SPI memory drivers up.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board_with_memories()); }
};
#endif
