// The action table: how each record is built from its frame, the first pass (inputs, shared
// inputs, multi-press numbers, targets, delay nodes) and the second (links of immediate
// outputs), the scene-number search, and a straightforward build of the same records that
// the indexed one must match byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "bus/key_panel.h"
#include "logic/dev_registry.h"
#include "logic_fixture.h"

namespace {

class ActionTable : public LogicTest {};

Dev_Action_OutCfg stored_output(const DEV_ACTION_INFO &a, int k) { return a.DevActionOutput[k].DevActionOutCfg; }

TEST_F(ActionTable, OutputsAreNormalisedAsTheRecordKeepsThem) {
    struct Case {
        kzlogic::Output in;
        uint16_t loop, state;
        uint8_t weight;
    } cases[] = {
        {out(DEV_RS485_PWM, 1, 1, DEV_CTRLWAY_RELATESCENE, 40), 0, 0x6403, 0},       // way 3: value 100
        {out(Dev_Host_Service, 1, 2, DEV_CTRLWAY_RELATESCENE, 40), 1, 0x2803, 0},    // services keep theirs
        {out(DEV_RS485_TEMP, 1, 1, CFG_Dev_CtrlWay_Is_RelateBlink, 40), 0, 0x280E, 0}, // blink on a thermostat keeps it
        {out(DEV_RS485_TEMP, 1, 1, DEV_CTRLWAY_RELATESCENE, 40), 0, 0x6403, 0},      // way 3 on a thermostat: 100
        {out(DEV_RS485_SWT, 1, 1, CFG_Dev_CtrlWay_Is_RelateBlink, 7), 0, 0x640E, 0},
        {out(DEV_Virtual_ColorTemp, 1, 1, DEV_CTRLWAY_RELATESCENE, 9), 0, 0x0903, 0},
        {out(Dev_Host_HVout, 1, 1, DEV_CTRLWAY_OPEN, 0), 0, 0x0001, 0},              // loop 1 becomes 0
        {out(Dev_Host_HVout, 1, 0, DEV_CTRLWAY_OPEN, 0), 0, 0x0001, 0},              // loop 0 stays 0
        {out(0, 0, 7, DEV_CTRLWAY_OPEN, 0), 7, 0x0001, 0},                           // a scene keeps its number
        {out(DEV_RS485_PWM, 1, 3, DEV_CTRLWAY_OPEN, 50, 0, kzlogic::DELAY_MIN), 2, 0x3201, 0}, // no count: no unit
        {out(DEV_RS485_PWM, 1, 3, DEV_CTRLWAY_OPEN, 50, 4, kzlogic::DELAY_MIN), 2, 0x3201, kzlogic::DELAY_MIN},
    };
    kzlogic::Writer w;
    for (const Case &c : cases) w.action(key_action(1, 5, 0, 1, {c.in})); // input loop 0 stays 0
    store(w);
    start_room_logic();
    ASSERT_EQ(DevActionGlobal.DevActionNum, sizeof cases / sizeof cases[0]);
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; n++) {
        SCOPED_TRACE(n);
        DEV_ACTION_INFO a = action_at(uint16_t(n));
        EXPECT_EQ(KZ_GET(a.DevActionInput, inAddr), 0);
        Dev_Action_OutCfg o = stored_output(a, 0);
        EXPECT_EQ(KZ_GET(o, DevOutputLoop), cases[n].loop);
        EXPECT_EQ(KZ_GET(o, DevCtrlState), cases[n].state);
        EXPECT_EQ(o.DelayWeight, cases[n].weight);
    }
}

