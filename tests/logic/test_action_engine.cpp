// The action engine, the scene outputs and the scene state, on rooms built from logic files
// by the writer: key panels as inputs (the real driver) and test outputs through the
// function table for the families not built yet (relays, dimmers, services, curtains,
// music, low-voltage outputs). Events come in as key frames through the panel's
// processing function; the walk, the modes, the night-light machine, DevActionCtrl, the
// grouping, the close rules, indicators, delays and the scene-state rules are checked on
// the calls the outputs received and on the records in the SPI SRAM.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "bus/key_panel.h"
#include "logic/action_engine.h"
#include "logic/scene_output.h"
#include "logic/scene_state.h"
#include "logic_fixture.h"
#include "net/room_state.h"
#include "sim_panel.h"
#include "test_outputs.h"

namespace {

using kzlogic::Action;
using kzlogic::Device;

// Place in the host board's SRAM where press() puts a key frame before handing its address to the
// panel's processing function. Every press reuses it, so a frame must be processed before the next
// one is copied in; press() does both in one call.
constexpr uint32_t FRAME_AT = 0x600000;
constexpr uint8_t PANEL = 0x12;
// The flag as a ready mask for an action's condition word. The condition test passes over this
// bit, so setting it marks an action as night-related without making the action depend on the
// room.
constexpr uint64_t NEIGHT_FLAG = 1ull << U64COND_NeightFlag_POS;

Device panel_decl(uint8_t addr, uint16_t keys = 8, uint16_t leds = 8) {
    Device d = decl(DEV_RS485_SWT, addr, Active_Port, 1);
    d.input_num = keys;
    d.output_num = leds;
    return d;
}

// Rooms are built in a fixed order: add() and act() collect declarations in the writer, load()
// stores the file and starts the room logic, and only then can attach() and rec() find device
// records. press() delivers an input event and visit() lets the engine act on it, so a test can
// look at the state between the two.
class Engine : public LogicTest {
protected:
    void SetUp() override {
        LogicTest::SetUp();
        Test_Out_Reset();
        SysTick_1ms = 10000;
    }
    // Declarations add up here for the whole test. A test that builds several rooms has to assign
    // a new Writer for each one, as the table of execution modes does, or the earlier devices and
    // actions would be stored again.
    kzlogic::Writer w;
    void add(const Device &d) { w.device(d); }
    void act(const Action &a) { w.action(a); }
    // The resets come after the start, so that a test begins with empty rings, night state 0 and
    // no sleep, whatever the start left there. What the start derives from the file is kept:
    // SleepActionNo and the night flag in the room's condition word are not touched, and the
    // night-light tests check both right after loading.
    void load() {
        store(w);
        start_room_logic();
        Udp_RoomState_Ring_Reset();
        DevFault_Ring_Reset();
        DevAction_NeightState_Set(NightModeClose);
        DevActionGlobal.SleepMode_State = 0;
        DevActionGlobal.SleepLight_State = 0;
    }
    // Gives the SRAM address of the device's record, or 0 when the room has no such device. Valid
    // only after load(), and to be looked up again when a test loads another room.
    static uint32_t rec(uint8_t type, uint8_t addr) { return Find_AllDevice_List_Information(type, addr); }
    // Connects the device's record to the recording test outputs. A failed ASSERT leaves this
    // helper but not the calling test, which goes on with the device unattached. The default kind
    // is a switch; dimmers need TEST_OUT_LEVEL.
    static void attach(uint8_t type, uint8_t addr, uint8_t kind = TEST_OUT_SWITCH, uint8_t ops = TEST_OUT_OP_ALL) {
        uint32_t r = rec(type, addr);
        ASSERT_NE(r, 0u) << int(type) << ":" << int(addr);
        Test_Out_Attach(r, kind, ops);
    }
    // A key event of the panel (key from 0) through its processing function.
    static void press(uint8_t key, uint8_t event = SWI_KEY_PRESS, uint8_t panel = PANEL) {
        // Keys count from 0 here but from 1 in key_action(), so press(0) is the event of an action
        // declared on key 1. Nothing is driven yet: the event waits in the panel's record until
        // the action task visits it.
        std::vector<uint8_t> f = sim::panel_key_frame(panel, {{key, event}}, 7);
        std::memcpy(hb_sram() + FRAME_AT, f.data(), f.size());
        ASSERT_EQ(TQM_Rs485_Touch_Swi_Check(rec(DEV_RS485_SWT, panel), FRAME_AT, uint16_t(f.size())), 0);
    }
    // One visit of the action task to the panel.
    static void visit(uint8_t panel = PANEL) {
        // The header is read afresh for each visit, because the cycle works from this copy and has
        // to see what the last press left in the record.
        const uint32_t r = rec(DEV_RS485_SWT, panel);
        Device_Public_Information_G h;
        Dev_Header_Read(r, &h);
        KZR_DevAction_Cycle(r, &h);
    }
    static void press_and_visit(uint8_t key, uint8_t panel = PANEL) {
        press(key, SWI_KEY_PRESS, panel);
        visit(panel);
    }
    // The argument is the slot in the action table, from 0 in the order of the act() calls, and
    // not the action's number: in the night-light room, action 7 is record(0) and action 1 is
    // record(1). The result is a copy, so a routine that computes into it leaves the stored record
    // as it was.
    static DEV_ACTION_INFO record(uint16_t n) {
        DEV_ACTION_INFO a;
        std::memset(&a, 0, sizeof a);
        EXPECT_EQ(DevAction_Record_Read(DevAction_Slot_Addr(n), &a), 1);
        return a;
    }
    // Address of the delay node of output k, counted from 0 in the order of the action's outputs;
    // 0 means the output has no node. The tests read the node by offset: the repeat kind at 7, the
    // 16-bit control word at 10, the armed flag at 12 and the 32-bit due tick at 13.
    static uint32_t node_of(uint16_t n, uint8_t k) {
        const DEV_ACTION_INFO a = record(n);
        return KZ_GET(a.DevActionOutput[k], DevDlyAddr);
    }
    // Control words sent to one loop by single calls ('C'), in the order recorded. Group calls
    // ('G') are not in the result, so an empty list does not prove that a relay was left alone.
    // Loops count from 0, while out() takes them from 1. In a word the low byte is the way and the
    // high byte the value: way 1 with value 60 is 0x3C01.
    static std::vector<uint16_t> ctrls(uint32_t r, uint16_t loop) {
        std::vector<uint16_t> out;
        for (const Test_Out_Call &c : Test_Out_Calls_Of(r, 'C'))
            if (c.loop == loop) out.push_back(c.ctrl);
        return out;
    }
};

// ---------------------------------------------------------------- conditions

TEST_F(Engine, ConditionTestComparesSixteenFieldsAndPassesOverTheOthers) {
    // The last column tells whether the judge compares the field. Sixteen 3-bit fields are
    // compared; the two flags, the warning, the backlight and the night state are passed over, so
    // a difference there must still give 1.
    struct Field {
        unsigned pos, width;
        bool tested;
    } fields[] = {
        {U64COND_RoomState_POS, 3, true},     {U64COND_EleState_POS, 3, true},    {U64COND_DndState_POS, 3, true},
        {U64COND_CleanState_POS, 3, true},    {U64COND_CallState_POS, 3, true},   {U64COND_WashState_POS, 3, true},
        {U64COND_CheckOutState_POS, 3, true}, {U64COND_WaitState_POS, 3, true},   {U64COND_SosState_POS, 3, true},
        {U64COND_RentState_POS, 3, true},     {U64COND_LockState_POS, 3, true},   {U64COND_LuggageState_POS, 3, true},
        {U64COND_StrongState_POS, 3, true},   {U64COND_DoorState_POS, 3, true},   {U64COND_SeasonState_POS, 3, true},
        {U64COND_TimeState_POS, 3, true},     {U64COND_EleCtrlFlag_POS, 1, false}, {U64COND_WarningState_POS, 3, false},
        {U64COND_BacklightState_POS, 3, false}, {U64COND_NeightFlag_POS, 1, false}, {U64COND_NeightState_POS, 2, false},
    };
    // The rest of the record is zeroed and the condition word is built from 0 in each round, so
    // that a result of 0 can come only from the field under test.
    DEV_ACTION_INFO a;
    std::memset(&a, 0, sizeof a);
    for (const Field &f : fields) {
        SCOPED_TRACE(testing::Message() << "field at bit " << f.pos);
        // A value that fits the field's width and is not 0, since 0 in a condition means that the
        // field does not matter.
        const uint8_t v = f.width == 1 ? 1 : 2;
        Dev_Action_U64Cond cond = U64Cond_Set(0, f.pos, f.width, v);
        KZ_SET(a.DevActionCond, DevActionU64Cond, cond);
        DevActionGlobal.DevActionU64Cond = U64Cond_Set(0, f.pos, f.width, v);
        EXPECT_EQ(KZR_DevAction_Cond_Judge(&a), 1) << "equal";
        DevActionGlobal.DevActionU64Cond = 0;
        EXPECT_EQ(KZR_DevAction_Cond_Judge(&a), f.tested ? 0 : 1) << "room differs";
        // The opposite of the step before: the room has all bits set except this field, and the
        // condition is 0. A judge that compared a 0 condition instead of passing over it would
        // fail here on the other fields.
        DevActionGlobal.DevActionU64Cond = U64Cond_Set(~0ull, f.pos, f.width, 0);
        KZ_SET(a.DevActionCond, DevActionU64Cond, uint64_t(0));
        EXPECT_EQ(KZR_DevAction_Cond_Judge(&a), 1) << "a condition of 0 matches anything";
    }
    // With just the lowest bit set no compared field asks for anything, and still the judge
    // answers 0. The test of the locked action builds on this.
    KZ_SET(a.DevActionCond, DevActionU64Cond, uint64_t(1)); // DevActionOutFlag
    DevActionGlobal.DevActionU64Cond = 0;
    EXPECT_EQ(KZR_DevAction_Cond_Judge(&a), 0);
}

TEST_F(Engine, ConditionFailureNamesTheFirstFieldInOrder) {
    DEV_ACTION_INFO a;
    std::memset(&a, 0, sizeof a);
    // Both fields fail against a room word of 0, so the judge has two reasons to refuse. The debug
    // text shows which one it meets first, and that it stops there.
    Dev_Action_U64Cond cond = U64Cond_Set(0, U64COND_TimeState_POS, 3, 3);
    cond = U64Cond_Set(cond, U64COND_DndState_POS, 3, 1);
    KZ_SET(a.DevActionCond, DevActionU64Cond, cond);
    DevActionGlobal.DevActionU64Cond = 0;
    // The returned text is dropped, so that output from before this point cannot be taken for the
    // judge's.
    pc_link_text();
    Dbg_Switch = 1u << DBG_BIT_CONDITION_STATUS;
    EXPECT_EQ(KZR_DevAction_Cond_Judge(&a), 0);
    Dbg_Switch = 0;
    // Time has to pass on the board for the text to leave through the UART before it is read.
    hb_spend(20 * MS);
    const std::string text = pc_link_text();
    EXPECT_NE(text.find("\xce\xf0\xc8\xc5\xce\xb4\xc5\xd0\xb6\xcf\xcd\xa8\xb9\xfd"), std::string::npos) << "do not disturb";
    EXPECT_EQ(text.find("\xca\xb1\xbc\xe4"), std::string::npos) << "time of day is not reached";
}

// ---------------------------------------------------------------- modes and grouping

TEST_F(Engine, ToggleSceneGroupsEachRelayDeviceIntoOneCallAndFollowsTheReadBack) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    add(decl(Dev_Host_HVout, 2, Bus_port, 1));
    // Device 2 stands between the two outputs of device 1, so grouping cannot rely on neighbouring
    // outputs: it has to gather loops 1 and 3 of device 1 over the whole list.
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO,
                   {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(1, 2, 2, DEV_CTRLWAY_OPEN), out(1, 1, 3, DEV_CTRLWAY_OPEN)}));
    load();
    attach(1, 1);
    attach(1, 2);
    const uint32_t r1 = rec(1, 1), r2 = rec(1, 2), panel = rec(DEV_RS485_SWT, PANEL);

    press_and_visit(0);
    auto g1 = Test_Out_Calls_Of(r1, 'G'), g2 = Test_Out_Calls_Of(r2, 'G');
    ASSERT_EQ(g1.size(), 1u);
    ASSERT_EQ(g2.size(), 1u);
    // Bit n of the mask stands for loop n + 1. Loops 1 and 3 give bits 0 and 2, which is 0b101,
    // and states[] uses the same index. Loop 2 is not in the action, so its entry stays 0 and its
    // bit is clear.
    EXPECT_EQ(g1[0].mask, 0b101u);
    EXPECT_EQ(g1[0].states[0], DEV_CTRLWAY_OPEN);
    EXPECT_EQ(g1[0].states[2], DEV_CTRLWAY_OPEN);
    EXPECT_EQ(g1[0].states[1], 0);
    EXPECT_EQ(g1[0].in_rec, panel) << "opened with the action's input";
    EXPECT_EQ(g2[0].mask, 0b10u);
    EXPECT_EQ(record(0).DevActionState.SceneState, DEV_STATE_OPEN) << "read back after the run and saved";

    // Clears the recorded calls but not the loop states. The relays still read open, and this is
    // what makes the second press close them.
    Test_Out_Calls_Clear();
    press_and_visit(0);
    g1 = Test_Out_Calls_Of(r1, 'G');
    ASSERT_EQ(g1.size(), 1u);
    EXPECT_EQ(g1[0].states[0], DEV_CTRLWAY_CLOSE);
    EXPECT_EQ(g1[0].in_rec, 0u) << "closed without the input";
    EXPECT_EQ(Test_Out_Loop(r2, 1), DEV_CTRLWAY_CLOSE);
    EXPECT_EQ(record(0).DevActionState.SceneState, DEV_STATE_CLOSE);

    press_and_visit(0); // open again
    // The scene counts as open only when its examined outputs all read open. With one of three
    // loops off it reads closed, so the next press opens the whole scene again instead of closing
    // the two loops still on.
    Test_Out_Set_Loop(r2, 1, DEV_CTRLWAY_CLOSE); // one loop switched off by hand
    Test_Out_Calls_Clear();
    press_and_visit(0);
    EXPECT_EQ(Test_Out_Calls_Of(r1, 'G')[0].states[0], DEV_CTRLWAY_OPEN) << "reads closed, so the key opens it";
    // The first read decides between opening and closing, the second gives the state that is
    // saved. Device 1 has two loops in the scene and is still read once for each pass.
    EXPECT_EQ(Test_Out_Calls_Of(r1, 'R').size(), 2u) << "read before and after the run";
    EXPECT_EQ(Test_Out_Calls_Of(r2, 'R').size(), 2u);
}

