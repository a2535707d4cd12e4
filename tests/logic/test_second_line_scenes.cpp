// The scene outputs and scene state of the second build line (Kestrine-5): a knob scene
// runs nothing, closing a scene stops RS-485 curtains and drives the Bluetooth music,
// closing its lights dims the DM60 dimmers to brightness only, and LED strips count in the
// scene state whatever their way.
#include <gtest/gtest.h>

#include <vector>

#include "build_config.h"
#include "logic/action_engine.h"
#include "logic/scene_output.h"
#include "logic/scene_state.h"
#include "logic_fixture.h"
#include "test_outputs.h"

namespace {

class SecondLineScenes : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        Test_Out_Reset();
        ASSERT_EQ(Build_Second_Line, 1);
    }
    static DEV_ACTION_INFO record(uint16_t n) {
        DEV_ACTION_INFO a;
        EXPECT_EQ(DevAction_Record_Read(DevAction_Slot_Addr(n), &a), 1);
        return a;
    }
    static std::vector<uint16_t> ctrls(uint32_t r) {
        std::vector<uint16_t> out;
        for (const Test_Out_Call &c : Test_Out_Calls_Of(r, 'C')) out.push_back(c.ctrl);
        return out;
    }
};

TEST_F(SecondLineScenes, CloseRulesOfTheSecondLineAndNoKnobScenes) {
    kzlogic::Writer w;
    w.action(key_action(1, 9, 1, LIGHT_SCENE_ONE,
                        {out(DEV_RS485_CURTAIN, 1, 1, 1), out(DEV_RS485_CURTAIN, 1, 2, 7), out(Dev_485_BLE_Music, 1, 1, 1),
                         out(Dev_Rs485_DM60, 1, 1, 1, 80)}));
    w.action(key_action(2, 9, 2, LIGHT_SCENE_ONE, {out(DEV_RS485_STRIP, 1, 1, 5)}));
    w.action(key_action(3, 9, 3, LIGHT_SCENE_Rotary, {out(DEV_RS485_STRIP, 1, 2, 1)}));
    store(w);
    start_room_logic();
    // None of these families can be declared in this build yet: records of their types are
    // appended to the local list and the outputs pointed at them, as the build would.
    auto add = [](uint8_t type) {
        Device_Public_Information_G h{};
        h.type = type;
        h.addr = 1;
        const uint32_t at = SRAM_Read_DW(SRAM_NORMAL_Device_List_Addr);
        uint8_t priv[8] = {};
        EXPECT_EQ(Add_Nor_Device_To_List2(&h, priv, sizeof priv), 1);
        Test_Out_Attach(at, TEST_OUT_SWITCH);
        return at;
    };
    const uint32_t curtain = add(DEV_RS485_CURTAIN), music = add(Dev_485_BLE_Music), dm60 = add(Dev_Rs485_DM60),
                   strip = add(DEV_RS485_STRIP);
    for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) {
        DEV_ACTION_INFO r = record(n);
        for (uint8_t k = 0; k < r.DevCtrlNum; k++) {
            const uint8_t t = r.DevActionOutput[k].DevActionOutCfg.DevType;
            const uint32_t target = t == DEV_RS485_CURTAIN ? curtain : t == Dev_485_BLE_Music ? music
                                    : t == Dev_Rs485_DM60 ? dm60 : strip;
            KZ_SET(r.DevActionOutput[k], DevActionOutAddr, target);
        }
        DevAction_Record_Write(DevAction_Slot_Addr(n), &r);
    }
    const DEV_ACTION_INFO a = record(0);
    DevAction_ExpandClose(&a, NOR_MODE_CTRL);
    EXPECT_EQ(ctrls(curtain), std::vector<uint16_t>{DEV_CTRLWAY_STOP}) << "way 1 stops, way 7 is left";
    EXPECT_EQ(ctrls(music), std::vector<uint16_t>{0x0301});
    Test_Out_Calls_Clear();
    DevAction_ExpandClose(&a, SLEEP_MODE_CTRL);
    EXPECT_EQ(ctrls(curtain), (std::vector<uint16_t>{1, 7})) << "a sleep close drives the configured states";
    Test_Out_Calls_Clear();
    DevAction_ExpandLightClose(&a);
    EXPECT_EQ(ctrls(dm60), std::vector<uint16_t>{CFG_Dev_CtrlWay_Is_OnlyBright});

    DEV_ACTION_INFO s = record(1);
    Test_Out_Set_Loop(strip, 0, 1);
    DevAction_State_Get(&s);
    EXPECT_EQ(s.DevActionState.SceneState, DEV_STATE_CLOSE) << "the strip reads 1, its way is 5";
    Test_Out_Set_Loop(strip, 0, 5);
    DevAction_State_Get(&s);
    EXPECT_EQ(s.DevActionState.SceneState, DEV_STATE_OPEN);

    Test_Out_Calls_Clear();
    DEV_ACTION_INFO k = record(2);
    DevAction_Output(&k);
    DevAction_RotaryCtrl(&k);
    EXPECT_TRUE(Test_Out_Calls().empty()) << "no knob scenes in this line";
}

} // namespace