TEST_F(ActionTable, ATableKeepsTheFirst960ActionsAndFiftyOutputsOfEach) {
    kzlogic::Writer w;
    std::vector<kzlogic::Output> many;
    for (int k = 0; k < 60; k++) many.push_back(out(DEV_RS485_PWM, 1, uint16_t(k + 1), DEV_CTRLWAY_OPEN, 1));
    w.action(key_action(1, 5, 1, 1, many));
    for (int n = 2; n <= 962; n++) w.action(key_action(uint16_t(n), 5, 1, 1));
    store(w);
    std::string log = logic_text([] { start_room_logic(); });
    ASSERT_EQ(DevActionGlobal.DevActionNum, 960);
    DEV_ACTION_INFO a = action_at(0);
    EXPECT_EQ(a.DevCtrlNum, 50);
    EXPECT_EQ(KZ_GET(a, data_len), 64 + 16 * 50);
    Dev_Action_OutCfg last = stored_output(a, 49);
    EXPECT_EQ(KZ_GET(last, DevOutputLoop), 49);
    EXPECT_EQ(action_at(959).DevActionCore.ActionNo, 960);
    EXPECT_NE(log.find("\xb6\xaf\xd7\xf7\xc9\xcf\xcf\xde: 960"), std::string::npos);
}

TEST_F(ActionTable, SleepActionsGiveTheSleepNumberAndTheNightLightFlag) {
    struct Case {
        kzlogic::Output o;
        uint8_t mode;
        bool night;
    } cases[] = {
        {out(DEV_RS485_PWM, 1, 1, DEV_CTRLWAY_OPEN), LIGHT_SCENE_SLEEP, true},
        {out(Dev_Rs485_DM60, 1, 1, CFG_Dev_CtrlWay_Is_OnlyBright), LIGHT_SCENE_SLEEP, true},
        {out(DEV_RS485_PWM, 1, 1, CFG_Dev_CtrlWay_Is_OnlyBright), LIGHT_SCENE_SLEEP, false},
        {out(DEV_RS485_PWM, 1, 1, DEV_CTRLWAY_CLOSE), LIGHT_SCENE_SLEEP, false},
        {out(DEV_RS485_PWM, 1, 1, DEV_CTRLWAY_OPEN), 1, false},
    };
    for (const Case &c : cases) {
        fresh();
        kzlogic::Writer w;
        w.action(key_action(3, 5, 1, 1));
        w.action(key_action(8, 5, 2, c.mode, {c.o}));
        w.action(key_action(9, 5, 3, LIGHT_SCENE_SLEEP));
        store(w);
        start_room_logic();
        EXPECT_EQ(DevActionGlobal.SleepActionNo, c.mode == LIGHT_SCENE_SLEEP ? 8 : 9);
        EXPECT_EQ(U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightFlag_POS, 1), c.night ? 1 : 0);
    }
}

TEST_F(ActionTable, MultiPressActionsOnOneKeyAreNumberedInSlotOrder) {
    kzlogic::Writer w;
    w.device(decl(DEV_RS485_SWT, 5, Active_Port, 1));
    for (uint16_t n = 0; n < 13; n++) {
        bool member = n == 4 || n == 9 || n == 12;
        w.action(key_action(uint16_t(n + 1), member ? 5 : 6, 3, LIGHT_SCENE_MULTI)); // key 3: index 2
    }
    store(w);
    start_room_logic();
    const uint8_t numbers[] = {1, 2, 3};
    const uint16_t slots[] = {4, 9, 12};
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(slots[k]);
        DEV_ACTION_INFO a = action_at(slots[k]);
        EXPECT_EQ(a.DevActionState.SceneReuseFlag, 1);
        EXPECT_EQ(a.DevActionState.MultiSetFlag, 1);
        EXPECT_EQ(a.DevActionState.MultiNumber, numbers[k]);
        EXPECT_EQ(a.DevActionState.MultiValidNo, k == 0 ? 3 : 0);
    }
    uint32_t panel = Find_AllDevice_List_Information(DEV_RS485_SWT, 5);
    ASSERT_NE(panel, 0u);
    EXPECT_EQ(hb_sram()[panel + DEV_HEADER_LEN + RS485_SWI_MultiValidNo_OFFSET + 2], 3);
    EXPECT_EQ(Device_Data_Check(panel), 0);
}

