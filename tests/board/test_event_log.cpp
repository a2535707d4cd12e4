// The event log in the SPI SRAM: the record framing the log server reads, the ring wrap,
// the type switch, the pointer range rule and the emptying at a power-on start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/board_time.h"
#include "board/event_log.h"
#include "board/rtc.h"
#include "board/sram_map.h"
#include "board_fixture.h"

namespace {

class EventLog : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(board_with_memories());
        s = hb_sram();
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        LOG_Pointers_Reset();
        s[SRAM_LOG_Serial_Number_Addr] = 0xFF; // the sequence number wraps at 256
        // 2026-12-19 13:45, 500 ms into the minute.
        RTC_Raw_Data = S_RTC{0x30, 0x45, 0x13, 0x06, 0x19, 0x12, 0x26};
        Log_Time_ms = 1000;
        SysTick_1ms = 1500;
    }
    uint8_t *s = nullptr;
};

constexpr uint32_t EXPECTED_MS = 500u + 45u * 60000u + 13u * 3600000u;
constexpr uint16_t EXPECTED_DATE = 26 * 1024 + 12 * 32 + 19;

// Every field of the record at each payload size, and a check byte that covers exactly
// the first L mod 256 bytes (a 300-byte payload: 57 bytes).
TEST_F(EventLog, RecordCarriesFramingLengthCheckAndDate) {
    for (uint16_t n : {0, 2, 243, 300, 512, 600}) {
        SCOPED_TRACE(n);
        SetUp();
        std::vector<uint8_t> payload(n);
        for (uint16_t i = 0; i < n; i++) payload[i] = uint8_t(i * 13 + 1);
        const uint32_t at = 0x123456;
        Set_Log_Current_Address(at);
        ASSERT_EQ(Log_write_sram(LogType_DEV_COMM, payload.data(), n), 0);

        const uint16_t kept = n > 512 ? 512 : n;
        const uint16_t len = uint16_t(kept + 13);
        const uint8_t *r = s + at;
        EXPECT_EQ(r[0], 0xA5);
        EXPECT_EQ(r[1], 0xFF);
        EXPECT_EQ(s[SRAM_LOG_Serial_Number_Addr], 0x00);
        EXPECT_EQ(r[2] | r[3] << 8, len);
        EXPECT_EQ(r[5] << 8 | r[6], EXPECTED_DATE);
        EXPECT_EQ(r[7], LogType_DEV_COMM);
        EXPECT_EQ(uint32_t(r[8] | r[9] << 8 | r[10] << 16 | uint32_t(r[11]) << 24), EXPECTED_MS);
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + kept, r + 12));
        EXPECT_EQ(r[12 + kept], 0x5A);
        EXPECT_EQ(Get_Log_Current_Address(), at + len);

        uint8_t sum = 0;
        for (uint32_t i = 0; i < len % 256u; i++) sum = uint8_t(sum + (i == 4 ? 0 : r[i]));
        EXPECT_EQ(r[4], uint8_t(~sum)) << "covered " << len % 256u;
    }
}

// A record never straddles the ring end: one that would reach 0x2FFFFF starts at 0x090100.
TEST_F(EventLog, RecordThatWouldReachRingEndStartsOverAtRingStart) {
    struct Case {
        uint32_t end_if_kept; // where the record would end at the write pointer
        uint32_t lands;
    };
    const uint16_t n = 20, len = n + 13;
    for (Case c : {Case{0x2FFFFE, 0x2FFFFE - len}, Case{0x2FFFFF, SRAM_LOG_DATA_Start_Addr},
                   Case{0x300010, SRAM_LOG_DATA_Start_Addr}}) {
        SCOPED_TRACE(c.end_if_kept);
        SetUp();
        Set_Log_Current_Address(c.end_if_kept - len);
        std::vector<uint8_t> payload(n, 0x33);
        Log_write_sram(LogType_TEXT, payload.data(), n);
        EXPECT_EQ(s[c.lands], 0xA5);
        EXPECT_EQ(Get_Log_Current_Address(), c.lands + len);
    }
}

