#include "board/register_block.h"

#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/flash_map.h"
#include "board/packed.h"
#include "board/shared_buffers.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"

static_assert(Register_Spare_LEN <= GLOBAL_LARGE_BUFF_SIZE, "the spare copy is built in Global_Large_Buff");
static_assert((FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET) / FLASH_PAGE_SIZE ==
                  (FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET + 3) / FLASH_PAGE_SIZE,
              "the marker is set and cleared by one page program");

namespace {
constexpr uint32_t SPARE_MARKER_ADDR = FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET;
constexpr uint32_t COMPARE_CHUNK = 64;

enum Spare_State : uint8_t { SPARE_NONE, SPARE_INTACT, SPARE_DAMAGED };

// A failed step of a save or a start: a debug line and a text record in the event log.
void report(const char *text) {
    Dbg_Println(DBG_BIT_SYS_STATUS, "%s", text);
    LOG_LogicInfo_DebugRecord("%s", text);
}

// True when the flash holds exactly these bytes, read back a chunk at a time.
bool flash_holds(const uint8_t *buf, uint32_t len, uint32_t addr) {
    uint8_t chunk[COMPARE_CHUNK];
    for (uint32_t off = 0; off < len; off += COMPARE_CHUNK) {
        uint32_t n = len - off < COMPARE_CHUNK ? len - off : COMPARE_CHUNK;
        Flash_Read(chunk, n, addr + off);
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * n);
        if (std::memcmp(chunk, buf + off, n) != 0) return false;
    }
    return true;
}

// A write that counts only when the part reported no time-out and reads back as written:
// a worn or stuck part can fail either way.
bool flash_write_verified(const uint8_t *buf, uint16_t len, uint32_t addr) {
    return Flash_Write(buf, len, addr) == FLASH_OK && flash_holds(buf, len, addr);
}

// Sets the marker that makes a start put the spare copy in place; true when it reads back.
bool spare_marker_set(void) {
    uint8_t marker[4];
    put_u32(marker, 0, Register_Spare_MARKER);
    return Flash_Write_NoCheck(marker, 4, SPARE_MARKER_ADDR) == FLASH_OK && flash_holds(marker, 4, SPARE_MARKER_ADDR);
}

// Clears the marker by programming its bits to 0. A plain program, not a merging write:
// it can only clear bits, so a cut half way leaves a marker that no longer matches.
void spare_marker_clear(void) {
    uint8_t zero[4] = {0, 0, 0, 0};
    Flash_Write_NoCheck(zero, 4, SPARE_MARKER_ADDR);
}

// Reads a marked spare copy into Global_Large_Buff (the caller holds it); an unmarked one
// costs only the read of its marker.
Spare_State spare_read(void) {
    uint8_t marker[4];
    Flash_Read(marker, 4, SPARE_MARKER_ADDR);
    if (get_u32(marker, 0) != Register_Spare_MARKER) return SPARE_NONE;
    Flash_Read(Global_Large_Buff, Register_Spare_LEN, FLASH_Register_Spare_Addr);
    if (get_u32(Global_Large_Buff, Register_Spare_Marker_OFFSET) != Register_Spare_MARKER) return SPARE_NONE;
    uint16_t crc = NetCRC16_2(Global_Large_Buff, Register_OFFSET_LEN);
    return get_u16(Global_Large_Buff, Register_Spare_CRC_OFFSET) == crc ? SPARE_INTACT : SPARE_DAMAGED;
}

// A save that was cut after its spare copy was complete, or whose block write failed: write
// the copy over the block (again, when the cut came during that rewrite), then retire the
// copy. A block that cannot be rewritten keeps the copy marked for the next start and the
// next save; true then, with the copy in Global_Large_Buff as the block to work with.
bool spare_restore(void) {
    Spare_State state = spare_read();
    if (state == SPARE_NONE) return false;
    if (state == SPARE_DAMAGED) {
        report("Register spare copy damaged, not used");
        spare_marker_clear();
        return false;
    }
    if (!flash_holds(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr)) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "Register block restored from its spare copy");
        if (!flash_write_verified(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr)) {
            report("Register block rewrite failed, spare copy kept");
            return true;
        }
    }
    spare_marker_clear();
    return false;
}
} // namespace

