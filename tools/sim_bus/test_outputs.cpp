/*
 * Gives existing device records output operations that work on loop states kept in memory, and
 * notes each call. Test_Out_Attach puts the slot numbers in a record; calls through them find
 * their state in devs by the record's address and add to calls. Test_Out_Reset empties both, while
 * Test_Out_Calls_Clear leaves the loop states alone.
 */
#include "test_outputs.h"

#include <cstring>
#include <map>

#include "bus/dev_fun.h"
#include "bus/dev_list.h"

namespace {

struct Dev {
    uint8_t kind = TEST_OUT_SWITCH;
    uint16_t loops[32] = {};
};
// Looked up with [], so a record that was never attached gets a switch with all loops at 0.
std::map<uint32_t, Dev> devs;
std::vector<Test_Out_Call> calls;

// The low byte of ctrl is the way, the high byte a value. A level loop given 0x5001 goes to 80,
// way 2 sets 0, and other ways keep the old state. For other kinds way 4 swaps 1 and 2 (a loop at
// 0 becomes 1), and other ways are stored as they are.
uint16_t loop_after(const Dev &d, uint16_t old, uint16_t ctrl) {
    const uint8_t way = uint8_t(ctrl), value = uint8_t(ctrl >> 8);
    if (d.kind == TEST_OUT_LEVEL) {
        if (way == 1) return value;
        if (way == 2) return 0;
        return old;
    }
    if (way == 4) return old == 1 ? 2 : 1;
    return way;
}

void out_ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    // Noted before the range check, so a call for loop 32 or above shows in the log although it
    // changes nothing.
    calls.push_back({rec, 'C', in_rec, in_loop, loop, ctrl, 0, 0, {}});
    Dev &d = devs[rec];
    if (loop < 32) d.loops[loop] = loop_after(d, d.loops[loop], ctrl);
}

uint16_t loop_state(uint32_t rec, uint16_t loop) {
    calls.push_back({rec, 'S', 0, 0, loop, 0, 0, 0, {}});
    return loop < 32 ? devs[rec].loops[loop] : 0;
}

void group_ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask, uint8_t num, const uint16_t *ctrl) {
    calls.push_back({rec, 'G', in_rec, in_loop, 0, 0, mask, 0, std::vector<uint16_t>(ctrl, ctrl + num)});
    Dev &d = devs[rec];
    for (uint8_t i = 0; i < num && i < 32; i++)
        if (mask & (1u << i)) d.loops[i] = loop_after(d, d.loops[i], ctrl[i]);
}

// Mode 1: 2 when some masked loop is not as its state asks, else 1. Mode 2: 1 when some
// masked loop is on as asked, else 2.
uint16_t group_state(uint32_t rec, uint8_t mode, uint32_t mask, uint8_t num, uint16_t *states) {
    calls.push_back({rec, 'R', 0, 0, 0, 0, mask, mode, std::vector<uint16_t>(states, states + num)});
    Dev &d = devs[rec];
    bool differs = false, some_on = false;
    for (uint8_t i = 0; i < num && i < 32; i++) {
        if (!(mask & (1u << i))) continue;
        // Compares each loop with what the control would make of it. On a switch, way 4 therefore
        // counts as different in every state.
        const uint16_t want = loop_after(d, d.loops[i], states[i]);
        if (d.loops[i] != want) differs = true;
        // A level loop must also have the value: 0x5001 counts as on only while the loop is at 80.
        if (uint8_t(states[i]) == 1 && d.loops[i] == want) some_on = true;
    }
    if (mode == 1) return differs ? 2 : 1;
    return some_on ? 1 : 2;
}

enum : uint32_t { TO_CTRL, TO_STATE, TO_GROUP, TO_GROUP_STATE, TO_COUNT };
const Dev_Fun_Entry TABLE[TO_COUNT] = {
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = out_ctrl}},
    {DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET, {.output_loop_state_get = loop_state}},
    {DEV_FUN_KIND_OUTPUT_GROUP_CTRL, {.output_group_ctrl = group_ctrl}},
    {DEV_FUN_KIND_OUTPUT_LOOP_GROUP_STATE_GET, {.output_loop_group_state_get = group_state}},
};

uint32_t slot(uint32_t i) { return DEV_FUN_TEST_ID_BASE + TEST_OUT_INDEX_BASE + i; }

} // namespace

const Dev_Fun_Entry *Test_Out_Entry(uint32_t index) { return index < TO_COUNT ? &TABLE[index] : nullptr; }

void Test_Out_Attach(uint32_t rec, uint8_t kind, uint8_t ops) {
    Device_Public_Information_G h;
    uint8_t priv[DEV_PRIVATE_MAX];
    Dev_Header_Read(rec, &h);
    const uint16_t len = h.data_len > DEV_HEADER_LEN ? uint16_t(h.data_len - DEV_HEADER_LEN) : 0;
    // The private data is read only to be written back unchanged with the new header.
    Dev_Record_Read(rec, &h, priv, len);
    // An operation missing from ops gets 0, so a second attach replaces the earlier set.
    h.DevFunInfo.Dev_Output_Ctrl = (ops & TEST_OUT_OP_CTRL) ? slot(TO_CTRL) : 0;
    h.DevFunInfo.Dev_Output_Loop_State_Get = (ops & TEST_OUT_OP_STATE) ? slot(TO_STATE) : 0;
    h.DevFunInfo.Dev_Output_Group_Ctrl = (ops & TEST_OUT_OP_GROUP) ? slot(TO_GROUP) : 0;
    h.DevFunInfo.Dev_Output_Loop_Group_State_Get_ptr = (ops & TEST_OUT_OP_GROUP_STATE) ? slot(TO_GROUP_STATE) : 0;
    Dev_Record_Write(rec, &h, priv, len);
    // Only the kind is set; loop states from before stay.
    devs[rec].kind = kind;
}

void Test_Out_Reset(void) {
    devs.clear();
    calls.clear();
}
const std::vector<Test_Out_Call> &Test_Out_Calls(void) { return calls; }
void Test_Out_Calls_Clear(void) { calls.clear(); }
std::vector<Test_Out_Call> Test_Out_Calls_Of(uint32_t rec, char op) {
    std::vector<Test_Out_Call> out;
    for (const Test_Out_Call &c : calls)
        if (c.rec == rec && c.op == op) out.push_back(c);
    return out;
}
uint16_t Test_Out_Loop(uint32_t rec, uint16_t loop) { return loop < 32 ? devs[rec].loops[loop] : 0; }
void Test_Out_Set_Loop(uint32_t rec, uint16_t loop, uint16_t state) {
    if (loop < 32) devs[rec].loops[loop] = state;
}