TEST_F(ActionTable, MultiPressOnAKeyBeyondThePanelsCountsIsNumberedButNotWrittenToThePanel) {
    kzlogic::Writer w;
    w.device(decl(DEV_RS485_SWT, 5, Active_Port, 1));
    w.action(key_action(1, 5, 40, LIGHT_SCENE_MULTI));
    w.action(key_action(2, 5, 40, LIGHT_SCENE_MULTI));
    store(w);
    uint32_t panel_slot = 0x100;
    std::vector<uint8_t> before;
    std::string log = logic_text([&] {
        start_room_logic();
    });
    EXPECT_EQ(action_at(0).DevActionState.MultiValidNo, 2);
    EXPECT_EQ(action_at(1).DevActionState.MultiNumber, 2);
    // The panel's 32 counts and what follows them are untouched.
    ASSERT_EQ(rec_type(panel_slot), DEV_RS485_SWT);
    EXPECT_EQ(sram_bytes(panel_slot + DEV_HEADER_LEN + RS485_SWI_MultiValidNo_OFFSET, 64), std::vector<uint8_t>(64, 0));
    EXPECT_NE(log.find("beyond"), std::string::npos);
}

TEST_F(ActionTable, SharedInputsAreFlaggedAndNeverFiringActionsTakeNoPart) {
    kzlogic::Writer w;
    w.action(key_action(1, 5, 1, 1));
    w.action(key_action(2, 5, 1, 2));                     // same key and event, another mode
    kzlogic::Action never = key_action(3, 5, 2, 1);
    ASSERT_TRUE(kzlogic::cond_set(&never.conditions, "DevActionOutFlag", 1));
    w.action(never);
    w.action(key_action(4, 5, 2, 1));                     // shares only with the never-firing one
    kzlogic::Action release = key_action(5, 5, 1, 1);
    release.in_event = 2;
    w.action(release);                                    // same key, other event
    store(w);
    start_room_logic();
    const uint8_t reuse[] = {1, 1, 0, 0, 0};
    for (uint16_t n = 0; n < 5; n++) {
        DEV_ACTION_INFO a = action_at(n);
        EXPECT_EQ(a.DevActionState.SceneReuseFlag, reuse[n]) << n;
        EXPECT_EQ(a.DevActionState.MultiSetFlag, 0) << n;
    }
}

TEST_F(ActionTable, DelayedOutputsOfOneLoopShareANodeAndImmediateOnesAreLinkedToIt) {
    kzlogic::Writer w;
    w.device(decl(Dev_Host_HVout, 2, Polling_Port, 2));
    w.action(key_action(1, 5, 1, 1, {out(Dev_Host_HVout, 2, 3, DEV_CTRLWAY_OPEN, 0, 5, kzlogic::DELAY_S)}));
    w.action(key_action(2, 5, 2, 1, {out(Dev_Host_HVout, 2, 3, DEV_CTRLWAY_CLOSE, 0, 1, kzlogic::DELAY_MIN)}));
    w.action(key_action(3, 5, 3, 1,
                        {out(Dev_Host_HVout, 2, 3, DEV_CTRLWAY_OPEN), out(Dev_Host_HVout, 2, 4, DEV_CTRLWAY_OPEN)}));
    store(w);
    start_room_logic();
    ASSERT_EQ(DevActionGlobal.DevDlyNum, 1);
    uint32_t relay = Find_AllDevice_List_Information(Dev_Host_HVout, 2);
    ASSERT_NE(relay, 0u);
    const uint32_t node = SRAM_DevDly_List_Start_Addr;
    DEV_ACTION_INFO a0 = action_at(0), a1 = action_at(1), a2 = action_at(2);
    EXPECT_EQ(KZ_GET(a0.DevActionOutput[0], DevDlyAddr), node);
    EXPECT_EQ(KZ_GET(a1.DevActionOutput[0], DevDlyAddr), node);
    EXPECT_EQ(KZ_GET(a2.DevActionOutput[0], DevDlyAddr), node);
    EXPECT_EQ(KZ_GET(a2.DevActionOutput[1], DevDlyAddr), 0u);
    EXPECT_EQ(KZ_GET(a2.DevActionOutput[0], DevActionOutAddr), relay);
    // The node's key: the relay record and loop 2 (from 0), idle.
    EXPECT_EQ(sram_dw(node + 1), relay);
    EXPECT_EQ(sram_u16(node + 5), 2);
    EXPECT_EQ(hb_sram()[node + 12], 0);
    for (uint16_t n = 0; n < 3; n++) {
        DEV_ACTION_INFO a = action_at(n);
        EXPECT_EQ(CheckSum(hb_sram() + DevAction_Slot_Addr(n), KZ_GET(a, data_len)), 0);
    }
}

