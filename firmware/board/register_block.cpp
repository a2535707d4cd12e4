#include "board/register_block.h"

#include <cstring>

#include "board/checksum.h"
#include "board/debug.h"
#include "board/flash_map.h"
#include "board/packed.h"
#include "board/shared_buffers.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"

static_assert(Register_Spare_LEN <= GLOBAL_LARGE_BUFF_SIZE, "the spare copy is built in Global_Large_Buff");
static_assert(Register_OFFSET_LEN <= sizeof(Temp_Flash_Buff), "the spare copy is read back in Temp_Flash_Buff");
static_assert((FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET) / FLASH_PAGE_SIZE ==
                  (FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET + 3) / FLASH_PAGE_SIZE,
              "the marker is set and cleared by one page program");

namespace {
constexpr uint32_t SPARE_MARKER_ADDR = FLASH_Register_Spare_Addr + Register_Spare_Marker_OFFSET;
constexpr uint32_t COMPARE_CHUNK = 64;

void marker_bytes(uint8_t out[4], uint32_t value) { put_u32(out, 0, value); }

// Clears the marker by programming its bits to 0. A plain program, not a merging write:
// it can only clear bits, so a cut half way leaves a marker that no longer matches.
void spare_marker_clear(void) {
    uint8_t zero[4] = {0, 0, 0, 0};
    Flash_Write_NoCheck(zero, 4, SPARE_MARKER_ADDR);
}

// Reads the spare copy into Global_Large_Buff: 1 when it is marked and its CRC matches,
// 2 when it is marked but damaged, 0 when it is not marked.
uint8_t spare_read(void) {
    Flash_Read(Global_Large_Buff, Register_Spare_LEN, FLASH_Register_Spare_Addr);
    if (get_u32(Global_Large_Buff, Register_Spare_Marker_OFFSET) != Register_Spare_MARKER) return 0;
    uint16_t crc = NetCRC16_2(Global_Large_Buff, Register_OFFSET_LEN);
    return get_u16(Global_Large_Buff, Register_Spare_CRC_OFFSET) == crc ? 1 : 2;
}

// A save that was cut after its spare copy was complete: write the copy over the block
// (again, when the cut came during that rewrite), then retire the copy.
void spare_restore(void) {
    uint8_t state = spare_read();
    if (state == 0) return;
    if (state == 1) {
        Flash_Read(Temp_Flash_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
        if (std::memcmp(Temp_Flash_Buff, Global_Large_Buff, Register_OFFSET_LEN) != 0) {
            Dbg_Println(DBG_BIT_SYS_STATUS, "Register block restored from its spare copy");
            Flash_Write(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
        }
    } else {
        Dbg_Println(DBG_BIT_SYS_STATUS, "Register spare copy damaged, not used");
    }
    spare_marker_clear();
}
} // namespace

void Read_Flash_Register_Data(void) {
    spare_restore();
    std::memset(Global_Large_Buff, 0, Register_OFFSET_LEN);
    Flash_Read(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
    SRAM_DMA_Write_Buff(Global_Large_Buff, Register_OFFSET_LEN, SRAM_Register_Start_Addr);
}

void Retain_Flash_Register_Data(void) {
    // Merge the SRAM copy into the flash block and note whether anything differs.
    Flash_Read(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
    bool changed = false;
    uint8_t chunk[COMPARE_CHUNK];
    for (uint32_t off = 0; off < Register_OFFSET_LEN; off += COMPARE_CHUNK) {
        SRAM_Read_Buff(chunk, COMPARE_CHUNK, SRAM_Register_Start_Addr + off);
        if (std::memcmp(chunk, Global_Large_Buff + off, COMPARE_CHUNK) != 0) {
            std::memcpy(Global_Large_Buff + off, chunk, COMPARE_CHUNK);
            changed = true;
        }
    }
    if (!changed) return;

    // 1. The spare copy with its CRC; its marker bytes stay erased for now.
    put_u16(Global_Large_Buff, Register_Spare_CRC_OFFSET, NetCRC16_2(Global_Large_Buff, Register_OFFSET_LEN));
    std::memset(Global_Large_Buff + Register_Spare_Marker_OFFSET, 0xFF, 4);
    Flash_Write(Global_Large_Buff, Register_Spare_LEN, FLASH_Register_Spare_Addr);
    Flash_Read(Temp_Flash_Buff, Register_Spare_LEN, FLASH_Register_Spare_Addr);
    if (std::memcmp(Temp_Flash_Buff, Global_Large_Buff, Register_Spare_LEN) != 0) {
        // Without a good copy the block is not touched; the next save tries again.
        Dbg_Println(DBG_BIT_SYS_STATUS, "Register spare copy write failed, block not saved");
        return;
    }
    // 2. The marker, last: from here on a start puts the new block in place.
    uint8_t marker[4];
    marker_bytes(marker, Register_Spare_MARKER);
    Flash_Write_NoCheck(marker, 4, SPARE_MARKER_ADDR);
    // 3. The block itself (erases and rewrites its sector).
    Flash_Write(Global_Large_Buff, Register_OFFSET_LEN, FLASH_Register_Start_Addr);
    // 4. The copy has done its work.
    spare_marker_clear();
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
