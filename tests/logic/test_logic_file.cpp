// The logic file at start: the stored header, its length and MD5 checks with the kept
// verdict, the frame scan with its resynchronisation, the declarations it keeps, the loader's
// lists and ports, and the information reader.
#include <gtest/gtest.h>

#include "board/rtc.h"
#include "board/spi_flash.h"
#include "logic_fixture.h"
#include "pctest/pc_test.h"

namespace {


kzlogic::Info project() {
    kzlogic::Info i;
    i.author = "Kestrine tests";
    i.tool_version = {2, 1, 0, 5};
    i.year = 2024;
    i.month = 5;
    i.day = 17;
    i.hour = 12;
    i.minute = 30;
    i.second = 45;
    i.hotel_name = "Harbour Hotel";
    i.project_code = 0x01020304;
    i.group_name = "Harbour Group";
    i.room_type = "Double";
    i.data_version = {1, 0, 3};
    i.timezone = -5;
    return i;
}

class LogicFile : public LogicTest {};

TEST_F(LogicFile, ErasedFlashLeavesOnlyTheUnitsOwnRecordsWithThePortsAtTheirRates) {
    // End words of an earlier start must not survive.
    for (uint32_t l = 0; l < 4; l++) put_sram_dw(4 * l, 0x1100);
    start_room_logic();
    EXPECT_EQ(DevActionGlobal.DevNum, 2);
    EXPECT_EQ(DevActionGlobal.DevActionNum, 0);
    EXPECT_EQ(end_word(0), LIST_START);
    EXPECT_EQ(end_word(1), LIST_START);
    EXPECT_EQ(end_word(2), LIST_START + SLOT);
    EXPECT_EQ(end_word(3), LIST_START + 2 * SLOT);
    EXPECT_EQ(rec_type(LIST_START), DEV_PCTEST_TYPE);
    EXPECT_EQ(rec_addr(LIST_START), DEV_PCTEST_Addr);
    EXPECT_EQ(rec_type(LIST_START + SLOT), DEV_Virtual_Time);
    EXPECT_EQ(rec_coord(LIST_START + SLOT), 1);
    EXPECT_EQ(Device_Data_Check(LIST_START), 0);
    EXPECT_EQ(Device_Data_Check(LIST_START + SLOT), 0);
    EXPECT_EQ(Act485_Info.device_num, 1);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 1);
    EXPECT_EQ(DevActionGlobal.pc_addr, LIST_START);
    EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_TimeState_POS, U64COND_TimeState_WIDTH), 2);
    EXPECT_EQ(hb_uart_baud(USART_3), 115200u);
    EXPECT_EQ(hb_uart_baud(USART_0), 9600u);
    EXPECT_EQ(hb_uart_baud(USART_2), 9600u);
    EXPECT_EQ(BUS485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(Poll485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
}

TEST_F(LogicFile, OneActionIsBuiltByteForByte) {
    kzlogic::Writer w;
    w.info(project());
    w.device(decl(DEV_RS485_PWM, 1, Bus_port, 5));
    w.device(decl(DEV_RS485_SWT, 5, Active_Port, 1));
    kzlogic::Action a = key_action(7, 5, 3, 1,
                                   {out(DEV_RS485_PWM, 1, 2, DEV_CTRLWAY_RELATESCENE, 40, 0, kzlogic::DELAY_S),
                                    out(Dev_Host_HVout, 2, 1, DEV_CTRLWAY_OPEN, 0, 5, kzlogic::DELAY_S)});
    a.name = "Hall";
    ASSERT_TRUE(kzlogic::cond_set(&a.conditions, "EleState", 1));
    w.action(a);
    store(w);
    start_room_logic();

    // BUS: the dimmer at 0x100; ACTIVE: the panel at 0x300, the PC test device; local:
    // the day/night device.
    ASSERT_EQ(DevActionGlobal.DevActionNum, 1);
    ASSERT_EQ(rec_type(0x300), DEV_RS485_SWT);
    std::vector<uint8_t> want(SRAM_DevAction_List_Size, 0);
    want[0] = 7;                                // ActionNo
    std::memcpy(&want[2], "Hall", 4);           // name
    want[34] = DEV_RS485_SWT;                   // input type
    want[35] = 5;                               // input address
    want[36] = 2;                               // key 3, from 0
    want[38] = 1;                               // press
    want[40] = 0x20;                            // EleState 1
    want[48] = 1;                               // mode
    want[56] = 0x00, want[57] = 0x03;           // DevAddrIn 0x300
    want[61] = 96;                              // data_len 64 + 2 x 16
    want[63] = 2;                               // outputs
    const uint8_t out0[] = {DEV_RS485_PWM, 1, 1, 0, 3, 100, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    const uint8_t out1[] = {Dev_Host_HVout, 2, 0, 0, 1, 0, 5, 2, 0, 0, 0, 0, 0x00, 0x80, 0x4F, 0};
    std::memcpy(&want[64], out0, 16);           // loop 2 from 0, way 3 with value 100, no unit, the dimmer
    std::memcpy(&want[80], out1, 16);           // relay missing: target 0, its delay node
    uint8_t sum = 0;
    for (int i = 0; i < 96; i++) sum = uint8_t(sum + want[i]);
    want[60] = uint8_t(~sum);
    EXPECT_EQ(sram_bytes(SRAM_DevAction_List_Start_Addr, SRAM_DevAction_List_Size), want);
    EXPECT_EQ(DevActionGlobal.DevDlyNum, 1);
    EXPECT_EQ(rec_action_coord(0x300), 0);
    EXPECT_EQ(KZ_GET(g_time_info, timezone), -5);
}

TEST_F(LogicFile, WrongMd5ErasesTheHeaderAndLeavesOnlyTheUnitsOwnRecords) {
    kzlogic::Writer w;
    w.info(project());
    w.device(decl(DEV_RS485_PWM, 1, Bus_port, 5));
    w.action(key_action(1, 5, 1, 1));
    w.wrong_md5 = true;
    store(w);
    start_room_logic();
    EXPECT_EQ(flash_bytes(FLASH_LOGIC_FILE_ADDRESS, LOGIC_FILE_HEAD_LEN), std::vector<uint8_t>(LOGIC_FILE_HEAD_LEN, 0));
    EXPECT_EQ(DevActionGlobal.DevNum, 2);
    EXPECT_EQ(DevActionGlobal.DevActionNum, 0);
    EXPECT_TRUE(Test_Logic_Creations().empty());
    EXPECT_EQ(hb_uart_baud(USART_3), 115200u);
    EXPECT_EQ(rec_type(LIST_START), DEV_PCTEST_TYPE);
}

TEST_F(LogicFile, LengthOutOfRangeBuildsNothingAndEmptiesEveryList) {
    // 0x70000 and more: out of range; above the area's 0x6FE00 bytes: cannot match its MD5.
    for (uint32_t len : {0x70000u, 0x7FFFFu, 0xFFFFFFFFu, 0x6FE01u, 0x6FFFFu}) {
        SCOPED_TRACE(len);
        fresh();
        kzlogic::Writer w;
        w.device(decl(DEV_RS485_PWM, 1, Bus_port, 5));
        w.length = len;
        store(w);
        for (uint32_t l = 0; l < 4; l++) put_sram_dw(4 * l, 0x900 + l * SLOT); // an earlier start's lists
        KZR_DevAction_AllData_Init();
        for (uint32_t l = 0; l < 4; l++) EXPECT_EQ(end_word(l), LIST_START);
        EXPECT_EQ(DevActionGlobal.DevNum, 0);
        EXPECT_EQ(Act485_Info.device_num, 0);
        EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 0);
        EXPECT_EQ(DevActionGlobal.pc_addr, 0u);
        EXPECT_TRUE(Test_Logic_Creations().empty());
        EXPECT_EQ(LOGIC_FILE_Check(), 1);
    }
}

TEST_F(LogicFile, ScanStepsOverBadFramesAndFindsTheNextOne) {
    kzlogic::Writer w;
    w.action(key_action(1, 5, 1, 1)).bad_crc = true;
    w.action(key_action(2, 5, 1, 1)).junk_before = {0xCC, 0xC0, 0x05, 0x00, 0xCC, 0x01};
    // A frame start whose length leaves no room for a type, one that runs past the data, one
    // too long.
    w.action(key_action(3, 5, 1, 1)).junk_before = {0xCC, 0xC0, 0x0A, 0x00, 0, 0, 0, 0, 0, 0, 4};
    w.action(key_action(4, 5, 1, 1)).junk_before = {0xCC, 0xC0, 0x01, 0x06};
    w.trailing_junk = {0xCC, 0xC0, 0xFF, 0x00};
    store(w);
    start_room_logic();
    ASSERT_EQ(DevActionGlobal.DevActionNum, 3);
    EXPECT_EQ(action_at(0).DevActionCore.ActionNo, 2);
    EXPECT_EQ(action_at(1).DevActionCore.ActionNo, 3);
    EXPECT_EQ(action_at(2).DevActionCore.ActionNo, 4);
}

TEST_F(LogicFile, DeclarationsTooShortOrWithTablesBeyondAFrameAreDroppedOthersKept) {
    kzlogic::Writer w;
    kzlogic::Device too_short = decl(DEV_Virtual_ColorTemp, 1, Normal_Port, 1);
    w.device(too_short).payload.resize(78);
    kzlogic::Device huge_tables = decl(DEV_Virtual_ColorTemp, 2, Normal_Port, 1);
    huge_tables.output_num = 0xFFFF; // 32 x 65535 name bytes announced in 79
    w.device(huge_tables);
    kzlogic::Device just_over = decl(DEV_Virtual_ColorTemp, 3, Normal_Port, 1);
    just_over.input_num = 1;
    just_over.output_num = 45; // 79 + 4 + 1440 = 1523 fits a frame: kept
    w.device(just_over);
    kzlogic::Device beyond = decl(DEV_Virtual_ColorTemp, 4, Normal_Port, 1);
    beyond.input_num = 2;
    beyond.output_num = 45; // 1527 bytes cannot fit a frame
    w.device(beyond);
    kzlogic::Device named = decl(DEV_Virtual_ColorTemp, 6, Normal_Port, 1);
    for (int k = 0; k < 20; k++) named.output_names.push_back("Loop name " + std::to_string(k));
    w.device(named); // a long declaration read just before the short one
    kzlogic::Device short_tables = decl(DEV_Virtual_ColorTemp, 5, Normal_Port, 1);
    short_tables.input_num = 2; // the 8 input bytes are missing, and read as 0
    w.device(short_tables);
    store(w);
    Dbg_Switch = 0xFF; // the declarations' names are logged as far as the payload holds them
    start_room_logic();
    Dbg_Switch = 0;
    const auto &made = Test_Logic_Creations();
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].addr, 3);
    EXPECT_EQ(made[0].payload_len, 79);
    EXPECT_EQ(made[1].addr, 6);
    EXPECT_EQ(made[2].addr, 5);
    EXPECT_EQ(made[2].payload_len, 79);
    EXPECT_TRUE(made[2].zero_past_payload);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 4); // the three and the day/night device
}

