// Figures measured in virtual time on an in-process host board, one line each as
// tools/bench.sh prints them: name value unit.
#include <cstdio>
#include <cstring>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/md5.h"
#include "board/mult_io.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "board/watchdog.h"
#include "chip.h"
#include "host_board.h"
#include "startup.h"

namespace {

bool fresh_board() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    if (hb_init(&cfg) != 0) return false;
    R32_SYSTICK_LOAD = 3199;
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;
    return true;
}

// MD5 over data that is already in RAM, per KB: what the digest of a download costs the
// CPU alone (16 KB, so that the end of the digest hardly counts).
double md5_ram_per_kb_us() {
    static uint8_t data[16 * 1024];
    for (size_t i = 0; i < sizeof data; i++) data[i] = uint8_t(i * 31 + 7);
    uint8_t digest[MD5_DIGEST_LEN];
    MD5_CTX ctx;
    MD5Init(&ctx);
    uint64_t t0 = hb_now_ns();
    MD5Update(&ctx, data, sizeof data);
    MD5Final(digest, &ctx);
    return double(hb_now_ns() - t0) / 1000.0 / 16.0;
}

// One pass of the main loop with nothing to do: the unit as start-up leaves it without a
// logic file (the PC link up, debug text off, the watchdog running), averaged over passes.
double idle_pass_us() {
    SPI_SRAM_Init();
    Flash_Init();
    UART_Rings_Init();
    USART_INIT(USART_1, 512000);
    Multipexing_IO_Init();
    Dbg_Switch = 0;
    WDT_Init();
    for (int i = 0; i < 10000; i++) Main_Loop_Pass(); // past the first periodic runs
    const int passes = 200000;
    uint64_t t0 = hb_now_ns();
    for (int i = 0; i < passes; i++) Main_Loop_Pass();
    return double(hb_now_ns() - t0) / passes / 1000.0;
}

} // namespace

int main() {
    if (!fresh_board()) return 1;
    std::printf("md5_ram_per_kb %.1f us\n", md5_ram_per_kb_us());
    if (!fresh_board()) return 1;
    std::printf("idle_pass %.2f us\n", idle_pass_us());
    return 0;
}
