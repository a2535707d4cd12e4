// Low-voltage output view (type 3, Dev_Host_LVoutput): a local record over the bus I/O
// module's 5 digital outputs. Actions switch its 20 loops; its 5 ms pass first takes the
// module's DO states over once they are known, then passes each changed loop 0-4 into the
// module's record, whose driver sends it. Loops 5-19 keep their state in the view only.
#pragma once

#include <cstdint>

#define LVOUTPUT_LOOPS 20u
#define LVOUTPUT_STATE_SLOTS 32u

struct __attribute__((packed)) NOR_LVOUTPUT_INFO {
    uint8_t DevLVoutputState[LVOUTPUT_STATE_SLOTS];     // wanted state: 1 on, 0 off
    uint8_t DevLVoutputStateLast[LVOUTPUT_STATE_SLOTS]; // state last passed to the module
    uint8_t LVoutputLoopValidNum;                       // always 20
    uint32_t DevN7IOAddr;                               // the bus I/O module's record
    uint8_t init_flag;                                  // 1 after the module's states were taken
};
static_assert(sizeof(NOR_LVOUTPUT_INFO) == 70, "NOR_LVOUTPUT_INFO layout");

// Creates the view with its 20 loops and the bus I/O module of address 0 (0 when none).
void KZR_Nor_Dev_LVoutput_Init(uint8_t addr);
// Dev_Data_Process: the 5 ms pass.
void Dev_LVoutput_Dis(uint32_t rec);
// Dev_Output_Ctrl: low byte of the control word 1 on, 2 off, 4 toggle.
void TQM_LVoutput_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl);
// Dev_Output_Loop_State_Get: 1 on, 2 off; 0 for a null record or a loop out of range.
uint16_t LVoutput_Loop_State(uint32_t rec, uint16_t loop);