TEST_F(Engine, EachExecutionModeRunsItsOutputsAndSleepBookkeeping) {
    // Loop states are 1 for opened, 2 for closed and 0 for never driven. Mode LIGHT_SCENE_TWO is
    // the one that goes from 1 to 2; the other modes that drive the output just open it again on
    // the second press.
    struct Case {
        uint8_t mode;
        uint16_t after_first, after_second; // the low-voltage output's loop
        uint8_t sleep_mode;                 // SleepMode_State after the presses
    } cases[] = {
        {LIGHT_SCENE_ONE, 1, 1, 0},   {LIGHT_SCENE_TWO, 1, 2, 0},         {LIGHT_SCENE_HELPSLEEP, 1, 1, 1},
        {LIGHT_SCENE_MULTI, 1, 1, 0}, {LIGHT_SCENE_SLEEP_UNRELATED, 1, 1, 0}, {LIGHT_SCENE_SLEEP, 1, 1, 1},
        {LIGHT_SCENE_MAINSWITCH, 1, 1, 0}, // a low-voltage output never reads open for the main switch
        {LIGHT_SCENE_Rotary, 0, 0, 0},      // knob scenes drive dimmers and lights only
        {3, 0, 0, 0},                        // no such mode
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
        // Every mode gets its own board, writer and outputs. Without this a loop opened by the
        // previous case would still read 1 and hide a mode that drives nothing.
        fresh();
        w = kzlogic::Writer();
        Test_Out_Reset();
        add(panel_decl(PANEL));
        add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
        act(key_action(1, PANEL, 1, c.mode, {out(Dev_Host_LVoutput, 3, 1, DEV_CTRLWAY_OPEN)}));
        load();
        attach(Dev_Host_LVoutput, 3);
        // The action drives only a low-voltage output, so the start leaves the night flag at 0
        // even for the sleep mode. The presses therefore take the plain path, and the night-light
        // machine plays no part in the expected values.
        EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightFlag_POS, 1), 0);
        const uint32_t lv = rec(Dev_Host_LVoutput, 3);
        press_and_visit(0);
        EXPECT_EQ(Test_Out_Loop(lv, 0), c.after_first);
        press_and_visit(0);
        EXPECT_EQ(Test_Out_Loop(lv, 0), c.after_second);
        // load() set this to 0 for the case, so a 1 comes from these presses. Of the modes listed,
        // only LIGHT_SCENE_HELPSLEEP and LIGHT_SCENE_SLEEP set it.
        EXPECT_EQ(DevActionGlobal.SleepMode_State, c.sleep_mode);
    }
}

