/*
 * Turns function numbers into calls, so that device records and port engines can hold a plain
 * number instead of a code address. The number indexes a constant table, whose rows must therefore
 * stay in the order of the DEV_FUN_ID values. Each entry pairs one function pointer with a kind
 * that tells which union member is set. The call wrappers look the number up with the kind they
 * need, call through the matching member and report whether a call took place. Numbers from
 * DEV_FUN_TEST_ID_BASE upwards go to a replaceable hook instead of the table.
 */
#include "bus/dev_fun.h"

#include "bus/key_panel.h"
#include "bus/relay_module.h"
#include "devices/bus_io.h"
#include "local/hv_output.h"
#include "local/lv_input.h"
#include "local/lv_output.h"
#include "local/service.h"
#include "pctest/pc_test.h"

namespace {
// Constant, so that the table lives in flash.
constexpr Dev_Fun_Entry Dev_Fun_Table[DEV_FUN_ID_COUNT] = {
    {DEV_FUN_KIND_NONE, {.polling = nullptr}},                                   // DEV_FUN_ID_NONE
    {DEV_FUN_KIND_PROCESSING, {.processing = KZR_PC_DEVICE_TEST_Data_Processing}}, // DEV_FUN_ID_PC_TEST_PROCESSING
    {DEV_FUN_KIND_POLLING, {.polling = TQM_Touch_SwitchCycleDis}},                // DEV_FUN_ID_SWI_POLLING
    {DEV_FUN_KIND_PROCESSING, {.processing = TQM_Rs485_Touch_Swi_Check}},         // DEV_FUN_ID_SWI_PROCESSING
    {DEV_FUN_KIND_INPUT_TYPE_GET, {.input_type_get = Dev_Swi_InType_Get}},        // DEV_FUN_ID_SWI_INTYPE_GET
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = Dev_Swi_Output_Ctrl}},             // DEV_FUN_ID_SWI_OUTPUT_CTRL
    {DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET, {.output_loop_state_get = Dev_Swi_Loop_State}}, // DEV_FUN_ID_SWI_LOOP_STATE
    {DEV_FUN_KIND_POLLING, {.polling = KZR_BUS_N7IO_Cycle_Call}},                  // DEV_FUN_ID_N7IO_POLLING
    {DEV_FUN_KIND_PROCESSING, {.processing = KZR_BUS_N7IO_Data_Processing}},       // DEV_FUN_ID_N7IO_PROCESSING
    {DEV_FUN_KIND_POLLING, {.polling = TQM_H3RELAYCycleCtrl}},                     // DEV_FUN_ID_H3RELAY_POLLING
    {DEV_FUN_KIND_PROCESSING, {.processing = TQM_Rs485_H3RELAY_Check}},            // DEV_FUN_ID_H3RELAY_PROCESSING
    {DEV_FUN_KIND_POLLING, {.polling = TQM_N7RELAYCycleCtrl}},                     // DEV_FUN_ID_N7RELAY_POLLING
    {DEV_FUN_KIND_PROCESSING, {.processing = TQM_Rs485_N7RELAY_Check}},            // DEV_FUN_ID_N7RELAY_PROCESSING
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = TQM_HVout_Control_State}},          // DEV_FUN_ID_HVOUT_CONTROL
    {DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET, {.output_loop_state_get = HVout_Loop_State}}, // DEV_FUN_ID_HVOUT_LOOP_STATE
    {DEV_FUN_KIND_OUTPUT_GROUP_CTRL, {.output_group_ctrl = TQM_HVout_Group_Ctrl}},     // DEV_FUN_ID_HVOUT_GROUP_CTRL
    {DEV_FUN_KIND_OUTPUT_LOOP_GROUP_STATE_GET, {.output_loop_group_state_get = TQM_HVout_Group_Read}}, // DEV_FUN_ID_HVOUT_GROUP_READ
    {DEV_FUN_KIND_DATA_PROCESS, {.data_process = Dev_LVinput_Dis}},                // DEV_FUN_ID_LVINPUT_DATA_PROCESS
    {DEV_FUN_KIND_INPUT_TYPE_GET, {.input_type_get = Dev_LVinput_InType_Get}},     // DEV_FUN_ID_LVINPUT_INPUT_TYPE_GET
    {DEV_FUN_KIND_DATA_PROCESS, {.data_process = Dev_LVoutput_Dis}},               // DEV_FUN_ID_LVOUTPUT_DATA_PROCESS
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = TQM_LVoutput_Control_State}},       // DEV_FUN_ID_LVOUTPUT_CONTROL
    {DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET, {.output_loop_state_get = LVoutput_Loop_State}}, // DEV_FUN_ID_LVOUTPUT_LOOP_STATE
    {DEV_FUN_KIND_DATA_PROCESS, {.data_process = Dev_Service_Dis}},                // DEV_FUN_ID_SERVICE_DATA_PROCESS
    {DEV_FUN_KIND_INPUT_TYPE_GET, {.input_type_get = Dev_Service_InType_Get}},     // DEV_FUN_ID_SERVICE_INPUT_TYPE_GET
    {DEV_FUN_KIND_OUTPUT_CTRL, {.output_ctrl = TQM_Service_Control_State}},        // DEV_FUN_ID_SERVICE_CONTROL
    {DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET, {.output_loop_state_get = Service_Loop_State}}, // DEV_FUN_ID_SERVICE_LOOP_STATE
};
} // namespace

