// The device registry and the start of the room logic: which declarations become records,
// the order of the start with a room-state snapshot present, and the records' coordinates.
#include <gtest/gtest.h>

#include "board/snapshot.h"
#include "local/hv_output.h"
#include "logic/dev_registry.h"
#include "logic_fixture.h"
#include "pctest/pc_test.h"

namespace {

class Registry : public LogicTest {};

TEST_F(Registry, LegalityTableAndDispatchDecideWhatBecomesARecord) {
    struct Case {
        uint8_t type, version, port;
        bool created;
    } cases[] = {
        {DEV_RS485_SWT, 1, Active_Port, true},   {DEV_RS485_SWT, 3, Active_Port, false}, // version 3 is the POLL port's
        {DEV_RS485_SWT, 3, Polling_Port, true},  {DEV_RS485_SWT, 1, Polling_Port, false},
        {DEV_RS485_PWM, 5, Bus_port, true},      {DEV_RS485_PWM, 5, Polling_Port, false},
        {DEV_RS485_PWM, 6, Polling_Port, true},  {DEV_RS485_PWM, 3, Active_Port, true},
        {Dev_Host_HVout, 3, Active_Port, false}, // legal, but no creation on the ACTIVE port
        {DEV_RS485_CARD, 1, Polling_Port, false}, // legal, created by no family of this build
        {DEV_RS485_IR_SEND, 2, Active_Port, false}, {DEV_RS485_IR_SEND, 1, Polling_Port, true},
        {Dev_Scene_Restore, 2, Polling_Port, true}, {Dev_Scene_Restore, 1, Normal_Port, true},
        {Dev_Host_LVinput, 2, Polling_Port, false}, {DEV_Virtual_Time, 1, Normal_Port, false},
        {Dev_Virtual_GlobalSet, 1, Normal_Port, false}, {DEV_PCTEST_TYPE, 1, Active_Port, false},
        {Dev_RS485_CardState, 1, Active_Port, false}, // the second build line's only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " v" << int(c.version) << " port " << int(c.port));
        fresh();
        Test_Logic_Creations_Clear();
        kzlogic::Writer w;
        w.device(decl(c.type, 9, c.port, c.version));
        store(w);
        start_room_logic();
        // Key panels have their family's creation; the others come from the test families.
        EXPECT_EQ(Find_Device_List_Information(c.type, 9) != 0, c.created);
        EXPECT_EQ(Test_Logic_Creations().size(), c.created && c.type != DEV_RS485_SWT ? 1u : 0u);
        EXPECT_EQ(DevActionGlobal.DevNum, c.created ? 3 : 2);
    }
}

TEST_F(Registry, ADeclarationForAnotherListCreatesNothing) {
    kzlogic::Bytes p = kzlogic::device_payload(decl(DEV_RS485_PWM, 1, Active_Port, 3));
    std::string log = logic_text([&] { Logic_Device_Add_To_List(Bus_port, p.data(), uint16_t(p.size())); });
    EXPECT_TRUE(Test_Logic_Creations().empty());
    EXPECT_NE(log.find("\xb6\xcb\xbf\xda\xc0\xe0\xd0\xcd\xd3\xeb\xca\xfd\xbe\xdd\xb6\xcb\xbf\xda\xc0\xe0\xd0\xcd\xb2\xbb\xb7\xfb!"),
              std::string::npos);
}

TEST_F(Registry, StartClearsEveryCountThenTakesBackTheSnapshotBeforeTheLoader) {
    // What an earlier start left: counts, actions, a dim level; and a valid snapshot.
    Act485_Info.device_num = 9;
    NorDevInfoGlobal.NorDeviceNum = 5;
    DevActionGlobal.DevActionNum = 7;
    DevActionGlobal.DimGlobalValue = 55;
    uint8_t snap[SNAPSHOT_LEN] = {SNAPSHOT_MAGIC, SNAPSHOT_LEN, 0, EleState_On, 40, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    snap[2] = CheckSum(snap, SNAPSHOT_LEN);
    std::memcpy(hb_sram() + SRAM_Global_Parameters_Addr, snap, SNAPSHOT_LEN);
    kzlogic::Writer w;
    w.action(key_action(1, 5, 1, 1));
    store(w);
    start_room_logic();
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 40);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(DevActionGlobal.sram_save_flag, SNAPSHOT_MAGIC);
    EXPECT_EQ(DevAction_EleState_Get(), EleState_On);
    EXPECT_EQ(DevActionGlobal.DevActionNum, 1);
    EXPECT_EQ(Act485_Info.device_num, 1);
    EXPECT_EQ(NorDevInfoGlobal.NorDeviceNum, 1);
    // The day/night device, created after the snapshot, sets the day.
    EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_TimeState_POS, U64COND_TimeState_WIDTH), 2);
}

TEST_F(Registry, CoordinatesGiveListPositionsFirstActionsAndTheBusIoModule) {
    kzlogic::Writer w;
    w.device(decl(Dev_BUS_N7IO, 0, Bus_port, 1));
    w.device(decl(Dev_Host_HVout, 0, Bus_port, 1));        // the module's relay view
    w.device(decl(Dev_Host_HVout, 3, Polling_Port, 2));    // a relay module: no module address
    w.device(decl(DEV_RS485_SWT, 5, Active_Port, 1));
    w.device(decl(DEV_RS485_SWT, 6, Active_Port, 1));      // no action has it as input
    w.action(key_action(1, 9, 1, 1));
    w.action(key_action(2, 9, 2, 1));
    w.action(key_action(3, 5, 1, 1));
    w.action(key_action(4, 9, 3, 1));
    w.action(key_action(5, 5, 2, 1));
    w.action(key_action(6, 5, 3, 1));
    store(w);
    start_room_logic();
    ASSERT_EQ(DevActionGlobal.DevNum, 7);
    for (uint16_t i = 0; i < 7; i++) EXPECT_EQ(rec_coord(LIST_START + i * SLOT), i);
    uint32_t panel5 = Find_AllDevice_List_Information(DEV_RS485_SWT, 5);
    uint32_t panel6 = Find_AllDevice_List_Information(DEV_RS485_SWT, 6);
    EXPECT_EQ(rec_action_coord(panel5), 2);
    EXPECT_EQ(rec_action_coord(panel6), 0);
    uint32_t module = Find_AllDevice_List_Information(DEV_BUS_N7IO_TYPE, 0);
    ASSERT_NE(module, 0u);
    uint32_t view = Find_AllDevice_List_Information(Dev_Host_HVout, 0);
    uint32_t relay = Find_AllDevice_List_Information(Dev_Host_HVout, 3);
    EXPECT_EQ(sram_dw(view + DEV_HEADER_LEN + NOR_HVOUT_DevN7IOAddr_OFFSET), module);
    EXPECT_EQ(sram_dw(relay + DEV_HEADER_LEN + NOR_HVOUT_DevN7IOAddr_OFFSET), 0u);
    for (uint16_t i = 0; i < 7; i++) EXPECT_EQ(Device_Data_Check(LIST_START + i * SLOT), 0) << i;
    EXPECT_EQ(DevActionGlobal.pc_addr, Find_AllDevice_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr));
    EXPECT_EQ(DevActionGlobal.DevLockAddr, 0u);
}

} // namespace