// ---------------------------------------------------------------- the night light

class NightLight : public Engine {
protected:
    // Key 1: the sleep action (number 7), its night light a relay loop; key 2: a
    // night-related action of mode 1 on a low-voltage output.
    void SetUp() override {
        Engine::SetUp();
        add(panel_decl(PANEL));
        add(decl(Dev_Host_HVout, 1, Bus_port, 1));
        add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
        act(key_action(7, PANEL, 1, LIGHT_SCENE_SLEEP, {out(1, 1, 1, DEV_CTRLWAY_OPEN)}));
        Action lit = key_action(1, PANEL, 2, LIGHT_SCENE_ONE, {out(Dev_Host_LVoutput, 3, 2, DEV_CTRLWAY_OPEN)});
        // Ties the action to the night light. Since the judge does not compare this bit, the
        // action still runs in any room state, and what it drives depends on the machine's state.
        lit.conditions = NEIGHT_FLAG;
        act(lit);
        load();
        attach(1, 1);
        attach(Dev_Host_LVoutput, 3);
        // Records exist only once the file is loaded, so the addresses are taken last.
        relay = rec(1, 1);
        lv = rec(Dev_Host_LVoutput, 3);
    }
    uint32_t relay = 0, lv = 0;
};

TEST_F(NightLight, SleepStartsTheMachineAndNightRelatedKeysOpenThenCloseTheNightLight) {
    // The start found both values in the file. From here the test goes once round the machine: 0
    // to 1 by the sleep key, 1 to 2 and 2 back to 0 by the night-related key.
    EXPECT_EQ(DevActionGlobal.SleepActionNo, 7);
    EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightFlag_POS, 1), 1) << "the sleep action lights a relay";
    press_and_visit(1); // state 0: the scene opens
    EXPECT_EQ(Test_Out_Loop(lv, 1), 1);
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeClose);

    press_and_visit(0); // the sleep action: sleep entered, its lights closed
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeStart);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(DevActionGlobal.SleepLight_State, 0);
    // The relay was not driven before, so it read 0. A close state proves that the sleep action
    // sent a close to its light, not merely that it left the light off.
    EXPECT_EQ(Test_Out_Loop(relay, 0), DEV_CTRLWAY_CLOSE);
    EXPECT_EQ(DevActionGlobal.Last_NeightState, NightModeStart);

    // The scene opened this loop in the first press. Setting it to closed makes a drive by the
    // next press visible; otherwise an open loop would look the same whether it was driven or not.
    Test_Out_Set_Loop(lv, 1, DEV_CTRLWAY_CLOSE);
    press_and_visit(1); // state 1: the night light opens instead of the scene
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeOpen);
    EXPECT_EQ(Test_Out_Loop(relay, 0), DEV_CTRLWAY_OPEN);
    EXPECT_EQ(Test_Out_Loop(lv, 1), DEV_CTRLWAY_CLOSE) << "the action's own outputs are not driven";
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0) << "from a key panel";

    press_and_visit(1); // state 2: the night light closes, then the scene opens
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeClose);
    EXPECT_EQ(Test_Out_Loop(relay, 0), DEV_CTRLWAY_CLOSE);
    EXPECT_EQ(Test_Out_Loop(lv, 1), DEV_CTRLWAY_OPEN);
}

TEST_F(NightLight, SleepActionAgainOpensItsLightsAndARestoredStateThreeWaitsForSleep) {
    press_and_visit(0);
    ASSERT_EQ(DevAction_NeightState_Get(), NightModeStart);
    // State 1 gives the sleep key a second meaning: it opens the action's lights and moves to
    // state 2, as a night-related key would, instead of entering sleep again.
    press_and_visit(0); // the sleep action in state 1: its light outputs open
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeOpen);
    EXPECT_EQ(Test_Out_Loop(relay, 0), DEV_CTRLWAY_OPEN);

    DevAction_NeightState_Set(NightModeNone); // as a snapshot may restore it
    Test_Out_Calls_Clear();
    // In state 3 the night-related key drives neither its own output nor the night light, and the
    // state stays. The sleep key is the way out: it goes to state 1 as from state 0.
    press_and_visit(1);
    EXPECT_TRUE(Test_Out_Calls_Of(lv, 'C').empty()) << "nothing in state 3";
    EXPECT_TRUE(Test_Out_Calls_Of(relay, 'G').empty());
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeNone);
    press_and_visit(0);
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeStart);
}

TEST_F(NightLight, SceneRequestsRunByNumberWithTheSleepBookkeepingAndLeaveNoRequestBehind) {
    // With type and address both 0 the request names a scene: the third byte is its number, here
    // 7, and the fifth the command. DevActionCtrl writes into the buffer, here turning open into
    // close, so it must be writable and is not to be used again as the original request.
    uint8_t sleep[6] = {0, 0, 7, 0, SCENE_CMD_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(sleep, 6), 2);
    EXPECT_EQ(sleep[4], SCENE_CMD_CLOSE) << "a request for the sleep scene closes it";
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeStart);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    uint8_t lit[6] = {0, 0, 1, 0, SCENE_CMD_OPEN, 0};
    // The number is looked up in the table, so 1 finds the action in slot 1. It runs its own
    // outputs although the machine is in state 1, where a key press would have opened the night
    // light instead.
    EXPECT_EQ(DevActionCtrl(lit, 6), 2);
    EXPECT_EQ(Test_Out_Loop(lv, 1), DEV_CTRLWAY_OPEN);
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeClose) << "a non-sleep action by number leaves sleep";
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);

    // A number that no action has: answered 2, and no request stays open.
    uint8_t none[6] = {0, 0, 99, 0, SCENE_CMD_OPEN, 0};
    // The answer 2 tells that this was a scene request, not that a scene was found or run.
    // ServerCtrl has to be back at 0, or the next key press would be treated as coming from the
    // server.
    EXPECT_EQ(DevActionCtrl(none, 6), 2);
    EXPECT_EQ(DevActionGlobal.ServerCtrl, 0);
    // So the next internal opening of the night light is no server request.
    DevAction_NeightState_Set(NightModeStart);
    // Presses the night-related key in state 1, the step in which a request left open would
    // matter.
    press_and_visit(1);
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeOpen);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
}