TEST_F(ActionTable, SceneNumberSearchFindsTheLowerSlotReadingOnlyNumbers) {
    kzlogic::Writer w;
    for (uint16_t n = 0; n < 960; n++) w.action(key_action(n == 700 ? 42 : uint16_t(n + 1000), 5, 1, 1));
    w.frames[300].payload[81] = 42; // slot 300 shares 42 with slot 700
    w.frames[300].payload[82] = 0;
    store(w);
    start_room_logic();
    EXPECT_EQ(DevAction_No_Get(42), DevAction_Slot_Addr(300));
    // A number no record has: the whole table is read, a few bytes a slot, well within 50 ms.
    uint64_t t0 = hb_now_ns(), b0 = hb_spi_byte_count();
    EXPECT_EQ(DevAction_No_Get(7), 0u);
    EXPECT_LT(hb_now_ns() - t0, 50 * MS);
    EXPECT_LE(hb_spi_byte_count() - b0, 960u * 8u);
}

// ---------------------------------------------------------------- the straightforward build

// The first and second pass as plainly as they can be said, on the SRAM image itself: every
// record against every other, every lookup a walk from the first slot.
class Plain {
public:
    uint8_t *s = hb_sram();
    uint16_t num = DevActionGlobal.DevActionNum;
    uint16_t dly_num = 0;

    uint32_t slot(uint16_t n) const { return DevAction_Slot_Addr(n); }
    DEV_ACTION_INFO read(uint16_t n) const {
        DEV_ACTION_INFO a;
        std::memcpy(&a, s + slot(n), sizeof a);
        return a;
    }
    void write(uint16_t n, DEV_ACTION_INFO a) {
        std::memset(s + slot(n), 0, SRAM_DevAction_List_Size);
        uint16_t len = KZ_GET(a, data_len);
        a.CheckVal = 0;
        uint8_t sum = 0;
        for (uint16_t i = 0; i < len; i++) sum = uint8_t(sum + reinterpret_cast<uint8_t *>(&a)[i]);
        a.CheckVal = uint8_t(~sum);
        std::memcpy(s + slot(n), &a, len);
    }
    static bool out_flag(const DEV_ACTION_INFO &a) { return KZ_GET(a.DevActionCond, DevActionU64Cond) & 1; }
    static bool same_input(const DEV_ACTION_INFO &a, const DEV_ACTION_INFO &b) {
        return a.DevActionInput.DevType == b.DevActionInput.DevType && a.DevActionInput.DevAddr == b.DevActionInput.DevAddr &&
               KZ_GET(a.DevActionInput, inAddr) == KZ_GET(b.DevActionInput, inAddr) &&
               KZ_GET(a.DevActionInput, inType) == KZ_GET(b.DevActionInput, inType);
    }
    bool valid(uint32_t rec) const {
        uint16_t len = uint16_t(s[rec + 8] | s[rec + 9] << 8);
        if (len > 512) return false;
        uint8_t sum = 0;
        for (uint16_t i = 0; i < len; i++) sum = uint8_t(sum + s[rec + i]);
        return sum == 0xFF;
    }
    uint32_t find_device(uint8_t type, uint8_t addr) const {
        uint32_t end = sram_dw(12);
        if (end < 0x100 || end > 0x9FFF) end = 0x9FFF;
        for (uint32_t r = 0x100; r < end; r += 512)
            if (s[r] == type && s[r + 1] == addr && valid(r)) return r;
        return 0;
    }
    uint32_t find_active(uint8_t type, uint8_t addr) const {
        uint32_t first = BUS485_Info.device_num + Poll485_Info.device_num;
        for (uint32_t i = first; i < first + Act485_Info.device_num; i++) {
            uint32_t r = 0x100 + 512 * i;
            if (s[r] == type && s[r + 1] == addr) return r;
        }
        return 0;
    }
    uint32_t dly_get(uint32_t target, uint16_t loop) const {
        for (uint16_t n = 0; n < dly_num; n++) {
            uint32_t node = DevDly_Node_Addr(n);
            if (sram_dw(node + 1) == target && sram_u16(node + 5) == loop) return node;
        }
        return 0;
    }
    uint32_t dly_add(uint8_t type, uint32_t target, uint16_t loop) {
        if (dly_num >= DevDlyNumMax) return 0;
        if (uint32_t node = dly_get(target, loop)) return node;
        uint32_t node = DevDly_Node_Addr(dly_num++);
        std::memset(s + node, 0, DevDlyStructLen);
        s[node] = type;
        put_sram_dw(node + 1, target);
        s[node + 5] = uint8_t(loop);
        s[node + 6] = uint8_t(loop >> 8);
        return node;
    }
    void panel_count(const DEV_ACTION_INFO &head, uint8_t count) {
        uint32_t panel = find_active(head.DevActionInput.DevType, head.DevActionInput.DevAddr);
        uint16_t key = KZ_GET(head.DevActionInput, inAddr);
        if (panel == 0 || count > 127 || key >= 32) return;
        s[panel + DEV_HEADER_LEN + RS485_SWI_MultiValidNo_OFFSET + key] = count;
        uint16_t len = uint16_t(s[panel + 8] | s[panel + 9] << 8);
        s[panel + 7] = 0;
        uint8_t sum = 0;
        for (uint16_t i = 0; i < len; i++) sum = uint8_t(sum + s[panel + i]);
        s[panel + 7] = uint8_t(~sum);
    }

