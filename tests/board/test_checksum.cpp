// Checksums, CRC-16/MODBUS and the sequence step, over RAM and over the SPI memories.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "board/checksum.h"
#include "board/watchdog.h"
#include "board_fixture.h"

namespace {

using ChecksumBoard = BoardTest;

// CRC-16/MODBUS one data bit at a time, as the polynomial division is usually written.
uint16_t crc16_modbus_ref(const uint8_t *p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        for (int bit = 0; bit < 8; bit++) {
            bool lsb = ((crc ^ (p[i] >> bit)) & 1u) != 0;
            crc = uint16_t(crc >> 1);
            if (lsb) crc ^= 0xA001;
        }
    }
    return crc;
}

uint8_t inverted_sum_ref(const uint8_t *p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i++) s += p[i];
    return uint8_t(~s);
}

} // namespace

TEST(Checksum, InvertedSumMakesAValidBlockSumToZero) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x00};
    EXPECT_EQ(CheckSum(data, 3), 0xF9);
    uint8_t block[] = {0x01, 0x02, 0x03, 0xF9};
    EXPECT_EQ(CheckSum(block, 4), 0x00);
    EXPECT_EQ(CheckSum(data, 0), 0xFF);
    // The sum wraps at 8 bits before it is inverted.
    const uint8_t wrap[] = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(CheckSum(wrap, 3), uint8_t(~0x01));
}

TEST(Checksum, CheckByteComputedInPlaceValidatesTheFrame) {
    // A bus frame with its checksum at byte 5: the byte's old content must not count.
    uint8_t frame[] = {0x00, 0x13, 0x03, 0x01, 0x09, 0xEE, 0x20, 0x05, 0x64};
    const uint8_t others[] = {0x00, 0x13, 0x03, 0x01, 0x09, 0x20, 0x05, 0x64};
    frame[5] = CheckSum_Overlook_Check(frame, sizeof frame, 5);
    EXPECT_EQ(frame[5], inverted_sum_ref(others, sizeof others));
    EXPECT_EQ(CheckSum(frame, sizeof frame), 0x00);
    frame[8] ^= 0x01;
    EXPECT_NE(CheckSum(frame, sizeof frame), 0x00);
    // An index past the end leaves every byte in the sum.
    EXPECT_EQ(CheckSum_Overlook_Check(frame, sizeof frame, 200), CheckSum(frame, sizeof frame));
}

TEST(Checksum, HeaderAndPrivateDataSumAsOneRecord) {
    uint8_t rec[80];
    for (unsigned i = 0; i < sizeof rec; i++) rec[i] = uint8_t(i * 37 + 11);
    EXPECT_EQ(DoubleData_CheckSum(rec, 50, rec + 50, 30), CheckSum(rec, 80));
    EXPECT_EQ(DoubleData_CheckSum(rec, 0, rec, 80), CheckSum(rec, 80));
    EXPECT_EQ(DoubleData_CheckSum(rec, 80, rec, 0), CheckSum(rec, 80));
}

TEST(Checksum, PlainSumIsNotInverted) {
    const uint8_t a[] = {0x01, 0x02, 0x03};
    EXPECT_EQ(SOR_CRC(a, 3), 0x06);
    const uint8_t b[] = {0xFF, 0x02};
    EXPECT_EQ(SOR_CRC(b, 2), 0x01);
    std::vector<uint8_t> big(255, 0x01);
    EXPECT_EQ(SOR_CRC(big.data(), 255), 0xFF);
}

TEST(Checksum, SequenceStepWrapsToMinimum) {
    struct Case { uint8_t min, max, before, after; };
    const Case cases[] = {
        {1, 15, 15, 1}, {1, 15, 0, 1}, {1, 15, 7, 8}, {1, 15, 14, 15}, {1, 15, 200, 1},
        {0, 15, 15, 0}, {0, 15, 0, 1},
        {8, 15, 7, 8},  {8, 15, 8, 9},  {8, 15, 15, 8},
    };
    for (const Case &c : cases) {
        uint8_t sn = c.before;
        EXPECT_EQ(KZR_SN_Get(&sn, c.min, c.max), c.after) << int(c.before) << " in " << int(c.min) << ".." << int(c.max);
        EXPECT_EQ(sn, c.after);
    }
}

TEST(Crc16, CatalogueCheckValueStoredLowByteFirst) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(NetCRC16_2(digits, 9), 0x4B37);
    uint8_t frame[11];
    std::memcpy(frame, digits, 9);
    frame[9] = frame[10] = 0xAA;
    NetCRC16(frame, sizeof frame);
    EXPECT_EQ(frame[9], 0x37);
    EXPECT_EQ(frame[10], 0x4B);
    EXPECT_EQ(NetCRC16_2(digits, 0), 0xFFFF);
}

