// The two texts of the serial upgrade handshake that the PC sends on the PC link. Only the
// whole text with its CR LF is the command: an initial part of it is ordinary traffic.
#include <cstring>

#include "board/cpu_cost.h"
#include "board/heap.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "chip.h"

namespace {
const char SEARCH_CMD[] = "Search:1\r\n";
const char JUMP_CMD[] = "Jump:1\r\n";

uint8_t match_cmd(uint32_t addr, uint16_t len, const char *cmd, uint16_t cmd_len) {
    if (len > cmd_len) return 0xFF;
    if (len != cmd_len) return 1;
    uint8_t *buf = static_cast<uint8_t *>(Heap_Malloc(len));
    if (buf == nullptr) return 0xFF;
    SRAM_Read_Buff(buf, len, addr);
    CPU_CHARGE(CPU_COST_COMPARE_BYTE * len);
    uint8_t result = std::memcmp(buf, cmd, len) == 0 ? 0 : 1;
    Heap_Free(buf);
    return result;
}
} // namespace

uint8_t Uart_Search_Cmd_from_SRAM(uint32_t addr, uint16_t len) {
    return match_cmd(addr, len, SEARCH_CMD, sizeof SEARCH_CMD - 1);
}

uint8_t Uart_Jump_Cmd_from_SRAM(uint32_t addr, uint16_t len) {
    return match_cmd(addr, len, JUMP_CMD, sizeof JUMP_CMD - 1);
}