    void first_pass() {
        for (uint16_t i = 0; i < num; i++) {
            DEV_ACTION_INFO a = read(i);
            KZ_SET(a.DevActionState, DevAddrIn, find_device(a.DevActionInput.DevType, a.DevActionInput.DevAddr));
            if (!out_flag(a)) {
                for (uint16_t l = 0; l < num; l++) {
                    if (l == i) continue;
                    DEV_ACTION_INFO b = read(l);
                    if (out_flag(b) || !same_input(a, b)) continue;
                    a.DevActionState.SceneReuseFlag = 1;
                    if (!(a.DevActionInput.DevType == 6 && a.SceneExcute == 11 && b.SceneExcute == 11)) break;
                    if (l < i) continue;
                    if (a.DevActionState.MultiSetFlag == 0 && a.DevActionState.MultiValidNo == 0) {
                        a.DevActionState.MultiSetFlag = 1;
                        a.DevActionState.MultiNumber = 1;
                        a.DevActionState.MultiValidNo = 1;
                    }
                    if (b.DevActionState.MultiSetFlag == 0) {
                        a.DevActionState.MultiValidNo++;
                        b.DevActionState.MultiNumber = a.DevActionState.MultiValidNo;
                        b.DevActionState.MultiSetFlag = 1;
                        write(l, b);
                        panel_count(a, a.DevActionState.MultiValidNo);
                    }
                }
            }
            for (uint8_t k = 0; k < a.DevCtrlNum; k++) {
                Dev_Action_Output &o = a.DevActionOutput[k];
                uint16_t loop = KZ_GET(o.DevActionOutCfg, DevOutputLoop);
                uint32_t target = 0;
                if (o.DevActionOutCfg.DevType != 0) {
                    target = find_device(o.DevActionOutCfg.DevType, o.DevActionOutCfg.DevAddr);
                } else {
                    for (uint16_t j = 0; j < num && target == 0; j++)
                        if (sram_u16(slot(j)) == loop) target = slot(j);
                }
                KZ_SET(o, DevActionOutAddr, target);
                KZ_SET(o, DevDlyAddr, o.DevActionOutCfg.DelayCont ? dly_add(o.DevActionOutCfg.DevType, target, loop) : 0u);
            }
            write(i, a);
        }
    }

