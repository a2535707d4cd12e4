// The function slots of device records. A record in the SPI SRAM keeps each of its
// functions (polling, processing and the six device operations) as a 32-bit slot value:
// an index into the one function table Dev_Fun_Table, never a code address. A code address
// read back from external RAM could send the processor anywhere, and would not fit on a
// 64-bit host. 0 and 0xFFFFFFFF mean "no function"; every call through a slot checks the
// index and the kind of the entry first and does nothing when they do not fit.
#pragma once

#include <cstdint>

#define DEV_FUN_SLOT_NONE 0u
#define DEV_FUN_SLOT_UNSET 0xFFFFFFFFu

// Polling function: sends at most one frame, 1 when it sent (the engine then waits).
typedef uint8_t (*fun4_prt)(uint32_t rec);
// Processing function: 0 when the frame at frame_addr was this device's and accepted.
typedef uint8_t (*fun2_prt)(uint32_t rec, uint32_t frame_addr, uint16_t len);
// The six device operations.
typedef void (*Dev_Data_Process_Fn)(uint32_t rec);
typedef uint8_t (*Dev_Input_Type_Get_Fn)(uint32_t rec, uint16_t loop, uint16_t type);
typedef void (*Dev_Output_Ctrl_Fn)(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl);
typedef uint16_t (*Dev_Output_Loop_State_Get_Fn)(uint32_t rec, uint16_t loop);
typedef void (*Dev_Output_Group_Ctrl_Fn)(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask, uint8_t num,
                                         const uint16_t *ctrl);
typedef uint16_t (*Dev_Output_Loop_Group_State_Get_Fn)(uint32_t rec, uint8_t mode, uint32_t mask, uint8_t num,
                                                       uint16_t *states);

enum Dev_Fun_Kind : uint8_t {
    DEV_FUN_KIND_NONE = 0,
    DEV_FUN_KIND_POLLING,
    DEV_FUN_KIND_PROCESSING,
    DEV_FUN_KIND_DATA_PROCESS,
    DEV_FUN_KIND_INPUT_TYPE_GET,
    DEV_FUN_KIND_OUTPUT_CTRL,
    DEV_FUN_KIND_OUTPUT_LOOP_STATE_GET,
    DEV_FUN_KIND_OUTPUT_GROUP_CTRL,
    DEV_FUN_KIND_OUTPUT_LOOP_GROUP_STATE_GET,
};

struct Dev_Fun_Entry {
    uint8_t kind; // Dev_Fun_Kind
    union {
        fun4_prt polling;
        fun2_prt processing;
        Dev_Data_Process_Fn data_process;
        Dev_Input_Type_Get_Fn input_type_get;
        Dev_Output_Ctrl_Fn output_ctrl;
        Dev_Output_Loop_State_Get_Fn output_loop_state_get;
        Dev_Output_Group_Ctrl_Fn output_group_ctrl;
        Dev_Output_Loop_Group_State_Get_Fn output_loop_group_state_get;
    } fn;
};

// Slot values: each family's functions get their index here, in one place.
enum Dev_Fun_Id : uint32_t {
    DEV_FUN_ID_NONE = DEV_FUN_SLOT_NONE,
    DEV_FUN_ID_PC_TEST_PROCESSING, // the PC test device's frames
    DEV_FUN_ID_SWI_POLLING,        // key panel: indicator frame
    DEV_FUN_ID_SWI_PROCESSING,     // key panel: key and acknowledgement frames
    DEV_FUN_ID_SWI_INTYPE_GET,     // key panel: pending key events
    DEV_FUN_ID_SWI_OUTPUT_CTRL,    // key panel: indicators
    DEV_FUN_ID_SWI_LOOP_STATE,     // key panel: indicator states
    // Bus I/O module: polling and processing only, no device operations.
    DEV_FUN_ID_N7IO_POLLING,
    DEV_FUN_ID_N7IO_PROCESSING,
    // Relay outputs: the H3 relay module and the bus I/O module's relays.
    DEV_FUN_ID_H3RELAY_POLLING,
    DEV_FUN_ID_H3RELAY_PROCESSING,
    DEV_FUN_ID_N7RELAY_POLLING,
    DEV_FUN_ID_N7RELAY_PROCESSING,
    DEV_FUN_ID_HVOUT_CONTROL,
    DEV_FUN_ID_HVOUT_LOOP_STATE,
    DEV_FUN_ID_HVOUT_GROUP_CTRL,
    DEV_FUN_ID_HVOUT_GROUP_READ,
    // Low-voltage input and output views on the bus I/O module.
    DEV_FUN_ID_LVINPUT_DATA_PROCESS,
    DEV_FUN_ID_LVINPUT_INPUT_TYPE_GET,
    DEV_FUN_ID_LVOUTPUT_DATA_PROCESS,
    DEV_FUN_ID_LVOUTPUT_CONTROL,
    DEV_FUN_ID_LVOUTPUT_LOOP_STATE,
    // Service device.
    DEV_FUN_ID_SERVICE_DATA_PROCESS,
    DEV_FUN_ID_SERVICE_INPUT_TYPE_GET,
    DEV_FUN_ID_SERVICE_CONTROL,
    DEV_FUN_ID_SERVICE_LOOP_STATE,
    DEV_FUN_ID_COUNT,
};

// Slot values from DEV_FUN_TEST_ID_BASE up name entries of a second table that only test
// and tool builds link (test families for the bus engine); the chip image has none, so
// those slots hold no function there.
#define DEV_FUN_TEST_ID_BASE 0x8000u
// The test table's entry at index (slot - DEV_FUN_TEST_ID_BASE), or nullptr. The firmware
// has a default without entries; a test build links its own.
const Dev_Fun_Entry *Dev_Fun_Test_Entry(uint32_t index);

// The entry a slot value names, when it holds a function of that kind; else nullptr.
const Dev_Fun_Entry *Dev_Fun_Lookup(uint32_t slot, uint8_t kind);

// Calls through a slot. Each returns 1 when a function was called (its result, if any, in
// *result), 0 when the slot holds no function of that kind.
uint8_t Dev_Fun_Call_Polling(uint32_t slot, uint32_t rec, uint8_t *result);
uint8_t Dev_Fun_Call_Processing(uint32_t slot, uint32_t rec, uint32_t frame_addr, uint16_t len, uint8_t *result);

// Calls of the six device operations through a record's slots (Struct_Dev_Fun_Info). Each
// returns 1 when a function was called (its result, if any, in *result), 0 when the slot
// holds no function of that kind; result may be NULL.
uint8_t Dev_Fun_Call_Data_Process(uint32_t slot, uint32_t rec);
uint8_t Dev_Fun_Call_Input_Type_Get(uint32_t slot, uint32_t rec, uint16_t loop, uint16_t type, uint8_t *result);
uint8_t Dev_Fun_Call_Output_Ctrl(uint32_t slot, uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop,
                                 uint16_t ctrl);
uint8_t Dev_Fun_Call_Loop_State_Get(uint32_t slot, uint32_t rec, uint16_t loop, uint16_t *result);
uint8_t Dev_Fun_Call_Group_Ctrl(uint32_t slot, uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask,
                                uint8_t num, const uint16_t *ctrl);
uint8_t Dev_Fun_Call_Group_State_Get(uint32_t slot, uint32_t rec, uint8_t mode, uint32_t mask, uint8_t num,
                                     uint16_t *states, uint16_t *result);
