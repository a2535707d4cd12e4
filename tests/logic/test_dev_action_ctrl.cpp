// DevActionCtrl, the one entry by which other subsystems drive an output: its results for a
// wrong length, an unknown device and a device output, and the request state it leaves.
#include <gtest/gtest.h>

#include <cstring>

#include "board_fixture.h"
#include "bus/key_panel.h"
#include "bus/port_manage.h"
#include "logic/action_engine.h"
#include "logic/dev_action.h"

namespace {

class DevActionCtrlTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        KZR_Bus_Ports_Start_Empty();
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_End_Addr);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_End_Addr);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_ACTIVE_Device_List_End_Addr);
        Key_Panel_Decl d{};
        d.port = Active_Port;
        d.addr = 0x12;
        d.baud = 9600;
        d.retry_num = 3;
        d.wait_time = 50;
        d.version = 1;
        d.input_num = 8;
        d.output_num = 8;
        panel = TQM_RS485_Switch_Create(&d);
        SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_End_Addr), SRAM_NOR_Device_List_End_Addr);
        ASSERT_NE(panel, 0u);
    }
    uint32_t panel = 0;
};

TEST_F(DevActionCtrlTest, DrivesAnOutputOfAKnownDeviceAndRefusesWrongLengthsAndUnknownDevices) {
    uint8_t on[6] = {DEV_RS485_SWT, 0x12, 2, 0, DEV_CTRLWAY_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(on, 5), 2);
    EXPECT_EQ(DevActionCtrl(on, 7), 2);
    EXPECT_EQ(Dev_Swi_Loop_State(panel, 2), 2) << "a refused request changes nothing";
    uint8_t stranger[6] = {DEV_RS485_SWT, 0x13, 2, 0, DEV_CTRLWAY_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(stranger, 6), 2);
    EXPECT_EQ(DevActionCtrl(on, 6), 1);
    EXPECT_EQ(Dev_Swi_Loop_State(panel, 2), 1);
    // A loop the device does not have is still answered 1: the device passes it over.
    uint8_t far[6] = {DEV_RS485_SWT, 0x12, 40, 0, DEV_CTRLWAY_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(far, 6), 1);
}

TEST_F(DevActionCtrlTest, SceneRequestAnswersTwoAndLeavesNoRequestOpen) {
    uint8_t scene[6] = {0, 0, 9, 0, SCENE_CMD_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(scene, 6), 2);
    EXPECT_EQ(DevActionGlobal.ServerCtrl, 0);
    // A request naming the sleep scene always closes it, in the caller's bytes too.
    DevActionGlobal.SleepActionNo = 9;
    EXPECT_EQ(DevActionCtrl(scene, 6), 2);
    EXPECT_EQ(scene[4], SCENE_CMD_CLOSE);
}

} // namespace
