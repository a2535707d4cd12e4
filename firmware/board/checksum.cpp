#include "board/checksum.h"

#include "board/cpu_cost.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/watchdog.h"
#include "chip.h"

namespace {

// SRAM blocks are summed through this much stack at a time.
constexpr uint16_t SRAM_SUM_CHUNK = 64;
// Flash ranges are read into this much stack at a time for their CRC (the stack is tight).
constexpr uint32_t FLASH_CRC_CHUNK = 32;

// Four bytes a round, as the CRC below.
uint8_t sum8(uint8_t acc, const uint8_t *data, uint32_t len) {
    CPU_CHARGE(CPU_COST_SUM_BYTE * len);
    uint32_t a = acc;
    for (; len >= 4; len -= 4, data += 4) a += uint32_t(data[0]) + data[1] + data[2] + data[3];
    for (; len != 0; len--) a += *data++;
    return uint8_t(a);
}

// CRC-16/MODBUS a byte at a time: the table holds the eight bit steps of each byte value,
// so a byte costs one lookup instead of eight shifts (the logic file's scan checks every
// frame of up to 448 KB at each start).
struct Crc16_Table {
    uint16_t v[256];
};
constexpr Crc16_Table make_crc16_table() {
    Crc16_Table t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint16_t crc = uint16_t(i);
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1u) ? uint16_t((crc >> 1) ^ 0xA001u) : uint16_t(crc >> 1);
        t.v[i] = crc;
    }
    return t;
}
constexpr Crc16_Table CRC16_TABLE = make_crc16_table();

__attribute__((always_inline)) inline uint16_t crc16_step(uint16_t crc, uint8_t b) { return uint16_t((crc >> 8) ^ CRC16_TABLE.v[(crc ^ b) & 0xFFu]); }

// Four bytes a round, so that the loop's own test and branch are shared by four lookups.
uint16_t crc16_run(uint16_t crc, const uint8_t *data, uint32_t len) {
    for (; len >= 4; len -= 4, data += 4) {
        crc = crc16_step(crc, data[0]);
        crc = crc16_step(crc, data[1]);
        crc = crc16_step(crc, data[2]);
        crc = crc16_step(crc, data[3]);
    }
    for (; len != 0; len--) crc = crc16_step(crc, *data++);
    return crc;
}

} // namespace

uint8_t CheckSum(const uint8_t *data, uint16_t len) {
    return uint8_t(~sum8(0, data, len));
}

uint8_t CheckSum_Overlook_Check(const uint8_t *data, uint16_t len, uint16_t index) {
    uint8_t acc = 0;
    CPU_CHARGE(CPU_COST_SUM_SKIP_BYTE * len);
    for (uint16_t i = 0; i < len; i++) {
        if (i != index) acc = uint8_t(acc + data[i]);
    }
    return uint8_t(~acc);
}

uint8_t DoubleData_CheckSum(const uint8_t *data1, uint16_t len1, const uint8_t *data2, uint16_t len2) {
    return uint8_t(~sum8(sum8(0, data1, len1), data2, len2));
}

namespace {

// The 8-bit sum of an SPI SRAM block added to acc, read by the CPU or by the DMA. A slot is
// read in small pieces so that any length is safe on the 32 KB chip.
uint8_t sram_sum8(uint8_t acc, uint32_t addr, uint32_t len, bool dma) {
    uint8_t chunk[SRAM_SUM_CHUNK];
    uint32_t done = 0;
    while (done < len) {
        uint16_t n = uint16_t((len - done) < SRAM_SUM_CHUNK ? (len - done) : SRAM_SUM_CHUNK);
        if (dma) {
            SRAM_DMA_Read_Buff(chunk, n, addr + done);
        } else {
            SRAM_Read_Buff(chunk, n, addr + done);
        }
        acc = sum8(acc, chunk, n);
        done += n;
    }
    return acc;
}

} // namespace

uint8_t Dev_CheckSum(uint32_t addr, uint16_t len) { return uint8_t(~sram_sum8(0, addr, len, false)); }

uint8_t Device_Data_Check(uint32_t addr) {
    uint16_t data_len = SRAM_Read_Word(addr + DEV_RECORD_DATA_LEN_OFFSET);
    if (data_len > DEV_RECORD_LEN_MAX) return 1;
    return Dev_CheckSum(addr, data_len);
}

uint8_t Device_Data_Check_Head(uint32_t addr, const uint8_t *head, uint16_t head_len) {
    if (head == nullptr || head_len < DEV_RECORD_DATA_LEN_OFFSET + 2) return Device_Data_Check(addr);
    uint16_t data_len = uint16_t(head[DEV_RECORD_DATA_LEN_OFFSET] | (head[DEV_RECORD_DATA_LEN_OFFSET + 1] << 8));
    if (data_len > DEV_RECORD_LEN_MAX) return 1;
    uint16_t in_head = data_len < head_len ? data_len : head_len;
    uint8_t acc = sum8(0, head, in_head);
    return uint8_t(~sram_sum8(acc, addr + in_head, uint32_t(data_len - in_head), true));
}

uint8_t SOR_CRC(const uint8_t *data, uint8_t len) {
    return sum8(0, data, len);
}

void NetCRC16(uint8_t *buf, uint16_t len) {
    if (len < 2) return;
    uint16_t crc = NetCRC16_2(buf, uint16_t(len - 2));
    buf[len - 2] = uint8_t(crc);
    buf[len - 1] = uint8_t(crc >> 8);
}

uint16_t NetCRC16_2(const uint8_t *data, uint16_t len) {
    CPU_CHARGE(CPU_COST_CRC16_BYTE * len);
    return crc16_run(0xFFFF, data, len);
}

uint16_t NetCRC16_Data(const uint8_t *data, uint16_t len, uint16_t index) {
    // The plain loop three times: up to the field, the field as two zero bytes, the rest; no
    // byte is tested against the field's place (the logic file's scan checks every frame).
    CPU_CHARGE(CPU_COST_CRC16_BYTE * len);
    uint32_t before = index < len ? index : len;
    uint32_t field = len - before < 2 ? len - before : 2;
    uint16_t crc = crc16_run(0xFFFF, data, before);
    for (uint32_t i = 0; i < field; i++) crc = crc16_step(crc, 0);
    return crc16_run(crc, data + before + field, len - before - field);
}

// A whole image (hundreds of KB) takes far longer than the watchdog period: the range is
// read a block per transaction, and every block is preceded by a watchdog feed, as the
// MD5 of a flash file is.
uint16_t FlashData_NetCRC16(uint32_t addr, uint32_t len) {
    uint8_t block[FLASH_CRC_CHUNK];
    uint16_t crc = 0xFFFF;
    for (uint32_t done = 0; done < len;) {
        uint32_t n = len - done < FLASH_CRC_CHUNK ? len - done : FLASH_CRC_CHUNK;
        WDT_Feed();
        Flash_Read(block, n, addr + done);
        CPU_CHARGE(CPU_COST_CRC16_BYTE * n);
        for (uint32_t i = 0; i < n; i++) crc = crc16_step(crc, block[i]);
        done += n;
    }
    return crc;
}

uint8_t KZR_SN_Get(uint8_t *sn, uint8_t min, uint8_t max) {
    if (*sn >= max || *sn < min) {
        *sn = min;
    } else {
        *sn = uint8_t(*sn + 1);
    }
    return *sn;
}