// ---------------------------------------------------------------- DevActionCtrl and the walk

TEST_F(Engine, DeviceActionsDriveOutputsButNotMusicAndScenesAnswerTwo) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    add(decl(DEV_RS485_MUSIC, 1, Bus_port, 1));
    act(key_action(5, PANEL, 1, LIGHT_SCENE_ONE, {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(1, 1, 2, DEV_CTRLWAY_OPEN, 0, 5, kzlogic::DELAY_S)}));
    load();
    attach(1, 1);
    attach(DEV_RS485_MUSIC, 1);
    const uint32_t relay = rec(1, 1), music = rec(DEV_RS485_MUSIC, 1);
    // A device request gives type, address and loop. Its loop counts from 0, unlike a loop in the
    // logic file: the 3 sent here arrives at the output as loop 3, where out() would need 4 to
    // reach the same one.
    uint8_t on[6] = {Dev_Host_HVout, 1, 3, 0, DEV_CTRLWAY_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(on, 6), 1);
    EXPECT_EQ(ctrls(relay, 3), std::vector<uint16_t>{DEV_CTRLWAY_OPEN});
    uint8_t play[6] = {DEV_RS485_MUSIC, 1, 0, 0, 0x11, 0};
    // Answers 1 like the relay request although nothing is sent, so the result tells the kind of
    // request and not its success.
    EXPECT_EQ(DevActionCtrl(play, 6), 1);
    EXPECT_TRUE(Test_Out_Calls_Of(music, 'C').empty()) << "music through DevActionCtrl drives nothing";

    uint8_t open[6] = {0, 0, 5, 0, SCENE_CMD_OPEN, 0};
    EXPECT_EQ(DevActionCtrl(open, 6), 2);
    // One group call for the first output alone. The second has a delay of 5 s, so opening arms
    // its node and sends nothing to the relay yet.
    EXPECT_EQ(Test_Out_Calls_Of(relay, 'G').size(), 1u);
    const uint32_t node = node_of(0, 1);
    ASSERT_NE(node, 0u);
    EXPECT_EQ(hb_sram()[node + 12], 1) << "the delayed output armed";
    uint8_t clear[6] = {0, 0, 5, 0, SCENE_CMD_DLY_CLEAR, 0};
    EXPECT_EQ(DevActionCtrl(clear, 6), 2);
    EXPECT_EQ(hb_sram()[node + 12], 0) << "scene command 0 cancels it";
    // A control state other than 0, 1 or 2 drives nothing.
    Test_Out_Calls_Clear();
    // Only the last byte differs from the request that opened the scene above. It is enough to
    // keep the scene from being driven, and the answer is still 2.
    uint8_t odd[6] = {0, 0, 5, 0, SCENE_CMD_OPEN, 1};
    EXPECT_EQ(DevActionCtrl(odd, 6), 2);
    EXPECT_TRUE(Test_Out_Calls().empty());
}

TEST_F(Engine, FailedConditionsWithThePowerOnFlagSwitchRoomPowerOnInstead) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_Service, 0, Normal_Port, 1));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    Action a = key_action(1, PANEL, 1, LIGHT_SCENE_ONE, {out(Dev_Host_LVoutput, 3, 1, DEV_CTRLWAY_OPEN)});
    // Two parts with different roles: the power state is a condition the room has to meet, while
    // the control flag is not compared and only chooses what happens when the conditions fail.
    a.conditions = U64Cond_Set(0, U64COND_EleState_POS, 3, EleState_On) | (1ull << U64COND_EleCtrlFlag_POS);
    act(a);
    load();
    attach(Dev_Host_Service, 0);
    attach(Dev_Host_LVoutput, 3);
    // The action wants power on and the room now has it off, so the judge answers 0. With the flag
    // set, the press then opens loop 0 of the service device in place of the action's own output.
    DevAction_EleState_Set(EleState_Off);
    press_and_visit(0);
    EXPECT_EQ(ctrls(rec(Dev_Host_Service, 0), 0), std::vector<uint16_t>{DEV_CTRLWAY_OPEN});
    EXPECT_TRUE(Test_Out_Calls_Of(rec(Dev_Host_LVoutput, 3), 'C').empty()) << "its outputs are not driven";
}

TEST_F(Engine, LockedActionNeverFiresAndLeavesTheEventToTheNextAction) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    Action locked = key_action(1, PANEL, 1, LIGHT_SCENE_ONE, {out(Dev_Host_LVoutput, 3, 1, DEV_CTRLWAY_OPEN)});
    locked.conditions = 1; // DevActionOutFlag
    act(locked);
    act(key_action(2, PANEL, 1, LIGHT_SCENE_ONE, {out(Dev_Host_LVoutput, 3, 2, DEV_CTRLWAY_OPEN)}));
    load();
    attach(Dev_Host_LVoutput, 3);
    const uint32_t lv = rec(Dev_Host_LVoutput, 3);
    // The locked action's loop is opened by hand. Its saved state can then become open only by
    // being read back, which shows that the visit keeps the scene state of an action it does not
    // fire.
    Test_Out_Set_Loop(lv, 0, DEV_CTRLWAY_OPEN);
    press_and_visit(0);
    // An action that fails its conditions does not use up the event. The walk carries it on to the
    // second action on the same key, which takes it.
    EXPECT_TRUE(ctrls(lv, 0).empty());
    EXPECT_EQ(ctrls(lv, 1), std::vector<uint16_t>{DEV_CTRLWAY_OPEN}) << "the next action took the event";
    EXPECT_EQ(record(0).DevActionState.SceneState, DEV_STATE_OPEN) << "its scene state is still kept";
}

TEST_F(Engine, MultiPressKeyRunsItsNumberedActionsInTurnWhateverTheirConditions) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    for (uint16_t n = 1; n <= 3; n++) {
        // The member's number n also picks its loop, so the loop that is driven tells which member
        // ran. All three share key 2 and stand in the table in press order.
        Action a = key_action(uint16_t(20 + n), PANEL, 2, LIGHT_SCENE_MULTI, {out(Dev_Host_LVoutput, 3, n, CFG_Dev_CtrlWay_Is_TOGGLE)});
        // The members after the first are never tested for their conditions.
        if (n == 2) a.conditions = U64Cond_Set(0, U64COND_RoomState_POS, 3, 3);
        act(a);
    }
    load();
    attach(Dev_Host_LVoutput, 3);
    const uint32_t lv = rec(Dev_Host_LVoutput, 3);
    std::vector<uint16_t> fired;
    // Four presses for three members: loops 0, 1 and 2 are driven in turn, and the fourth press
    // starts again at the first. The second member runs although its room condition is not met.
    for (int press = 0; press < 4; press++) {
        Test_Out_Calls_Clear();
        press_and_visit(1);
        auto c = Test_Out_Calls_Of(lv, 'C');
        ASSERT_EQ(c.size(), 1u) << press;
        fired.push_back(c[0].loop);
    }
    EXPECT_EQ(fired, (std::vector<uint16_t>{0, 1, 2, 0}));
}