TEST(Crc16, TooShortBufferIsLeftAlone) {
    uint8_t one[1] = {0x5A};
    NetCRC16(one, 1);
    EXPECT_EQ(one[0], 0x5A);
    uint8_t two[2] = {0x00, 0x00};
    NetCRC16(two, 2); // CRC of nothing
    EXPECT_EQ(two[0], 0xFF);
    EXPECT_EQ(two[1], 0xFF);
}

TEST(Crc16, MatchesBitwiseReferenceOnRandomBuffers) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; round++) {
        size_t n = rng() % 1100;
        std::vector<uint8_t> buf(n + 2);
        for (auto &b : buf) b = uint8_t(rng());
        uint16_t ref = crc16_modbus_ref(buf.data(), n);
        ASSERT_EQ(NetCRC16_2(buf.data(), uint16_t(n)), ref) << "length " << n;
        NetCRC16(buf.data(), uint16_t(n + 2));
        ASSERT_EQ(buf[n], uint8_t(ref));
        ASSERT_EQ(buf[n + 1], uint8_t(ref >> 8));
    }
}

TEST(Crc16, StoredCrcInsideTheRangeCountsAsZero) {
    std::mt19937 rng(7);
    for (size_t len : {size_t(2), size_t(3), size_t(30), size_t(600)}) {
        std::vector<uint8_t> frame(len);
        for (auto &b : frame) b = uint8_t(rng());
        NetCRC16(frame.data(), uint16_t(len));
        // The CRC at the end, index = length - 2: as if the two bytes were zero.
        std::vector<uint8_t> zeroed(frame);
        zeroed[len - 2] = zeroed[len - 1] = 0;
        EXPECT_EQ(NetCRC16_Data(frame.data(), uint16_t(len), uint16_t(len - 2)),
                  NetCRC16_2(zeroed.data(), uint16_t(len))) << "length " << len;
    }
    // A CRC field in the middle of the covered range.
    uint8_t mid[] = {1, 2, 3, 0xDE, 0xAD, 6, 7};
    const uint8_t as_zero[] = {1, 2, 3, 0, 0, 6, 7};
    EXPECT_EQ(NetCRC16_Data(mid, 7, 3), crc16_modbus_ref(as_zero, 7));
    // The field at every place, also at the very start, half past the end and beyond it:
    // only the bytes of the field that lie inside the range count as zero.
    std::vector<uint8_t> data(40);
    for (auto &b : data) b = uint8_t(rng());
    for (uint32_t index : {0u, 1u, 17u, 38u, 39u, 40u, 41u, 0xFFFFu}) {
        std::vector<uint8_t> zeroed(data);
        for (uint32_t i = index; i < index + 2 && i < zeroed.size(); i++) zeroed[i] = 0;
        EXPECT_EQ(NetCRC16_Data(data.data(), uint16_t(data.size()), uint16_t(index)),
                  crc16_modbus_ref(zeroed.data(), zeroed.size()))
            << "field at " << index;
    }
}

TEST_F(ChecksumBoard, FlashCrcEqualsCrcOfTheSameBytes) {
    std::mt19937 rng(99);
    const uint32_t addr = 0x12345; // unaligned, across page boundaries
    std::vector<uint8_t> bytes(2048);
    for (auto &b : bytes) b = uint8_t(rng());
    std::memcpy(hb_flash() + addr, bytes.data(), bytes.size());
    // Within one block of the read, at and around one and two blocks, the image CRC list's pages.
    for (uint32_t len : {0u, 1u, 9u, 31u, 32u, 33u, 63u, 64u, 65u, 2048u})
        EXPECT_EQ(FlashData_NetCRC16(addr, len), crc16_modbus_ref(bytes.data(), len)) << "length " << len;
}

TEST_F(ChecksumBoard, FlashCrcOfAWholeImageKeepsTheWatchdogFed) {
    // The largest image a download leaves in the flash, in one call: reading it takes
    // longer than the watchdog's time-out.
    const uint32_t size = 448 * 1024;
    const uint32_t addr = 0x05A001;
    std::mt19937 rng(448);
    std::vector<uint8_t> image(size);
    for (auto &b : image) b = uint8_t(rng());
    std::memcpy(hb_flash() + addr, image.data(), size);

    WDT_Init();
    uint64_t t0 = hb_now_ns();
    EXPECT_EQ(FlashData_NetCRC16(addr, size), crc16_modbus_ref(image.data(), size));
    WDT_Feed();
    EXPECT_GT(hb_now_ns() - t0, 540000000ull) << "the check was too quick to prove anything";
    EXPECT_LT(hb_wdt_longest_gap_ns(), 1000000ull) << "a feed before every block";
}