TEST_F(LogicFile, AFullFileKeepsSlotsForTheUnitsOwnRecords) {
    kzlogic::Writer w;
    for (uint8_t i = 1; i <= 10; i++) w.device(decl(DEV_RS485_PWM, i, Bus_port, 5));
    for (uint8_t i = 1; i <= 20; i++) w.device(decl(DEV_RS485_PWM, i, Polling_Port, 1));
    for (uint8_t i = 1; i <= 34; i++) w.device(decl(DEV_RS485_PWM, i, Active_Port, 3));
    for (uint8_t i = 1; i <= 15; i++) w.device(decl(DEV_Virtual_ColorTemp, i, Normal_Port, 1));
    w.device(decl(DEV_RS485_PWM, 11, Bus_port, 5)); // the eleventh BUS declaration: dropped at once
    store(w);
    std::string log = logic_text([] { start_room_logic(); });
    // 79 file records ask for every slot: the last two local ones give way to the day/night
    // device, the PC test device already has its slot.
    EXPECT_EQ(DevActionGlobal.DevNum, 79);
    EXPECT_EQ(BUS485_Info.device_num, 10);
    EXPECT_EQ(Poll485_Info.device_num, 20);
    EXPECT_EQ(Act485_Info.device_num, 35);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 14);
    EXPECT_EQ(end_word(3), LIST_START + 79 * SLOT);
    EXPECT_EQ(rec_type(LIST_START + 64 * SLOT), DEV_PCTEST_TYPE);
    EXPECT_EQ(rec_type(LIST_START + 78 * SLOT), DEV_Virtual_Time);
    EXPECT_EQ(DevActionGlobal.pc_addr, LIST_START + 64 * SLOT);
    EXPECT_EQ(Test_Logic_Creations().size(), 77u); // two local declarations never reached a creation
    EXPECT_NE(log.find("refused"), std::string::npos);
    for (uint32_t i = 0; i < 79; i++) EXPECT_EQ(Device_Data_Check(LIST_START + i * SLOT), 0) << i;
}