TEST_F(Engine, PressNumberSearchTakesTheFirstActionOfThatNumberOnTheKeyWhateverItsEvent) {
    // A press group (1, 2) and a release group (1, 2) on the same key, interleaved: the
    // search for press number 2 looks at the device, the key and the number only.
    add(panel_decl(PANEL));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    auto multi = [](uint16_t no, uint16_t event, uint16_t loop) {
        Action a = key_action(no, PANEL, 1, LIGHT_SCENE_MULTI, {out(Dev_Host_LVoutput, 3, loop, CFG_Dev_CtrlWay_Is_TOGGLE)});
        a.in_event = event;
        return a;
    };
    // The order in the table decides the outcome. The slots hold press 1, release 1, release 2,
    // press 2, on loops 1, 3, 4 and 2. The search for number 2 meets slot 2 before slot 3, so the
    // second press drives loop 4, which is index 3, and never reaches action 22.
    act(multi(21, SWI_KEY_PRESS, 1));
    act(multi(31, SWI_KEY_RELEASE, 3));
    act(multi(32, SWI_KEY_RELEASE, 4));
    act(multi(22, SWI_KEY_PRESS, 2));
    load();
    attach(Dev_Host_LVoutput, 3);
    const uint32_t lv = rec(Dev_Host_LVoutput, 3);
    press_and_visit(0);
    EXPECT_EQ(ctrls(lv, 0).size(), 1u) << "press 1: the first of the press group";
    Test_Out_Calls_Clear();
    press_and_visit(0);
    EXPECT_EQ(ctrls(lv, 3).size(), 1u) << "press 2: the release group's second comes first in the table";
    EXPECT_TRUE(ctrls(lv, 1).empty());
}

TEST_F(Engine, ClosingOnlyTheLightsArmsDelayedOutputsAndOpeningThemArmsOnlyLightTypes) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    add(decl(Dev_Host_Service, 0, Normal_Port, 1));
    act(key_action(1, PANEL, 1, LIGHT_SCENE_ONE,
                   {out(1, 1, 1, DEV_CTRLWAY_OPEN, 0, 3, kzlogic::DELAY_S), out(4, 0, 2, DEV_CTRLWAY_OPEN, 0, 3, kzlogic::DELAY_S)}));
    load();
    // No test output is attached here: both outputs are delayed, so all that the routines do shows
    // in the two nodes.
    const uint32_t relay_node = node_of(0, 0), svc_node = node_of(0, 1);
    ASSERT_NE(relay_node, 0u);
    ASSERT_NE(svc_node, 0u);
    const DEV_ACTION_INFO a = record(0);
    // Called directly with a copy of the record. The copy carries the node addresses, so arming
    // and cancelling reach the real nodes in SRAM.
    DevAction_ExpandLightOpen(&a);
    EXPECT_EQ(hb_sram()[relay_node + 12], 1) << "a relay is a light";
    EXPECT_EQ(hb_sram()[svc_node + 12], 0) << "a service is not";
    // Clears the relay's node as well as testing the cancel. If it stayed armed from the step
    // before, the check after the next call would pass even if that call did nothing.
    DevAction_ExpandClose(&a, NOR_MODE_CTRL);
    EXPECT_EQ(hb_sram()[relay_node + 12], 0) << "closing the scene cancels it";
    DevAction_ExpandLightClose(&a);
    EXPECT_EQ(hb_sram()[relay_node + 12], 1) << "closing its lights arms it with its configured state";
    // The node holds the open from the file, not a close: closing the lights does not turn a
    // delayed output's state round. The service is armed too, so this routine does not sort
    // delayed outputs by type as the opening one does.
    EXPECT_EQ(sram_u16(relay_node + 10), DEV_CTRLWAY_OPEN);
    EXPECT_EQ(hb_sram()[svc_node + 12], 1);
}

TEST_F(Engine, ActionTaskExaminesOneInputDeviceAFiftyMillisecondVisit) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO, {out(Dev_Host_LVoutput, 3, 1, DEV_CTRLWAY_OPEN)}));
    load();
    attach(Dev_Host_LVoutput, 3);
    const uint32_t lv = rec(Dev_Host_LVoutput, 3);
    ASSERT_GE(DevActionGlobal.DevNum, 2); // the panel, the output, the records the loader adds
    // With the counter stopped the tick moves only where the test sets it, so the 49 ms and 50 ms
    // steps are exact however long the calls take.
    R32_SYSTICK_CTRL = 0; // the test moves the millisecond tick itself
    SysTick_1ms = 20000;
    // Run before the key is pressed: it sets the time stamp that the 50 ms are measured from, here
    // 20000, and leaves the task's index at the panel for the next visit.
    KZR_DevAction_Task(); // the first visit
    press(0);
    EXPECT_EQ(DevActionGlobal.Devi, Dev_Coord_Of(rec(DEV_RS485_SWT, PANEL)));
    // At 20049 the task returns without a visit and the key event stays waiting. One millisecond
    // later the full 50 ms have passed, the panel is visited and the action runs.
    SysTick_1ms += 49;
    KZR_DevAction_Task();
    EXPECT_TRUE(Test_Out_Calls_Of(lv, 'C').empty()) << "within 50 ms of the last visit";
    SysTick_1ms += 1;
    KZR_DevAction_Task();
    EXPECT_EQ(ctrls(lv, 0), std::vector<uint16_t>{DEV_CTRLWAY_OPEN});
    // With no device the visits only renew their stamp.
    DevActionGlobal.DevNum = 0;
    Test_Out_Calls_Clear();
    press(0);
    // Enough time has passed for a visit and a key event is waiting, so the device count of 0 is
    // what keeps the outputs still.
    SysTick_1ms += 50;
    KZR_DevAction_Task();
    EXPECT_TRUE(Test_Out_Calls().empty());
}

// ---------------------------------------------------------------- close rules, indicators, delays