    void second_pass() {
        for (uint16_t i = 0; i < num; i++) {
            DEV_ACTION_INFO a = read(i);
            bool linked = false;
            for (uint8_t k = 0; k < a.DevCtrlNum; k++) {
                Dev_Action_Output &o = a.DevActionOutput[k];
                if (o.DevActionOutCfg.DelayCont != 0) continue;
                uint32_t node = dly_get(KZ_GET(o, DevActionOutAddr), KZ_GET(o.DevActionOutCfg, DevOutputLoop));
                KZ_SET(o, DevDlyAddr, node);
                linked = linked || node != 0;
            }
            if (linked) write(i, a);
        }
    }

    // DevCoord and ActionCoord of every record (the records' own check bytes made afresh).
    void coordinates() {
        for (uint8_t d = 0; d < DevActionGlobal.DevNum; d++) {
            uint32_t r = 0x100 + 512u * d;
            s[r + 14] = d;
            s[r + 15] = 0;
            for (uint16_t j = 0; j < num; j++) {
                if (sram_dw(slot(j) + DEV_ACTION_DevAddrIn_OFFSET) == r) {
                    s[r + 16] = uint8_t(j);
                    s[r + 17] = uint8_t(j >> 8);
                    break;
                }
            }
            uint16_t len = uint16_t(s[r + 8] | s[r + 9] << 8);
            s[r + 7] = 0;
            uint8_t sum = 0;
            for (uint16_t i = 0; i < len; i++) sum = uint8_t(sum + s[r + i]);
            s[r + 7] = uint8_t(~sum);
        }
    }
};

// A room with panels, dimmers and relays, some of them missing, and actions whose inputs
// repeat, with every mode the passes look at, never-firing ones, scene outputs to numbers
// that repeat or do not exist, device loops past 255, one record of 40 outputs, and delays
// of every unit. With many_nodes each action also delays a loop of its own on a missing
// dimmer and drives it at once too: more delay nodes than the first pass keeps in RAM.
// Numbers are random, or with in_order as a tool gives them: in order, then a stretch
// that numbers again from the middle of the first, then (in_order 2) random ones again.
kzlogic::Writer random_room(uint32_t key, int actions, bool many_nodes = false, int in_order = 0) {
    std::mt19937 rng(key);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    kzlogic::Writer w;
    for (uint8_t a = 1; a <= 4; a++) w.device(decl(DEV_RS485_SWT, a, Active_Port, 1));
    for (uint8_t a = 1; a <= 3; a++) w.device(decl(DEV_RS485_PWM, a, Bus_port, 5));
    w.device(decl(DEV_RS485_SWT, 7, Polling_Port, 3)); // a panel that is not on the ACTIVE list
    w.device(decl(Dev_Host_HVout, 1, Polling_Port, 2));
    w.device(decl(Dev_Host_Service, 1, Normal_Port, 1));
    const uint8_t modes[] = {1, 2, 4, 11, 11, 11, 11};
    const uint8_t out_types[] = {DEV_RS485_PWM, Dev_Host_HVout, DEV_RS485_SWT, Dev_Host_Service, 0, 0, DEV_RS485_TEMP};
    const uint8_t ways[] = {1, 2, 3, 4, 14};
    for (int n = 0; n < actions; n++) {
        uint8_t panel_addr = uint8_t(1 + pick(5)); // 5 has no record
        if (pick(10) == 0) panel_addr = 7;
        uint16_t keyno = uint16_t(1 + pick(4));
        if (pick(25) == 0) keyno = uint16_t(33 + pick(3)); // beyond the panel's 32 counts
        uint16_t number = uint16_t(1 + pick(actions / 2 + 1));
        if (in_order != 0 && n < actions / 3) number = uint16_t(n + 1);
        else if (in_order != 0 && n < actions / 2) number = uint16_t(n - actions / 6 + 1);
        else if (in_order == 1) number = uint16_t(n + 500);
        kzlogic::Action a = key_action(number, panel_addr, keyno, modes[pick(7)]);
        a.in_event = uint16_t(1 + pick(2));
        if (pick(10) == 0) (void)kzlogic::cond_set(&a.conditions, "DevActionOutFlag", 1);
        if (pick(8) == 0) a.in_type = DEV_RS485_PWM;
        int outs = n == actions / 3 ? 40 : pick(7); // one record longer than the pass's buffer
        for (int k = 0; k < outs; k++) {
            uint8_t t = out_types[pick(7)];
            uint16_t loop = uint16_t(t == 0 ? 1 + pick(actions / 2 + 3) : pick(5));
            if (t != 0 && pick(12) == 0) loop = uint16_t(257 + pick(3));
            kzlogic::Output o = out(t, uint8_t(1 + pick(4)), loop, ways[pick(5)], uint8_t(pick(101)));
            if (pick(2)) {
                o.delay = uint8_t(1 + pick(9));
                o.unit = uint8_t(pick(5));
            }
            a.outputs.push_back(o);
        }
        if (many_nodes) {
            a.outputs.push_back(out(DEV_RS485_PWM, 9, uint16_t(n + 1), DEV_CTRLWAY_OPEN, 0, 3, kzlogic::DELAY_S));
            a.outputs.push_back(out(DEV_RS485_PWM, 9, uint16_t(n + 1), DEV_CTRLWAY_CLOSE));
        }
        w.action(a);
    }
    return w;
}