TEST_F(LogicFile, InformationSelectsCopyTheirFields) {
    kzlogic::Writer w;
    w.info(project());
    store(w);
    const kzlogic::Bytes p = kzlogic::info_payload(project());
    struct Case {
        uint8_t select;
        uint32_t offset, size;
    } cases[] = {{0, 0, 146}, {1, 0, 32},  {2, 32, 4},   {3, 36, 7},   {4, 43, 32},
                 {5, 75, 4},  {6, 79, 32}, {7, 111, 32}, {8, 143, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.select));
        uint8_t dest[160];
        std::memset(dest, 0xEE, sizeof dest);
        ASSERT_EQ(Read_LogicFile_Information(c.select, dest), 0);
        EXPECT_EQ(std::vector<uint8_t>(dest, dest + c.size), std::vector<uint8_t>(&p[c.offset], &p[c.offset + c.size]));
        EXPECT_EQ(dest[c.size], 0xEE); // nothing past the field
    }
    uint8_t date[7];
    ASSERT_EQ(Read_LogicFile_Information(3, date), 0);
    EXPECT_EQ(std::vector<uint8_t>(date, date + 7), (std::vector<uint8_t>{0x07, 0xE8, 5, 17, 12, 30, 45}));
    uint8_t dest[160];
    EXPECT_EQ(Read_LogicFile_Information(9, dest), 1);
}