TEST_F(Engine, ClosingDrivesServicesCurtainsAndMusicByTheirRulesForEachCloseMode) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_Service, 0, Normal_Port, 1));
    add(decl(Dev_NodeCurtain, 5, Normal_Port, 0));
    add(decl(DEV_RS485_MUSIC, 1, Bus_port, 1));
    add(decl(DEV_RS485_MUSIC, 6, Polling_Port, 6));
    // Takes a whole control word, so that the file's outputs can be compared directly with the
    // words in the table below. The low byte becomes the way, the high byte the value.
    auto o = [](uint8_t type, uint8_t addr, uint16_t loop, uint16_t ctrl) {
        return out(type, addr, loop, uint8_t(ctrl), uint8_t(ctrl >> 8));
    };
    act(key_action(1, PANEL, 1, LIGHT_SCENE_ONE,
                   {o(4, 0, 1, 0x0001), o(4, 0, 2, 0x0005), o(5, 5, 1, 0x0001), o(5, 5, 2, 21), o(5, 5, 3, 6),
                    o(21, 1, 1, 0x0010), o(21, 1, 2, 0x0004), o(21, 1, 3, 0x0023), o(21, 6, 1, 0x0010),
                    o(21, 6, 2, 0x0033)}));
    load();
    for (auto [t, a] : {std::pair<uint8_t, uint8_t>{4, 0}, {5, 5}, {21, 1}, {21, 6}}) attach(t, a);
    const uint32_t svc = rec(4, 0), cur = rec(5, 5), mus = rec(21, 1), mus6 = rec(21, 6);
    const DEV_ACTION_INFO a = record(0);
    // Words expected on one loop when the same scene is closed in normal and in sleep mode. An
    // empty list means the loop must not be driven. The first curtain loop, for example, opened
    // with 1, gets 6 on a normal close and its own 1 again on a sleep close.
    struct Expect {
        uint32_t r;
        uint16_t loop;
        std::vector<uint16_t> normal, sleep;
    } expect[] = {
        {svc, 0, {0x0002}, {0x0001}}, {svc, 1, {}, {0x0005}},          // on/off switched off; others alone
        {cur, 0, {0x0006}, {0x0001}}, {cur, 1, {23}, {21}}, {cur, 2, {}, {6}}, // stop; 21 as 23; 6 alone
        {mus, 0, {0x0020}, {0x0010}}, {mus, 1, {0x0004}, {0x0004}}, {mus, 2, {}, {0x0023}},
        {mus6, 0, {0x0020}, {0x0020}}, {mus6, 1, {0x0033}, {0x0033}}, // protocol 6 keeps its own rule
    };
    // Closing works from the record and not from the outputs' present state, so both modes can be
    // run one after the other without opening the scene between them.
    for (uint8_t mode : {NOR_MODE_CTRL, SLEEP_MODE_CTRL}) {
        Test_Out_Calls_Clear();
        DevAction_ExpandClose(&a, mode);
        for (const Expect &e : expect) {
            EXPECT_EQ(ctrls(e.r, e.loop), mode == NOR_MODE_CTRL ? e.normal : e.sleep)
                << "close mode " << int(mode) << ", record " << e.r << " loop " << e.loop;
        }
    }
    // Protocol 6 with the action's input, the other music without.
    auto c6 = Test_Out_Calls_Of(mus6, 'C');
    // These are the calls of the sleep round, the last one, since each round clears the list
    // first. The word changed to 0x0020 carries no input record, while the one sent unchanged,
    // 0x0033, carries the panel.
    ASSERT_EQ(c6.size(), 2u);
    EXPECT_EQ(c6[0].in_rec, 0u);
    EXPECT_EQ(c6[1].in_rec, rec(DEV_RS485_SWT, PANEL));
    // Opening: music of class 4 waits for the close, the others play.
    Test_Out_Calls_Clear();
    // The word 0x0004 went out in both closing rounds and is missing here: it is sent on closing
    // in place of opening. The other two words go out just as configured.
    DevAction_ExpandCtrl(&a);
    EXPECT_EQ(ctrls(mus, 0), std::vector<uint16_t>{0x0010});
    EXPECT_TRUE(ctrls(mus, 1).empty());
    EXPECT_EQ(ctrls(mus, 2), std::vector<uint16_t>{0x0023});
}

TEST_F(Engine, IndicatorsFollowTheSceneStateAndBlinkWhileItIsOpen) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO,
                   {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(DEV_RS485_SWT, PANEL, 3, DEV_CTRLWAY_RELATESCENE, 40),
                    out(Dev_Host_LVoutput, 3, 1, CFG_Dev_CtrlWay_Is_RelateBlink, 0, 1, kzlogic::DELAY_S)}));
    load();
    attach(1, 1);
    attach(Dev_Host_LVoutput, 3);
    const uint32_t panel = rec(DEV_RS485_SWT, PANEL), lv = rec(Dev_Host_LVoutput, 3);
    // Blinking needs a delay node to time it, so the third output has a delay of 1 s. The second
    // output is the panel's own indicator, loop 3, which reads as index 2.
    const uint32_t node = node_of(0, 2);
    ASSERT_NE(node, 0u);
    press_and_visit(0);
    EXPECT_EQ(Dev_Swi_Loop_State(panel, 2), 1) << "indicator on with the open scene";
    // The file gives this output the value 0, but it is driven with 100: 0x64 in the high byte and
    // way 1 make 0x6401. The word left in the node has the same value with the toggle way, 0x6404.
    EXPECT_EQ(ctrls(lv, 0), std::vector<uint16_t>{0x6401}) << "blinking starts with an open (value 100)";
    EXPECT_EQ(hb_sram()[node + 7], DLY_BLINK_REPEAT);
    EXPECT_EQ(sram_u16(node + 10), 0x6404) << "toggled at every expiry";
    press_and_visit(0);
    EXPECT_EQ(Dev_Swi_Loop_State(panel, 2), 2) << "off with the closed scene";
    // Closing cancelled the node first, so the blinking stops: the node keeps the
    // configured state, no longer the toggle.
    EXPECT_NE(hb_sram()[node + 7], DLY_BLINK_REPEAT);
    // The low byte is back to the configured way, 0x0E, with the value still 100. Had the toggle
    // stayed, later use of the node would go on switching the loop.
    EXPECT_EQ(sram_u16(node + 10), 0x640E);
}

TEST_F(Engine, DelayedOutputsAreArmedByOpeningCancelledByClosingAndFireOnTime) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO,
                   {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(1, 1, 2, DEV_CTRLWAY_OPEN, 0, 2, kzlogic::DELAY_S)}));
    load();
    attach(1, 1);
    const uint32_t relay = rec(1, 1);
    const uint32_t node = node_of(0, 1);
    ASSERT_NE(node, 0u);
    // Taken before the press, to give the lower bound of the due tick. The tick read after the
    // visit gives the upper one: the node must fall due between pressed + 2000 and the present
    // tick + 2000.
    const uint32_t pressed = SysTick_1ms;
    press_and_visit(0);
    EXPECT_EQ(Test_Out_Calls_Of(relay, 'G')[0].mask, 0b1u) << "the delayed loop is not in the group";
    EXPECT_EQ(hb_sram()[node + 12], 1);
    // Armed during the visit, which may cross a millisecond.
    EXPECT_GE(sram_dw(node + 13), pressed + 2000);
    EXPECT_LE(sram_dw(node + 13), SysTick_1ms + 2000);
    press_and_visit(0); // closing cancels it
    EXPECT_EQ(hb_sram()[node + 12], 0);
    // The scene was closed by the second press, so the third opens it and arms the node anew. The
    // old due tick is of no use after the cancel, so the time is taken again here.
    press_and_visit(0); // armed again, and it fires
    const uint32_t armed = SysTick_1ms;
    Test_Out_Calls_Clear();
    // Moves the tick by hand in steps of 10 ms and stops at the first drive. The range runs 100 ms
    // past the due time, so a node that never fires ends the loop and fails the check on the
    // control word.
    for (uint32_t t = armed; t <= armed + 2100; t += 10) {
        SysTick_1ms = t;
        KZR_DevDly_Task();
        if (!ctrls(relay, 1).empty()) break;
    }
    EXPECT_EQ(ctrls(relay, 1), std::vector<uint16_t>{DEV_CTRLWAY_OPEN});
    EXPECT_GE(SysTick_1ms, armed + 2000);
}

// ---------------------------------------------------------------- scene state

