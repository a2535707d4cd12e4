#include "board/spi_flash.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/flash_map.h"
#include "board/spi_sram.h"
#include "board/watchdog.h"
#include "chip.h"

uint8_t Temp_Flash_Buff[TEMP_FLASH_BUFF_SIZE];

namespace {

constexpr uint8_t FLASH_CMD_READ = 0x03;
constexpr uint8_t FLASH_CMD_PAGE_PROGRAM = 0x02;
constexpr uint8_t FLASH_CMD_WRITE_ENABLE = 0x06;
constexpr uint8_t FLASH_CMD_READ_STATUS = 0x05;
constexpr uint8_t FLASH_CMD_SECTOR_ERASE = 0x20;
constexpr uint8_t FLASH_CMD_BLOCK_ERASE = 0xD8;
constexpr uint8_t FLASH_CMD_PAGE_ERASE = 0x81;
constexpr uint8_t FLASH_STATUS_BUSY = 0x01;

constexpr uint16_t FLASH_POLL_US = 100;
constexpr uint32_t FLASH_POLLS_PER_FEED = 100; // the watchdog is fed every 10 ms of waiting
constexpr uint16_t FLASH_SECTOR_HALF = FLASH_SECTOR_SIZE / 2;
constexpr uint32_t FLASH_MERGE_PAGE_PATH_MAX = 512; // longer writes merge whole sectors
// The image area cleared by Flash_APPDATA_Erase: 4 KB sectors up to the first 64 KB block
// boundary, then whole blocks up to the last one the image reaches.
constexpr uint32_t FLASH_APP_Erase_Block_Start = 0x010000u;
constexpr uint32_t FLASH_APP_Erase_Block_Last = 0x030000u;

// A flash access drives PA12 low for its length and high again after it.
void flash_select(void) { GPIOA_ResetBits(SPI_MEM_CS_PIN); }
void flash_release(void) { GPIOA_SetBits(SPI_MEM_CS_PIN); }

uint8_t flash_send(const uint8_t *buf, uint32_t len) {
    for (uint32_t i = 0; i < len; i++)
        if (!SPI_Bus_Exchange(buf[i], nullptr)) return 0;
    return 1;
}

uint8_t flash_command(uint8_t cmd, uint32_t addr) {
    const uint8_t head[4] = {cmd, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
    return flash_send(head, sizeof head);
}

// One status read; 0 when the bus did not deliver it.
uint8_t flash_read_status(uint8_t *status) {
    flash_select();
    uint8_t ok = SPI_Bus_Exchange(FLASH_CMD_READ_STATUS, nullptr) && SPI_Bus_Exchange(0xFF, status);
    flash_release();
    return ok;
}

// Programs and erases that reached the logic-file area: its readers keep a verdict on the
// stored file only as long as this count stands.
uint32_t logic_area_writes;

// The bytes a program or erase command at addr changes.
void operation_range(uint8_t cmd, uint32_t addr, uint16_t len, uint32_t *first, uint32_t *end) {
    uint32_t unit = cmd == FLASH_CMD_BLOCK_ERASE    ? FLASH_BLOCK_SIZE
                    : cmd == FLASH_CMD_SECTOR_ERASE ? FLASH_SECTOR_SIZE
                    : cmd == FLASH_CMD_PAGE_ERASE   ? FLASH_PAGE_SIZE
                                                    : 0;
    *first = unit ? addr - addr % unit : addr;
    *end = unit ? *first + unit : addr + len;
}

void note_logic_area_write(uint8_t cmd, uint32_t addr, uint16_t len) {
    uint32_t first, end;
    operation_range(cmd, addr, len, &first, &end);
    if (first <= FLASH_LOGIC_DataEnd_ADDRESS && end > FLASH_LOGIC_FILE_ADDRESS) logic_area_writes++;
}

// One program or erase: the part must be idle before the write latch is set (a latch set
// while it is busy is ignored and the command would be dropped), then the command, then
// the wait for its end within the command's own time-out.
uint8_t flash_operation(uint8_t cmd, uint32_t addr, const uint8_t *data, uint16_t len, uint32_t timeout_us) {
    if (Flash_Wait_Busy()) return FLASH_BUSY_TIMEOUT;
    note_logic_area_write(cmd, addr, len);
    Flash_Write_Enable();
    flash_select();
    if (flash_command(cmd, addr) && len) flash_send(data, len);
    flash_release();
    return Flash_Wait_Busy_Timeout(timeout_us) ? FLASH_BUSY_TIMEOUT : FLASH_OK;
}

uint8_t flash_erase(uint8_t cmd, uint32_t addr, uint32_t timeout_us) {
    return flash_operation(cmd, addr, nullptr, 0, timeout_us);
}

// A read of a part known to be idle.
void flash_read_idle(uint8_t *buf, uint32_t len, uint32_t addr) {
    if (len == 0) return;
    flash_select();
    if (flash_command(FLASH_CMD_READ, addr)) {
        // A byte that does not arrive ends the read; the rest of buf keeps its contents.
        for (uint32_t i = 0; i < len; i++)
            if (!SPI_Bus_Exchange(0xFF, &buf[i])) break;
    }
    flash_release();
}

bool all_erased(const uint8_t *p, uint32_t len) {
    uint32_t i = 0;
    while (i < len && p[i] == 0xFF) i++;
    CPU_CHARGE(CPU_COST_SCAN_BYTE * (i < len ? i + 1 : len));
    return i == len;
}

// Merges count bytes into the erase unit at unit_addr (size bytes, erased by erase_cmd),
// keeping every other byte of it. Temp_Flash_Buff holds the unit meanwhile.
uint8_t flash_merge_unit(const uint8_t *buf, uint32_t count, uint32_t addr, uint32_t unit_addr, uint32_t size,
                         uint8_t erase_cmd, uint32_t erase_timeout_us) {
    uint32_t offset = addr - unit_addr;
    WDT_Feed();
    // A busy part answers reads with nothing; the merge must see the real contents.
    if (Flash_Wait_Busy()) return FLASH_BUSY_TIMEOUT;
    for (uint32_t done = 0; done < size; done += FLASH_SECTOR_HALF) {
        uint32_t part = size - done < FLASH_SECTOR_HALF ? size - done : FLASH_SECTOR_HALF;
        flash_read_idle(Temp_Flash_Buff + done, part, unit_addr + done);
    }
    if (all_erased(Temp_Flash_Buff + offset, count)) return Flash_Write_NoCheck(buf, uint16_t(count), addr);
    uint8_t r = flash_erase(erase_cmd, unit_addr, erase_timeout_us);
    if (r != FLASH_OK) return r;
    CPU_CHARGE(CPU_COST_COPY_BYTE * count);
    std::memcpy(Temp_Flash_Buff + offset, buf, count);
    for (uint32_t done = 0; done < size; done += FLASH_SECTOR_HALF) {
        uint32_t part = size - done < FLASH_SECTOR_HALF ? size - done : FLASH_SECTOR_HALF;
        r = Flash_Write_NoCheck(Temp_Flash_Buff + done, uint16_t(part), unit_addr + done);
        if (r != FLASH_OK) return r;
    }
    return FLASH_OK;
}

} // namespace

void Flash_Init(void) {
    GPIOA_ModeCfg(SPI_MEM_SCK_PIN | SPI_MEM_MOSI_PIN, GPIO_ModeOut_PP_5mA);
    GPIOA_ModeCfg(SPI_MEM_MISO_PIN, GPIO_ModeIN_PU);
    GPIOA_SetBits(SPI_MEM_CS_PIN);
    GPIOA_ModeCfg(SPI_MEM_CS_PIN, GPIO_ModeOut_PP_20mA);
}

void Flash_Read(uint8_t *buf, uint32_t len, uint32_t addr) {
    // An erase left running by the previous boot keeps the part busy after a reset; a
    // read then would return nothing but 0xFF.
    Flash_Wait_Busy();
    flash_read_idle(buf, len, addr);
}

namespace {
uint8_t read_open; // the command of the open read went out
} // namespace

void Flash_Read_Open(uint32_t addr) {
    Flash_Wait_Busy();
    flash_select();
    read_open = flash_command(FLASH_CMD_READ, addr);
}

void Flash_Read_Next(uint8_t *buf, uint32_t len) {
    if (!read_open) return; // the bus did not take the command: buf keeps its contents
    while (len != 0) {
        uint16_t n = len > 0xFFFFu ? uint16_t(0xFFFFu) : uint16_t(len);
        SPI0_MasterDMARecv(buf, n);
        buf += n;
        len -= n;
    }
}

void Flash_Read_Close(void) {
    read_open = 0;
    flash_release();
}

uint8_t Flash_read_Byte(uint32_t addr) {
    uint8_t b = 0xFF;
    Flash_Read(&b, 1, addr);
    return b;
}

uint32_t Flash_Logic_Area_Writes(void) { return logic_area_writes; }

void Flash_Write_Enable(void) {
    flash_select();
    SPI_Bus_Exchange(FLASH_CMD_WRITE_ENABLE, nullptr);
    flash_release();
}

uint8_t Flash_Wait_Busy_Timeout(uint32_t timeout_us) {
    uint8_t status = 0;
    if (!flash_read_status(&status)) return 1;
    uint32_t polls = timeout_us / FLASH_POLL_US; // each poll takes a little longer than its pause
    for (uint32_t i = 0; status & FLASH_STATUS_BUSY; i++) {
        if (i >= polls) return 1;
        // Erases run for seconds; the unit must not be reset meanwhile.
        if (i % FLASH_POLLS_PER_FEED == 0) WDT_Feed();
        mDelayuS(FLASH_POLL_US);
        if (!flash_read_status(&status)) return 1;
    }
    return 0;
}

uint8_t Flash_Wait_Busy(void) { return Flash_Wait_Busy_Timeout(FLASH_BLOCK_ERASE_TIMEOUT_US); }

uint8_t Flash_Write_NoCheck(const uint8_t *buf, uint16_t len, uint32_t addr) {
    uint32_t chunk = FLASH_PAGE_SIZE - (addr % FLASH_PAGE_SIZE);
    uint32_t left = len;
    while (left) {
        if (chunk > left) chunk = left;
        uint8_t r = flash_operation(FLASH_CMD_PAGE_PROGRAM, addr, buf, uint16_t(chunk), FLASH_PAGE_PROGRAM_TIMEOUT_US);
        if (r != FLASH_OK) return r;
        buf += chunk;
        addr += chunk;
        left -= chunk;
        chunk = FLASH_PAGE_SIZE;
    }
    return FLASH_OK;
}

uint8_t Flash_Write(const uint8_t *buf, uint16_t len, uint32_t addr) {
    // Temp_Flash_Buff holds each page or sector while it is merged.
    BUFF_TAKE(Temp_Flash_Buff);
    // Short writes merge page by page, longer ones sector by sector.
    bool pages = len <= FLASH_MERGE_PAGE_PATH_MAX;
    uint32_t unit = pages ? FLASH_PAGE_SIZE : FLASH_SECTOR_SIZE;
    uint8_t erase_cmd = pages ? FLASH_CMD_PAGE_ERASE : FLASH_CMD_SECTOR_ERASE;
    uint32_t erase_timeout = pages ? FLASH_PAGE_ERASE_TIMEOUT_US : FLASH_SECTOR_ERASE_TIMEOUT_US;
    uint32_t left = len;
    while (left) {
        uint32_t unit_addr = addr - (addr % unit);
        uint32_t count = unit - (addr - unit_addr);
        if (count > left) count = left;
        uint8_t r = flash_merge_unit(buf, count, addr, unit_addr, unit, erase_cmd, erase_timeout);
        if (r != FLASH_OK) {
            BUFF_GIVE(Temp_Flash_Buff);
            return r;
        }
        buf += count;
        addr += count;
        left -= count;
    }
    BUFF_GIVE(Temp_Flash_Buff);
    return FLASH_OK;
}

uint8_t Flash_APPDATA_Erase(void) {
    // The first image pages below FLASH_APP_Erase_Sector_Start are rewritten by Flash_Write,
    // which erases what it must.
    for (uint32_t a = FLASH_APP_Erase_Sector_Start; a < FLASH_APP_Erase_Block_Start; a += FLASH_SECTOR_SIZE) {
        WDT_Feed();
        uint8_t r = flash_erase(FLASH_CMD_SECTOR_ERASE, a, FLASH_SECTOR_ERASE_TIMEOUT_US);
        if (r != FLASH_OK) return r;
    }
    for (uint32_t a = FLASH_APP_Erase_Block_Start; a <= FLASH_APP_Erase_Block_Last; a += FLASH_BLOCK_SIZE) {
        WDT_Feed();
        uint8_t r = flash_erase(FLASH_CMD_BLOCK_ERASE, a, FLASH_BLOCK_ERASE_TIMEOUT_US);
        if (r != FLASH_OK) return r;
    }
    return FLASH_OK;
}

uint8_t Flash_LOGICDATA_Erase(void) {
    for (uint32_t a = FLASH_LOGIC_FILE_ADDRESS; a < FLASH_LOGIC_DataEnd_ADDRESS; a += FLASH_BLOCK_SIZE) {
        WDT_Feed();
        uint8_t r = flash_erase(FLASH_CMD_BLOCK_ERASE, a, FLASH_BLOCK_ERASE_TIMEOUT_US);
        if (r != FLASH_OK) return r;
    }
    return FLASH_OK;
}
