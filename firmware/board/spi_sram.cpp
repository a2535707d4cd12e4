#include "board/spi_sram.h"

#include "board/board_time.h"
#include "board/sram_map.h"
#include "chip.h"

namespace {

constexpr uint8_t SRAM_CMD_READ = 0x03;
constexpr uint8_t SRAM_CMD_WRITE = 0x02;
constexpr uint16_t SRAM_ACCESS_PAUSE_US = 10;

// An SRAM access drives PA12 high for its length and low again after it, which selects
// the flash until the next SRAM access.
void sram_select(void) { GPIOA_SetBits(SPI_MEM_CS_PIN); }

void sram_release(void) {
    GPIOA_ResetBits(SPI_MEM_CS_PIN);
    mDelayuS(SRAM_ACCESS_PAUSE_US);
}

// Command and 24-bit address, high byte first; 0 when the bus did not take them.
uint8_t sram_command(uint8_t cmd, uint32_t addr) {
    return SPI_Bus_Exchange(cmd, nullptr) && SPI_Bus_Exchange(uint8_t(addr >> 16), nullptr) &&
           SPI_Bus_Exchange(uint8_t(addr >> 8), nullptr) && SPI_Bus_Exchange(uint8_t(addr), nullptr);
}

// A buffer access is refused when address + length exceeds the last SRAM address.
bool sram_range_ok(uint16_t len, uint32_t addr) { return uint64_t(addr) + len <= SRAM_ADDR_MAX; }

} // namespace

uint8_t SPI_Bus_Exchange(uint8_t tx, uint8_t *rx) {
    uint32_t start = SysTick_100us;
    R8_SPI0_BUFFER = tx;
    while (!(R8_SPI0_INT_FLAG & RB_SPI_FREE)) {
        if (Time_Passed(SysTick_100us, start, SPI_BYTE_TIMEOUT_TICKS)) return 0;
        SPI0_WAIT_PASS();
    }
    uint8_t v = R8_SPI0_BUFFER;
    if (rx) *rx = v;
    return 1;
}

void SPI_SRAM_Init(void) {
    GPIOA_SetBits(SPI_MEM_SCK_PIN);
    GPIOA_ModeCfg(SPI_MEM_SCK_PIN | SPI_MEM_MOSI_PIN, GPIO_ModeOut_PP_5mA);
    GPIOA_ModeCfg(SPI_MEM_MISO_PIN, GPIO_ModeIN_PU);
    GPIOA_ModeCfg(SPI_MEM_CS_PIN, GPIO_ModeOut_PP_20mA);
    SPI0_MasterDefInit();
    SPI0_DataMode(Mode0_HighBitINFront);
    GPIOA_SetBits(SPI_MEM_CS_PIN);
}

uint8_t SRAM_Read_Byte(uint32_t addr) {
    if (addr > SRAM_ADDR_MAX) return 0;
    uint8_t v = 0;
    sram_select();
    if (sram_command(SRAM_CMD_READ, addr)) SPI_Bus_Exchange(0xFF, &v);
    sram_release();
    return v;
}

void SRAM_Write_Byte(uint8_t value, uint32_t addr) {
    if (addr > SRAM_ADDR_MAX) return;
    sram_select();
    if (sram_command(SRAM_CMD_WRITE, addr)) SPI_Bus_Exchange(value, nullptr);
    sram_release();
}

// A word is one access (each access costs its command and the pause after it); only a word
// that reaches past the part goes byte by byte, so that its bytes inside still count.
uint16_t SRAM_Read_Word(uint32_t addr) {
    if (sram_range_ok(2, addr)) {
        uint8_t b[2] = {};
        SRAM_Read_Buff(b, 2, addr);
        return uint16_t(b[0] | (b[1] << 8));
    }
    uint16_t hi = SRAM_Read_Byte(addr + 1);
    uint16_t lo = SRAM_Read_Byte(addr);
    return uint16_t((hi << 8) | lo);
}

void SRAM_Write_Word(uint16_t value, uint32_t addr) {
    if (sram_range_ok(2, addr)) {
        const uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
        SRAM_Write_Buff(b, 2, addr);
        return;
    }
    SRAM_Write_Byte(uint8_t(value), addr);
    SRAM_Write_Byte(uint8_t(value >> 8), addr + 1);
}

uint32_t SRAM_Read_DW(uint32_t addr) {
    uint8_t b[4] = {};
    if (sram_range_ok(4, addr)) {
        SRAM_Read_Buff(b, 4, addr);
    } else {
        for (uint32_t i = 0; i < 4; i++) b[i] = SRAM_Read_Byte(addr + i);
    }
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}

void SRAM_Write_DW(uint32_t value, uint32_t addr) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    if (sram_range_ok(4, addr)) {
        SRAM_Write_Buff(b, 4, addr);
        return;
    }
    for (uint32_t i = 0; i < 4; i++) SRAM_Write_Byte(b[i], addr + i);
}

void SRAM_Read_Buff(uint8_t *buf, uint16_t len, uint32_t addr) {
    if (!sram_range_ok(len, addr) || len == 0) return;
    sram_select();
    if (sram_command(SRAM_CMD_READ, addr)) {
        // A byte that does not arrive ends the read; the rest of buf keeps its contents.
        for (uint16_t i = 0; i < len; i++)
            if (!SPI_Bus_Exchange(0xFF, &buf[i])) break;
    }
    sram_release();
}

void SRAM_Write_Buff(const uint8_t *buf, uint16_t len, uint32_t addr) {
    if (!sram_range_ok(len, addr) || len == 0) return;
    sram_select();
    if (sram_command(SRAM_CMD_WRITE, addr)) {
        for (uint16_t i = 0; i < len; i++)
            if (!SPI_Bus_Exchange(buf[i], nullptr)) break;
    }
    sram_release();
}

void SRAM_DMA_Read_Buff(uint8_t *buf, uint16_t len, uint32_t addr) {
    if (!sram_range_ok(len, addr) || len == 0) return;
    sram_select();
    // The data phase is left to the DMA only when the bus took the command.
    if (sram_command(SRAM_CMD_READ, addr)) SPI0_MasterDMARecv(buf, len);
    sram_release();
}

void SRAM_DMA_Write_Buff(const uint8_t *buf, uint16_t len, uint32_t addr) {
    if (!sram_range_ok(len, addr) || len == 0) return;
    sram_select();
    if (sram_command(SRAM_CMD_WRITE, addr)) SPI0_MasterDMATrans(buf, len);
    sram_release();
}