TEST_F(Engine, SceneStateRulesByMode) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    add(decl(Dev_Host_HVout, 2, Bus_port, 1));
    add(decl(DEV_RS485_MUSIC, 1, Bus_port, 1));
    // 1: two relay devices; 2: only delayed outputs; 3: music of class 1 and with CtrlDir 3;
    // 4: main switch; 5..7: modes never computed.
    act(key_action(1, PANEL, 1, LIGHT_SCENE_ONE, {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(1, 2, 1, DEV_CTRLWAY_OPEN)}));
    act(key_action(2, PANEL, 2, LIGHT_SCENE_ONE, {out(1, 1, 2, DEV_CTRLWAY_OPEN, 0, 5, kzlogic::DELAY_S)}));
    // Both words have the low digit 0 and differ in the high one, 1 against 3. The first loop is
    // compared with the read state, the second is passed over.
    act(key_action(3, PANEL, 3, LIGHT_SCENE_ONE, {out(21, 1, 1, 0x10), out(21, 1, 2, 0x30)}));
    act(key_action(4, PANEL, 4, LIGHT_SCENE_MAINSWITCH, {out(1, 1, 1, DEV_CTRLWAY_OPEN), out(1, 2, 1, DEV_CTRLWAY_OPEN)}));
    for (uint8_t m : {LIGHT_SCENE_MULTI, LIGHT_SCENE_Rotary, LIGHT_SCENE_SLEEP_UNRELATED})
        act(key_action(uint16_t(10 + m), PANEL, 5, m, {out(1, 1, 1, DEV_CTRLWAY_OPEN)}));
    load();
    attach(1, 1);
    attach(1, 2);
    attach(21, 1);
    const uint32_t r1 = rec(1, 1), r2 = rec(1, 2);

    // The state is computed into this copy and read from it. Neither relay has been driven yet, so
    // both loops read 0, which does not count as open.
    DEV_ACTION_INFO a = record(0);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_CLOSE);
    EXPECT_EQ(Test_Out_Calls_Of(r1, 'R').size(), 1u);
    EXPECT_EQ(Test_Out_Calls_Of(r2, 'R').size(), 1u) << "read although the first already differed";
    Test_Out_Set_Loop(r1, 0, 1);
    Test_Out_Set_Loop(r2, 0, 1);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_OPEN);

    // The action's one output is delayed and so is not examined. With nothing to differ the result
    // stays open, although the loop itself was never switched on, and no output is read.
    a = record(1);
    Test_Out_Calls_Clear();
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_OPEN) << "nothing examined";
    EXPECT_TRUE(Test_Out_Calls().empty());

    a = record(2);
    Test_Out_Set_Loop(rec(21, 1), 0, 2);
    // The second music loop stays at 0 through both steps. The scene can still become open once
    // the first loop reads 1, which shows that the second has no say.
    Test_Out_Set_Loop(rec(21, 1), 1, 0);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_CLOSE) << "class 0, direction 1, reads 2";
    Test_Out_Set_Loop(rec(21, 1), 0, 1);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_OPEN) << "the music output of direction 3 is never examined";

    a = record(3);
    // The same two relays as in the first action, judged the other way round: the ordinary scene
    // needs both loops on, the main switch is open while one of them is. Here loop 1 of device 1
    // is on and that of device 2 off.
    Test_Out_Set_Loop(r2, 0, 2);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_OPEN) << "main switch: some light on";
    Test_Out_Set_Loop(r1, 0, 2);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_CLOSE);

    // Slots 4 to 6 hold the three modes whose state is not computed, so the value is the 0 that
    // the stored record had.
    for (uint16_t n = 4; n < 7; n++) {
        a = record(n);
        DevAction_State_Get(&a);
        EXPECT_EQ(a.DevActionState.SceneState, 0) << "mode " << int(a.SceneExcute);
    }
}

TEST_F(NightLight, SleepSceneStateEndsSleepWhenPowerCameOnWithALightOn) {
    DEV_ACTION_INFO a = record(0);
    DevAction_NeightState_Set(NightModeClose);
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, 0) << "not computed without state 1 or the card flag";
    DevAction_NeightState_Set(NightModeStart);
    // The relay has not been opened, so reading it would give closed. The open result and the
    // empty call list show that the state comes from the machine alone.
    Test_Out_Calls_Clear();
    DevAction_State_Get(&a);
    EXPECT_EQ(a.DevActionState.SceneState, DEV_STATE_OPEN);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_TRUE(Test_Out_Calls().empty()) << "open without a read";

    // With this flag set the lights are read after all. While the relay is closed the flag is kept
    // for a later look; once it reads open, the flag is used up, sleep ends and the machine
    // returns to state 0.
    DevActionGlobal.CardInFlag = 1;
    Test_Out_Set_Loop(relay, 0, DEV_CTRLWAY_CLOSE);
    DevAction_State_Get(&a);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1) << "all lights off: the flag waits";
    Test_Out_Set_Loop(relay, 0, DEV_STATE_OPEN);
    DevAction_State_Get(&a);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 0);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
    EXPECT_EQ(DevAction_NeightState_Get(), NightModeClose);
}

// ---------------------------------------------------------------- mends and limits

TEST_F(Engine, SceneOverThirtyDimmerDevicesGivesEveryDeviceOneGroupCallAndOneRead) {
    add(panel_decl(PANEL));
    std::vector<kzlogic::Output> outs;
    // 10 on the BUS list, 20 on the POLL list and 10 on the ACTIVE list: 40 dimmer devices.
    for (uint8_t i = 0; i < 40; i++) {
        // Spreads the dimmers over three device lists, so that the grouping has to find outputs by
        // device whatever list its record is in. Forty outputs still fit in one action, which
        // holds fifty.
        const uint8_t port = i < 10 ? Bus_port : i < 30 ? Polling_Port : Active_Port;
        const uint8_t version = port == Bus_port ? 5 : port == Polling_Port ? 1 : 3;
        add(decl(DEV_RS485_PWM, uint8_t(100 + i), port, version));
        outs.push_back(out(DEV_RS485_PWM, uint8_t(100 + i), uint16_t(1 + i % 4), DEV_CTRLWAY_OPEN, 60));
    }
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO, outs));
    load();
    for (uint8_t i = 0; i < 40; i++) attach(DEV_RS485_PWM, uint8_t(100 + i), TEST_OUT_LEVEL);
    press_and_visit(0);
    for (uint8_t i = 0; i < 40; i++) {
        const uint32_t r = rec(DEV_RS485_PWM, uint8_t(100 + i));
        auto g = Test_Out_Calls_Of(r, 'G');
        ASSERT_EQ(g.size(), 1u) << int(i);
        // Each dimmer has one loop, 1 + i % 4. Device 106, for example, has i = 6 and loop 3, so
        // the mask is 4 and states[2] holds 0x3C01, value 60 with way 1.
        EXPECT_EQ(g[0].mask, 1u << (i % 4));
        EXPECT_EQ(g[0].states[i % 4], 0x3C01);
        EXPECT_EQ(Test_Out_Calls_Of(r, 'R').size(), 2u) << "one read before and one after the run";
    }
    // The saved state is open only if the read-back covered all forty devices and each of them
    // agreed.
    EXPECT_EQ(record(0).DevActionState.SceneState, DEV_STATE_OPEN);
}

TEST_F(Engine, KnobSceneTakesItsLevelFromASliderOnlyForLoopsTheSliderHas) {
    // A slider dimmer on the ACTIVE line as the input of knob scenes: its received level of
    // the input loop is the value; an input loop from the file beyond its 32 loops gives the
    // configured state.
    add(decl(DEV_RS485_PWM, 0x30, Active_Port, 3));
    add(decl(DEV_RS485_PWM, 0x31, Bus_port, 5));
    // Two knob scenes that differ only in the input loop, in slots 0 and 1. Loop 3 is one the
    // slider has; loop 40 is past its 32 and must not be used as an index into the received
    // levels.
    for (uint16_t loop : {3, 40}) {
        Action a;
        a.number = loop;
        a.in_type = DEV_RS485_PWM;
        a.in_addr = 0x30;
        a.in_loop = loop;
        a.in_event = 1;
        a.mode = LIGHT_SCENE_Rotary;
        a.outputs = {out(DEV_RS485_PWM, 0x31, 1, DEV_CTRLWAY_OPEN, 70)};
        act(a);
    }
    load();
    attach(DEV_RS485_PWM, 0x31, TEST_OUT_LEVEL);
    const uint32_t slider = rec(DEV_RS485_PWM, 0x30), dim = rec(DEV_RS485_PWM, 0x31);
    // The slider's received levels (DevRecBuf at private offset 196), as a protocol-3 device reports them.
    hb_sram()[slider + DEV_HEADER_LEN + 196 + 2] = 33;
    DEV_ACTION_INFO a = record(0);
    // Run directly on the stored records, without an input event, so the level can come only from
    // the byte written above: index 2, which is loop 3.
    DevAction_RotaryCtrl(&a);
    a = record(1);
    DevAction_RotaryCtrl(&a);
    auto g = Test_Out_Calls_Of(dim, 'G');
    ASSERT_EQ(g.size(), 2u);
    // The level goes in the high byte over way 1: 33 is 0x21 and gives 0x2101. The second scene
    // falls back on its own value, 70 or 0x46, and gives 0x4601.
    EXPECT_EQ(g[0].states[0], 0x2101) << "the slider's level 33";
    EXPECT_EQ(g[1].states[0], 0x4601) << "loop 40: the configured level 70";
}