TEST_F(LogicFile, InformationReaderNeedsAFirstFrameThatHoldsTheField) {
    struct Case {
        size_t payload;  // LogicInfo payload bytes
        uint8_t select;
        uint8_t result;
    } cases[] = {
        {146, 8, 0}, {145, 8, 1}, {75, 4, 0}, {74, 4, 1}, {0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << " bytes, select " << int(c.select));
        fresh();
        kzlogic::Writer w;
        kzlogic::Info i = project();
        i.payload_len = c.payload;
        w.info(i);
        store(w);
        uint8_t dest[160];
        EXPECT_EQ(Read_LogicFile_Information(c.select, dest), c.result);
    }
    // A first frame of 10 bytes or less has no type: never read.
    for (uint16_t len : {10, 6, 0}) {
        fresh();
        kzlogic::Writer w;
        w.info(project()).length = len;
        store(w);
        uint8_t dest[160];
        EXPECT_EQ(Read_LogicFile_Information(1, dest), 1) << len;
    }
    // A first frame that is not the project information, or longer than 1024 bytes.
    fresh();
    kzlogic::Writer w;
    w.action(key_action(1, 5, 1, 1));
    store(w);
    uint8_t dest[160];
    EXPECT_EQ(Read_LogicFile_Information(1, dest), 1);
    fresh();
    kzlogic::Writer big;
    kzlogic::Info i = project();
    i.payload_len = 1014; // a frame of 1025 bytes
    big.info(i);
    store(big);
    EXPECT_EQ(Read_LogicFile_Information(1, dest), 1);
}