struct Area {
    std::vector<uint8_t> devices, actions, nodes;
    uint16_t dly_num;
};
Area area(uint16_t num, uint16_t dly_num) {
    return {sram_bytes(0, 0xA000), sram_bytes(SRAM_DevAction_List_Start_Addr, size_t(num) * SRAM_DevAction_List_Size),
            sram_bytes(SRAM_DevDly_List_Start_Addr, size_t(dly_num) * DevDlyStructLen), dly_num};
}

TEST_F(ActionTable, IndexedBuildMatchesAStraightforwardBuildByteForByte) {
    for (uint32_t key : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
        SCOPED_TRACE(key);
        // Every second room is built over the one before, as after a new file and a reset:
        // the indexes in the SRAM then hold the last start's entries.
        if (key % 2 == 1) fresh();
        const kzlogic::Writer room = key == 7   ? random_room(key, 800, true)
                                     : key >= 8 ? random_room(key, 300, false, int(key) - 7)
                                                : random_room(key, 120 + int(key) * 30);
        store(room);
        // The loader as the start of the room logic runs it; the passes twice from there.
        KZR_Bus_Ports_Clear();
        std::memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
        ASSERT_EQ(LOGIC_FILE_Check(), 0);
        ASSERT_GT(DevActionGlobal.DevActionNum, 100);
        // One record with a bad check byte: no lookup finds it, and the coordinates make it
        // valid again.
        uint32_t spoilt = Find_AllDevice_List_Information(DEV_RS485_PWM, 2);
        ASSERT_NE(spoilt, 0u);
        hb_sram()[spoilt + DEV_OFF_CHECK] ^= 0x5A;
        std::vector<uint8_t> before(hb_sram(), hb_sram() + HB_SRAM_SIZE);
        KZR_DevAction_Manage_G global = DevActionGlobal;

        DevAction_ReuseFlag_Get();
        Expand_DevDly_Get();
        Dev_Coord_Get();
        Area fast = area(DevActionGlobal.DevActionNum, DevActionGlobal.DevDlyNum);

        std::memcpy(hb_sram(), before.data(), before.size());
        // The plain passes start from whole records: each one built again outside a scan,
        // which writes its slot whole (the scan leaves the bytes from SceneReuseFlag on to
        // the first pass).
        DevActionGlobal = global;
        DevActionGlobal.DevActionNum = 0;
        LOGICFILE_Content_Of_Statistical stat{};
        for (const kzlogic::Frame &f : room.frames) {
            if (f.type != kzlogic::FT_DeviceAction) continue;
            kzlogic::Bytes payload = f.payload;
            payload.resize(LOGIC_FRAME_MAX, 0);
            Logic_FrameType_DeviceAction_TempProcessing(0, &stat, payload.data(), uint16_t(f.payload.size()));
        }
        ASSERT_EQ(DevActionGlobal.DevActionNum, global.DevActionNum);
        DevActionGlobal = global;
        Plain plain;
        plain.first_pass();
        plain.second_pass();
        plain.coordinates();
        Area slow = area(DevActionGlobal.DevActionNum, plain.dly_num);

        ASSERT_GT(slow.dly_num, 10);
        EXPECT_EQ(fast.dly_num, slow.dly_num);
        EXPECT_TRUE(fast.devices == slow.devices);
        EXPECT_EQ(Device_Data_Check(spoilt), 0);
        EXPECT_TRUE(fast.nodes == slow.nodes);
        for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) {
            auto at = [n](const std::vector<uint8_t> &v) {
                return std::vector<uint8_t>(v.begin() + n * 1024, v.begin() + (n + 1) * 1024);
            };
            ASSERT_EQ(at(fast.actions), at(slow.actions)) << "slot " << n;
        }
        // Some groups were numbered and some panel counts written, or the comparison proves little.
        int numbered = 0;
        for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) numbered += action_at(n).DevActionState.MultiValidNo > 1;
        EXPECT_GT(numbered, 0);
    }
}