TEST_F(Engine, KnobSceneWithoutItsKnobDrivesLightsWithTheirConfiguredStates) {
    add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
    add(decl(DEV_Virtual_ColorTemp, 4, Normal_Port, 1));
    Action a;
    a.number = 1;
    // The input device is not declared in this room, so the lookup finds no knob and there is no
    // level to take. The configured value 55, 0x37, is then sent with way 1 in a single call.
    a.in_type = Dev_Rs458_RotaryCtrl;
    a.in_addr = 0x40; // no such knob
    a.in_loop = 1;
    a.mode = LIGHT_SCENE_Rotary;
    a.outputs = {out(DEV_Virtual_ColorTemp, 4, 1, DEV_CTRLWAY_OPEN, 55)};
    act(a);
    load();
    attach(DEV_Virtual_ColorTemp, 4);
    DEV_ACTION_INFO r = record(0);
    DevAction_RotaryCtrl(&r);
    EXPECT_EQ(ctrls(rec(DEV_Virtual_ColorTemp, 4), 0), std::vector<uint16_t>{0x3701});
}

TEST_F(Engine, RecordWithAnImpossibleOutputCountIsReadNoFurtherThanItsFiftyOutputs) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    act(key_action(1, PANEL, 1, LIGHT_SCENE_TWO, {out(1, 1, 1, DEV_CTRLWAY_OPEN)}));
    load();
    attach(1, 1);
    DEV_ACTION_INFO a = record(0);
    // Changes the copy only; the slot in SRAM keeps its true count. The record's output array has
    // fifty entries, so a routine that trusted this count would read past the end of the
    // structure.
    a.DevCtrlNum = 200; // as a damaged slot would give it
    DevAction_ExpandCtrl(&a);
    DevAction_ExpandClose(&a, NOR_MODE_CTRL);
    DevAction_ExpandLightOpen(&a);
    DevAction_ExpandLightClose(&a);
    DevAction_ExpandDlyClear(&a);
    DevAction_RotaryCtrl(&a);
    DevAction_IndicateCtrl(&a);
    DevAction_State_Get(&a);
    // Of the eight routines four drive the relay, each with one group call. More calls would mean
    // that something beyond the one real output was taken for an output.
    EXPECT_EQ(Test_Out_Calls_Of(rec(1, 1), 'G').size(), 4u) << "open, close and the two light routines";
}

TEST_F(Engine, DelayedRunOfSceneFourClosesItsLightsAndAddressesOutsideTheTableDoNothing) {
    add(panel_decl(PANEL));
    add(decl(Dev_Host_HVout, 1, Bus_port, 1));
    act(key_action(4, PANEL, 1, LIGHT_SCENE_ONE, {out(1, 1, 1, DEV_CTRLWAY_OPEN)}));
    load();
    attach(1, 1);
    const uint32_t relay = rec(1, 1);
    // Takes the action's slot address, as a delay node would give it. The action sits in slot 0
    // but has the number 4, and the number decides: the command says open and the lights are
    // closed all the same.
    DevAction_DevAddr_Ctrl(DevAction_Slot_Addr(0), SCENE_MODE_CTRL, NOR_MODE_CTRL, SCENE_CMD_OPEN);
    auto g = Test_Out_Calls_Of(relay, 'G');
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].states[0], DEV_CTRLWAY_CLOSE) << "scene 4 from a delay closes its lights";
    Test_Out_Calls_Clear();
    // Two addresses that are no action slot. The list was cleared before them, so a call made for
    // either would show.
    DevAction_DevAddr_Ctrl(0x3FFFFF, SCENE_MODE_CTRL, NOR_MODE_CTRL, SCENE_CMD_OPEN);
    DevAction_DevAddr_Ctrl(0x4F0000, SCENE_MODE_CTRL, NOR_MODE_CTRL, SCENE_CMD_OPEN);
    EXPECT_TRUE(Test_Out_Calls().empty());
}

// A full table: 960 actions. A multi-press group on key 1 of the panel has its first member
// first and the other two last, with 957 actions of a second panel between them.
class FullTable : public Engine {
protected:
    void SetUp() override {
        Engine::SetUp();
        add(panel_decl(PANEL));
        add(panel_decl(0x13));
        add(decl(Dev_Host_LVoutput, 3, Normal_Port, 1));
        act(key_action(1, PANEL, 1, LIGHT_SCENE_MULTI, {out(Dev_Host_LVoutput, 3, 1, CFG_Dev_CtrlWay_Is_TOGGLE)}));
        // These fill the middle of the table: 1 + 957 + 2 makes 960. They belong to another panel
        // and have no outputs, so they never answer the tested key, but a search for the later
        // members has to pass all of them.
        for (uint16_t n = 1; n <= 957; n++) act(key_action(uint16_t(100 + n), 0x13, 8, LIGHT_SCENE_ONE));
        act(key_action(2, PANEL, 1, LIGHT_SCENE_MULTI, {out(Dev_Host_LVoutput, 3, 2, CFG_Dev_CtrlWay_Is_TOGGLE)}));
        act(key_action(3, PANEL, 1, LIGHT_SCENE_MULTI, {out(Dev_Host_LVoutput, 3, 3, CFG_Dev_CtrlWay_Is_TOGGLE)}));
        load();
        attach(Dev_Host_LVoutput, 3);
        // Guards the timings below, which mean something only if the table is really full.
        ASSERT_EQ(DevActionGlobal.DevActionNum, 960);
    }
};

TEST_F(FullTable, SceneByNumberAndMultiPressSearchStayWellUnderTheWatchdogPeriod) {
    const uint32_t lv = rec(Dev_Host_LVoutput, 3);
    // Number 3 is in the last slot, so finding it takes a walk over the whole table.
    uint8_t req[6] = {0, 0, 3, 0, SCENE_CMD_OPEN, 0};
    uint64_t t0 = hb_now_ns();
    EXPECT_EQ(DevActionCtrl(req, 6), 2);
    const uint64_t by_number = hb_now_ns() - t0;
    EXPECT_EQ(ctrls(lv, 2).size(), 1u);
    EXPECT_LT(by_number, 50 * MS) << by_number / 1000 << " us";
    // Presses 1, 2, 3: the third member is found by the search.
    press_and_visit(0);
    press_and_visit(0);
    Test_Out_Calls_Clear();
    press(0);
    // The clock starts after the key frame has been processed, so that the time measured is that
    // of the engine's visit with its search.
    t0 = hb_now_ns();
    visit();
    const uint64_t search = hb_now_ns() - t0;
    EXPECT_EQ(ctrls(lv, 2).size(), 1u);
    EXPECT_LT(search, 50 * MS) << search / 1000 << " us";
}

} // namespace