// Weak default: a normal definition of the same name elsewhere in the program takes its place at
// link time. The index counts from the test base, so slot DEV_FUN_TEST_ID_BASE + 2 arrives here as
// 2.
__attribute__((weak)) const Dev_Fun_Entry *Dev_Fun_Test_Entry(uint32_t index) {
    (void)index;
    // Without a replacement, every test number is looked up as not found.
    return nullptr;
}

// Returns the entry only if the slot is known and of the wanted kind, otherwise null. The result
// points at the entry itself, not at a copy.
const Dev_Fun_Entry *Dev_Fun_Lookup(uint32_t slot, uint8_t kind) {
    // The two empty markers are sorted out before any range test, so neither can be taken for a
    // test number or a table index.
    if (slot == DEV_FUN_SLOT_NONE || slot == DEV_FUN_SLOT_UNSET) return nullptr;
    const Dev_Fun_Entry *e;
    if (slot >= DEV_FUN_TEST_ID_BASE) {
        e = Dev_Fun_Test_Entry(slot - DEV_FUN_TEST_ID_BASE);
        if (e == nullptr) return nullptr;
    } else if (slot < DEV_FUN_ID_COUNT) {
        e = &Dev_Fun_Table[slot];
    } else {
        // Numbers between the end of the table and the test base belong to nothing; reading the
        // table there would run past its end.
        return nullptr;
    }
    // The kind guards the union: calling through another member would use a wrong signature.
    // Asking for DEV_FUN_KIND_NONE is refused too, since the empty first row would match it and
    // hand out a null pointer.
    if (e->kind != kind || kind == DEV_FUN_KIND_NONE) return nullptr;
    return e;
}

// The return value says whether a function ran, and its own answer goes to result. When nothing
// ran, result keeps what the caller put there, so a caller can preset its default.
uint8_t Dev_Fun_Call_Polling(uint32_t slot, uint32_t rec, uint8_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_POLLING);
    if (e == nullptr) return 0;
    uint8_t r = e->fn.polling(rec);
    // A caller that doesn't need the answer may pass null.
    if (result != nullptr) *result = r;
    return 1;
}

// The ACTIVE port presets its result to 1, so a slot without a processing function counts as a
// refused frame.
uint8_t Dev_Fun_Call_Processing(uint32_t slot, uint32_t rec, uint32_t frame_addr, uint16_t len, uint8_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_PROCESSING);
    if (e == nullptr) return 0;
    uint8_t r = e->fn.processing(rec, frame_addr, len);
    if (result != nullptr) *result = r;
    return 1;
}

// The function gives no answer, so 1 means only that it was called.
uint8_t Dev_Fun_Call_Data_Process(uint32_t slot, uint32_t rec) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_DATA_PROCESS);
    if (e == nullptr) return 0;
    e->fn.data_process(rec);
    return 1;
}

uint8_t Dev_Fun_Call_Input_Type_Get(uint32_t slot, uint32_t rec, uint16_t loop, uint16_t type, uint8_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_INPUT_TYPE_GET);
    if (e == nullptr) return 0;
    uint8_t r = e->fn.input_type_get(rec, loop, type);
    if (result != nullptr) *result = r;
    return 1;
}

// in_rec and in_loop are handed on ahead of the output's own rec and loop; swapping the pairs
// would still compile.
uint8_t Dev_Fun_Call_Output_Ctrl(uint32_t slot, uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop,
                                 uint16_t ctrl) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_OUTPUT_CTRL);
    if (e == nullptr) return 0;
    e->fn.output_ctrl(in_rec, in_loop, rec, loop, ctrl);
    return 1;
}

// The loop state is 16 bits wide, so it can't share the return value with the found flag.
uint8_t Dev_Fun_Call_Loop_State_Get(uint32_t slot, uint32_t rec, uint16_t loop, uint16_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET);
    if (e == nullptr) return 0;
    uint16_t r = e->fn.output_loop_state_get(rec, loop);
    if (result != nullptr) *result = r;
    return 1;
}

// mask, num and ctrl pass through unchecked; ctrl must suit what the called function reads.
uint8_t Dev_Fun_Call_Group_Ctrl(uint32_t slot, uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask,
                                uint8_t num, const uint16_t *ctrl) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_OUTPUT_GROUP_CTRL);
    if (e == nullptr) return 0;
    e->fn.output_group_ctrl(in_rec, in_loop, rec, mask, num, ctrl);
    return 1;
}

// The states buffer is filled, if at all, by the called function and gets no null test here; only
// result may be left out.
uint8_t Dev_Fun_Call_Group_State_Get(uint32_t slot, uint32_t rec, uint8_t mode, uint32_t mask, uint8_t num,
                                     uint16_t *states, uint16_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_OUTPUT_LOOP_GROUP_STATE_GET);
    if (e == nullptr) return 0;
    uint16_t r = e->fn.output_loop_group_state_get(rec, mode, mask, num, states);
    if (result != nullptr) *result = r;
    return 1;
}