// The handler outside a scan builds each record in a buffer of its own and writes the index
// at once; the records, links and nodes come out as the scan's.
TEST_F(ActionTable, RecordsBuiltOutsideTheScanMatchTheScansByteForByte) {
    const kzlogic::Writer room = random_room(11, 200);
    auto start = [] {
        KZR_Bus_Ports_Clear();
        std::memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
        std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    };
    auto passes = [] {
        DevAction_ReuseFlag_Get();
        Expand_DevDly_Get();
        Dev_Coord_Get();
    };
    store(room);
    start();
    ASSERT_EQ(LOGIC_FILE_Check(), 0);
    passes();
    const Area scanned = area(DevActionGlobal.DevActionNum, DevActionGlobal.DevDlyNum);
    const KZR_DevAction_Manage_G scanned_global = DevActionGlobal;

    fresh();
    kzlogic::Writer devices_only;
    for (const kzlogic::Frame &f : room.frames)
        if (f.type == kzlogic::FT_DeviceExist) devices_only.raw(f.type, f.payload);
    store(devices_only);
    start();
    ASSERT_EQ(LOGIC_FILE_Check(), 0);
    ASSERT_EQ(DevActionGlobal.DevActionNum, 0);
    LOGICFILE_Content_Of_Statistical stat{};
    for (const kzlogic::Frame &f : room.frames) {
        if (f.type != kzlogic::FT_DeviceAction) continue;
        kzlogic::Bytes payload = f.payload;
        payload.resize(LOGIC_FRAME_MAX, 0); // as the scan's buffer: zero past the frame
        Logic_FrameType_DeviceAction_TempProcessing(0, &stat, payload.data(), uint16_t(f.payload.size()));
    }
    passes();
    const Area direct = area(DevActionGlobal.DevActionNum, DevActionGlobal.DevDlyNum);
    ASSERT_GT(scanned.dly_num, 10);
    EXPECT_EQ(direct.dly_num, scanned.dly_num);
    EXPECT_EQ(DevActionGlobal.DevActionNum, scanned_global.DevActionNum);
    EXPECT_EQ(DevActionGlobal.SleepActionNo, scanned_global.SleepActionNo);
    EXPECT_TRUE(direct.actions == scanned.actions);
    EXPECT_TRUE(direct.nodes == scanned.nodes);
    EXPECT_TRUE(direct.devices == scanned.devices);
}

} // namespace