void Read_Flash_Register_Data(void) {
    BUFF_TAKE(Global_Large_Buff);
    if (!spare_restore()) {
        CPU_CHARGE(CPU_COST_FILL_BYTE * Register_OFFSET_LEN);
        std::memset(Global_Large_Buff, 0, Register_OFFSET_LEN);
        Flash_Read(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
    }
    SRAM_DMA_Write_Buff(Global_Large_Buff, Register_OFFSET_LEN, SRAM_Register_Start_Addr);
    BUFF_GIVE(Global_Large_Buff);
}

void Retain_Flash_Register_Data(void) {
    BUFF_TAKE(Global_Large_Buff);
    // A copy still marked by an earlier save whose block write failed guards the block
    // until the block is good again: it is not overwritten meanwhile.
    bool guarded = spare_read() == SPARE_INTACT;

    // Merge the SRAM copy into the flash block and note whether anything differs.
    Flash_Read(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
    bool changed = false;
    uint8_t chunk[COMPARE_CHUNK];
    for (uint32_t off = 0; off < Register_OFFSET_LEN; off += COMPARE_CHUNK) {
        SRAM_Read_Buff(chunk, COMPARE_CHUNK, SRAM_Register_Start_Addr + off);
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * COMPARE_CHUNK);
        if (std::memcmp(chunk, Global_Large_Buff + off, COMPARE_CHUNK) != 0) {
            CPU_CHARGE(CPU_COST_COPY_BYTE * COMPARE_CHUNK);
            std::memcpy(Global_Large_Buff + off, chunk, COMPARE_CHUNK);
            changed = true;
        }
    }
    if (!changed) {
        // The block holds the copy: a guarding spare has done its work.
        if (guarded) spare_marker_clear();
        BUFF_GIVE(Global_Large_Buff);
        return;
    }

    if (!guarded) {
        // 1. The spare copy with its CRC, its marker bytes still erased, read back.
        put_u16(Global_Large_Buff, Register_Spare_CRC_OFFSET, NetCRC16_2(Global_Large_Buff, Register_OFFSET_LEN));
        std::memset(Global_Large_Buff + Register_Spare_Marker_OFFSET, 0xFF, 4);
        if (!flash_write_verified(Global_Large_Buff, Register_Spare_LEN, FLASH_Register_Spare_Addr)) {
            // Without a good copy the block is not touched; the next save tries again.
            report("Register spare copy write failed, block not saved");
            BUFF_GIVE(Global_Large_Buff);
            return;
        }
        // 2. The marker, last: from here on a start puts the new block in place.
        if (!spare_marker_set()) {
            report("Register spare copy not marked, block not saved");
            BUFF_GIVE(Global_Large_Buff);
            return;
        }
    }
    // 3. The block itself (erases and rewrites its sector), read back.
    if (!flash_write_verified(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr)) {
        // The marked copy stays: the next start puts it in place, the next save tries again.
        report("Register block write failed, spare copy kept");
        BUFF_GIVE(Global_Large_Buff);
        return;
    }
    // 4. The copy has done its work.
    spare_marker_clear();
    BUFF_GIVE(Global_Large_Buff);
}

uint8_t Register_Read_Byte(uint32_t offset) { return SRAM_Read_Byte(SRAM_Register_Start_Addr + offset); }
uint16_t Register_Read_Word(uint32_t offset) { return SRAM_Read_Word(SRAM_Register_Start_Addr + offset); }
uint32_t Register_Read_DW(uint32_t offset) { return SRAM_Read_DW(SRAM_Register_Start_Addr + offset); }
void Register_Write_DW(uint32_t value, uint32_t offset) { SRAM_Write_DW(value, SRAM_Register_Start_Addr + offset); }

uint8_t Register_Get_MAC_Tail(uint8_t out[4]) {
    uint8_t b[4];
    SRAM_Read_Buff(b, 4, SRAM_Register_Start_Addr + Register_NETMACKADDR_OFFSET);
    if (b[0] == 0xFF && b[1] == 0xFF && b[2] == 0xFF && b[3] == 0xFF) return 0;
    std::memcpy(out, b, 4);
    return 1;
}

uint32_t Register_Get_ProjectCode(void) { return Register_Read_DW(Register_ProjectCode_OFFSET); }

void Register_Get_ConfigVersion(uint8_t out[4]) {
    SRAM_Read_Buff(out, 4, SRAM_Register_Start_Addr + Register_ConfigVersion_OFFSET);
}

uint32_t Register_Get_Log_Switch(void) { return Register_Read_DW(Register_TFTPStatus_OFFSET); }

uint32_t Register_Get_Log_Hours(void) { return Register_Read_DW(Register_TFTPUploadTime_OFFSET); }

uint16_t Register_Get_Log_Lifetime(void) {
    uint16_t hours = Register_Read_Word(Register_TFTPLOGTime_OFFSET);
    if (hours == 0 || hours > Register_TFTPLOGTime_MAX) return Register_TFTPLOGTime_DEFAULT;
    return hours;
}