// Each writer's record type is enabled by bit type - 1: 0x3B keeps types 2, 4 and 6 and
// drops device traffic (3) and text (7).
TEST_F(EventLog, SwitchBitsEnableRecordTypes) {
    static const uint8_t ip[4] = {10, 0, 0, 2};
    static const uint8_t bytes[3] = {1, 2, 3};
    struct Case {
        const char *writer;
        std::function<void()> write;
        bool kept;
    };
    const Case cases[] = {
        {"PHY change (2)", [] { LOG_SYS_PHY_Change_Record(1); }, true},
        {"device traffic (3)", [] { LOG_Device_COMM_Send_Control_Record(3, 115200, bytes, 3); }, false},
        {"device traffic from a record (3)", [] { LOG_Device_COMM_Control_Reply_Record3(2, 9600, 0x14000, 3); }, false},
        {"device online (4)", [] { LOG_Device_Online_Record(0x10, 5, 2); }, true},
        {"UDP traffic (6)", [] { LOG_NET_COMM_Recv_Record(0, ip, 3339, bytes, 3); }, true},
        {"text (7)", [] { LOG_LogicInfo_DebugRecord("x%d", 1); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writer);
        SetUp();
        SYS_Log_Switch = 0x3B;
        c.write();
        EXPECT_EQ(Get_Log_Current_Address() != SRAM_LOG_DATA_Start_Addr, c.kept);
    }
}

// Payload layouts of writers that gather their fields: port and baud from a device record,
// reply bytes from a receive slot, and a text longer than a record holds.
TEST_F(EventLog, WritersLayOutTheirPayloads) {
    const uint32_t rec = 0x300;
    s[rec + 4] = 3;          // the port byte of a device record
    put_sram_dw(rec + 5, 115200); // its baud word
    const uint8_t frame[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    std::memcpy(s + 0x14002, frame, 4);
    const uint8_t ip[4] = {192, 168, 1, 7};

    struct Case {
        const char *writer;
        std::function<void()> write;
        std::vector<uint8_t> head; // expected first payload bytes
        uint16_t len;
    };
    const Case cases[] = {
        {"sent control, port and baud from a record",
         [&] { LOG_Device_COMM_Send_Control_Record2(rec + 4, rec + 5, frame, 4); },
         {2, 3, 0x00, 0xC2, 0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, 10},
        {"control reply from a receive slot", [&] { LOG_Device_COMM_Control_Reply_Record3(2, 9600, 0x14002, 4); },
         {3, 2, 0x80, 0x25, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, 10},
        {"UDP send", [&] { LOG_NET_COMM_Send_Record(1, ip, 3339, frame, 2); },
         {1, 1, 192, 168, 1, 7, 0x0B, 0x0D, 0xAA, 0xBB}, 10},
        {"long text cut after 510 characters and its terminator",
         [&] { LOG_LogicInfo_DebugRecord("%s", std::string(600, 'q').c_str()); }, {1, 'q', 'q'}, 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writer);
        LOG_Pointers_Reset();
        c.write();
        const uint8_t *r = s + SRAM_LOG_DATA_Start_Addr;
        ASSERT_EQ(r[2] | r[3] << 8, c.len + 13);
        EXPECT_EQ(std::vector<uint8_t>(r + 12, r + 12 + c.head.size()), c.head);
        if (c.len == 512) {
            EXPECT_EQ(r[12 + 510], 'q');
            EXPECT_EQ(r[12 + 511], 0);
        }
    }
}

// Pointers outside 0x090100..0x2FFFFF read as 0x090100 and are written as 0x090100.
TEST_F(EventLog, PointersOutsideTheRingReadAndWriteAsRingStart) {
    struct Case {
        uint32_t value, taken;
    };
    const Case cases[] = {{0, 0x090100},        {0x0900FF, 0x090100}, {0x090100, 0x090100},
                          {0x2FFFFF, 0x2FFFFF}, {0x300000, 0x090100}, {0xFFFFFFFF, 0x090100}};
    for (Case c : cases) {
        SCOPED_TRACE(c.value);
        put_sram_dw(SRAM_LOG_Current_Addr, c.value);
        put_sram_dw(SRAM_LOG_TFTP_Read_Addr, c.value);
        EXPECT_EQ(Get_Log_Current_Address(), c.taken);
        EXPECT_EQ(SRAM_Get_TFTP_READ_Log_Address(), c.taken);
        SRAM_Set_FLASH_READ_LOG_Address(c.value);
        SRAM_Set_SD_LOG_READ_Start_Address(c.value);
        SRAM_Set_SD_LOG_READ_End_Address(c.value);
        EXPECT_EQ(sram_dw(SRAM_LOG_Flash_Read_Addr), c.taken);
        EXPECT_EQ(sram_dw(SRAM_LOG_Window_Start_Addr), c.taken);
        EXPECT_EQ(sram_dw(SRAM_LOG_Window_End_Addr), c.taken);
    }
}

// A power-on leaves random, possibly in-range pointers: the log is emptied then, and only
// then; the launcher's debug word is left alone.
TEST_F(EventLog, PowerOnStartEmptiesTheLogOtherResetsKeepIt) {
    for (uint32_t reason = 1; reason <= 7; reason++) {
        SCOPED_TRACE(reason);
        put_sram_dw(SRAM_LOG_Current_Addr, 0x1A0000);
        put_sram_dw(SRAM_LOG_TFTP_Read_Addr, 0x100000);
        put_sram_dw(SRAM_LOG_Flash_Read_Addr, 0x0A0000);
        put_sram_dw(SRAM_Launcher_Debug_Addr, 0x12345678);
        LOG_PowerOn_Check(reason);
        const bool emptied = reason == 2;
        EXPECT_EQ(sram_dw(SRAM_LOG_Current_Addr), emptied ? 0x090100u : 0x1A0000u);
        EXPECT_EQ(sram_dw(SRAM_LOG_TFTP_Read_Addr), emptied ? 0x090100u : 0x100000u);
        EXPECT_EQ(sram_dw(SRAM_LOG_Flash_Read_Addr), emptied ? 0x090100u : 0x0A0000u);
        EXPECT_EQ(sram_dw(SRAM_Launcher_Debug_Addr), 0x12345678u);
    }
}

} // namespace