TEST_F(ChecksumBoard, SramBlockSumOfAnyLength) {
    std::mt19937 rng(3);
    const uint32_t addr = 0x20003;
    std::vector<uint8_t> bytes(5000);
    for (auto &b : bytes) b = uint8_t(rng());
    std::memcpy(hb_sram() + addr, bytes.data(), bytes.size());
    // Short, chunk-sized, a whole slot, and far longer than a slot.
    for (uint16_t len : {0, 1, 63, 64, 65, 128, 511, 512, 513, 1500, 5000}) {
        EXPECT_EQ(Dev_CheckSum(addr, len), inverted_sum_ref(bytes.data(), len)) << "length " << len;
    }
}

TEST_F(ChecksumBoard, DeviceRecordCheckFollowsItsLengthField) {
    const uint32_t slot = 0x100 + 3 * 512;
    uint8_t rec[512];
    std::mt19937 rng(5);
    for (auto &b : rec) b = uint8_t(rng());

    for (uint16_t data_len : {uint16_t(50), uint16_t(167), uint16_t(512)}) {
        rec[8] = uint8_t(data_len);
        rec[9] = uint8_t(data_len >> 8);
        rec[7] = CheckSum_Overlook_Check(rec, data_len, 7);
        std::memcpy(hb_sram() + slot, rec, sizeof rec);
        EXPECT_EQ(Device_Data_Check(slot), 0) << "length " << data_len;
        hb_sram()[slot + data_len - 1] ^= 0x10; // last covered byte
        EXPECT_NE(Device_Data_Check(slot), 0) << "length " << data_len;
    }

    // Bytes past data_len are not covered.
    rec[8] = 60;
    rec[9] = 0;
    rec[7] = CheckSum_Overlook_Check(rec, 60, 7);
    std::memcpy(hb_sram() + slot, rec, sizeof rec);
    hb_sram()[slot + 60] ^= 0xFF;
    EXPECT_EQ(Device_Data_Check(slot), 0);

    // A length beyond one slot is invalid even when those bytes would sum correctly.
    uint8_t longrec[513] = {};
    longrec[8] = uint8_t(513);
    longrec[9] = uint8_t(513 >> 8);
    longrec[7] = CheckSum_Overlook_Check(longrec, 513, 7);
    std::memcpy(hb_sram() + slot, longrec, sizeof longrec);
    ASSERT_EQ(Dev_CheckSum(slot, 513), 0);
    EXPECT_EQ(Device_Data_Check(slot), 1);
}

// The check of a record whose header the caller already holds gives Device_Data_Check's
// answer for every length: inside the header, at its end, across the read chunks, a whole
// slot, past a slot; with a changed byte in the header part or behind it.
TEST_F(ChecksumBoard, DeviceRecordCheckFromAHeaderInRamAgreesWithTheWholeRead) {
    const uint32_t slot = 0x100 + 5 * 512;
    std::mt19937 rng(11);
    for (uint16_t data_len : {10, 49, 50, 51, 98, 113, 114, 115, 178, 512, 513, 0xFFFF}) {
        std::vector<uint8_t> rec(514);
        for (auto &b : rec) b = uint8_t(rng());
        rec[8] = uint8_t(data_len);
        rec[9] = uint8_t(data_len >> 8);
        uint16_t covered = data_len < rec.size() ? data_len : uint16_t(rec.size());
        rec[7] = CheckSum_Overlook_Check(rec.data(), covered, 7);
        for (int change : {-1, 3, 60, int(covered) - 1}) {
            std::memcpy(hb_sram() + slot, rec.data(), rec.size());
            if (change >= 0 && change < int(covered)) hb_sram()[slot + change] ^= 0x21;
            uint8_t head[50];
            std::memcpy(head, hb_sram() + slot, sizeof head);
            uint8_t whole = Device_Data_Check(slot);
            EXPECT_EQ(Device_Data_Check_Head(slot, head, sizeof head), whole)
                << "length " << data_len << ", byte " << change << " changed";
            EXPECT_EQ(Device_Data_Check_Head(slot, head, 4), whole) << "length " << data_len << ", short head";
        }
    }
}