TEST_F(LogicFile, ReaderKeepsItsVerdictUntilTheHeaderOrTheAreaChanges) {
    kzlogic::Writer w;
    w.info(project());
    w.fill_to = 64 * 1024; // a file whose MD5 takes a while
    store(w);
    uint8_t dest[160];
    auto spi_bytes_of_a_read = [&] {
        uint64_t before = hb_spi_byte_count();
        EXPECT_EQ(Read_LogicFile_Information(4, dest), 0);
        return hb_spi_byte_count() - before;
    };
    uint64_t first = spi_bytes_of_a_read();
    EXPECT_GT(first, 64u * 1024u);
    EXPECT_LT(spi_bytes_of_a_read(), 2048u);
    // A write anywhere in the area (a PC command stores a file without a reset): judged again.
    const uint8_t b = 0x5A;
    ASSERT_EQ(Flash_Write(&b, 1, FLASH_LOGIC_DataEnd_ADDRESS), FLASH_OK);
    EXPECT_GT(spi_bytes_of_a_read(), 64u * 1024u);
    EXPECT_LT(spi_bytes_of_a_read(), 2048u);
    // Other data under the same header no longer match: the header goes.
    hb_flash()[FLASH_LOGIC_DataStart_ADDRESS + 3000] ^= 1; // behind the unit's back
    ASSERT_EQ(Flash_Write(&b, 1, FLASH_LOGIC_DataEnd_ADDRESS - 1), FLASH_OK);
    EXPECT_EQ(Read_LogicFile_Information(4, dest), 1);
    EXPECT_EQ(flash_bytes(FLASH_LOGIC_FILE_ADDRESS, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(LogicFile, LoaderSharesTheReadersVerdict) {
    kzlogic::Writer w;
    w.info(project());
    w.fill_to = 64 * 1024;
    store(w);
    uint8_t dest[160];
    ASSERT_EQ(Read_LogicFile_Information(1, dest), 0);
    uint64_t before = hb_spi_byte_count();
    KZR_DevAction_AllData_Init();
    // The scan reads the data once; its MD5 would read them a second time.
    EXPECT_LT(hb_spi_byte_count() - before, 64u * 1024u + 32u * 1024u);
}

TEST_F(LogicFile, TimeZoneComesFromTheProjectFrameAndAShortOneGivesZero) {
    kzlogic::Writer w;
    kzlogic::Info i = project();
    i.timezone = 8;
    w.info(i);
    store(w);
    start_room_logic();
    EXPECT_EQ(KZ_GET(g_time_info, timezone), 8);

    fresh();
    kzlogic::Writer s;
    i.payload_len = 200; // the time zone lies at 210
    s.info(i);
    store(s);
    KZ_SET(g_time_info, timezone, int16_t(3));
    start_room_logic();
    EXPECT_EQ(KZ_GET(g_time_info, timezone), 0);

    // A longer frame before the short one leaves nothing of its own where the time zone lies.
    fresh();
    kzlogic::Writer after;
    after.raw(kzlogic::FT_Global, kzlogic::Bytes(400, 0x7F));
    after.info(i);
    store(after);
    KZ_SET(g_time_info, timezone, int16_t(3));
    start_room_logic();
    EXPECT_EQ(KZ_GET(g_time_info, timezone), 0);
}

TEST_F(LogicFile, SerialNumberAndCountFaultsAreLoggedNotRejected) {
    kzlogic::Writer w;
    w.action(key_action(1, 5, 1, 1));
    w.action(key_action(2, 5, 1, 1)).serial = 9;
    w.action(key_action(3, 5, 1, 1)).count = 77;
    store(w);
    std::string log = logic_text([] { start_room_logic(); });
    EXPECT_EQ(DevActionGlobal.DevActionNum, 3);
    EXPECT_NE(log.find("\xb5\xb1\xc7\xb0" "Frame SN\xb2\xbb\xb6\xd4"), std::string::npos);
    EXPECT_NE(log.find("Frame\xd7\xdc\xca\xfd\xb2\xbb\xb6\xd4"), std::string::npos);
}

TEST_F(LogicFile, IllegalDeclarationsAreNotKeptAndAMapWithoutItsDeviceIsLogged) {
    kzlogic::Writer w;
    w.raw(Logic_FrameType_ColorTempMap, {9, 1, 0, 0});
    w.raw(Logic_FrameType_ColorTempMap, {7, 2, 0, 0});
    // An illegal triple, a port out of range, a legal one.
    w.device(decl(DEV_RS485_SWT, 5, Active_Port, 3));
    w.device(decl(DEV_RS485_SWT, 6, 4, 1));
    w.device(decl(DEV_RS485_SWT, 7, Polling_Port, 3));
    store(w);
    std::string log = logic_text([] { start_room_logic(); });
    EXPECT_EQ(Find_Device_List_Information(DEV_RS485_SWT, 5), 0u);
    EXPECT_EQ(Find_Device_List_Information(DEV_RS485_SWT, 6), 0u);
    const uint32_t kept = Find_Device_List_Information(DEV_RS485_SWT, 7);
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(hb_sram()[kept + DEV_OFF_PORT], Polling_Port);
    EXPECT_NE(log.find("ColorTemp map device:7"), std::string::npos);
    // No colour-temperature device: the map is not applied.
    EXPECT_NE(log.find("\xc3\xbb\xd5\xd2\xb5\xbd\xc9\xab\xce\xc2\xc9\xe8\xb1\xb8"), std::string::npos);
}

} // namespace
