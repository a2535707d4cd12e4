// Low-voltage input view (type 2, Dev_Host_LVinput): a local record over the bus I/O
// module's dry-contact inputs. Its 5 ms pass turns the module's input channels into
// pending events that actions wait for: the key events of key-type channels as the module
// reports them, press and release on level channels (motion sensors and dry contacts), and
// hold on held dry contacts. The levels present when the module's states first become
// known are recorded without events.
#pragma once

#include <cstdint>

#include "bus/dev_list.h"

#define LVINPUT_LOOP_MAX 20u

struct __attribute__((packed)) NOR_LVINPUT_INFO {
    KZR_COMM_RECORD_G comm_record;            // stays zero
    uint8_t DevReadBuf[LVINPUT_LOOP_MAX];     // pending event: 0 none, 1 press, 2 release, 3 hold
    uint8_t DevReadBufLast[LVINPUT_LOOP_MAX]; // last level: 1 closed, 2 open (key channels: last event)
    uint32_t DevN7IOAddr;                     // the bus I/O module's record, 0 when none
    uint8_t LVinputValidNum;                  // loops actions may ask for, at most 20
    uint8_t DevSendCnt, DevOffline, DevOfflineLast, DevSn; // stay zero
    uint8_t Dev_Init_Flag;                    // 1 after the first pass that handled the inputs
    uint8_t Send_Type;
    uint8_t DI_Type[6], DI_Start[6], DI_Report_En[6], DI_LastStart[6], DI_Detection_Time[6]; // stay zero
    uint16_t Version, control_flag, DI_set_flag, Last_DI_set_flag, DI_Level_Actual_Start;   // stay zero
    uint32_t DI_Actual_State, DI_Perfect_State, inquire_tick;                              // stay zero
    uint32_t HoldTick[LVINPUT_LOOP_MAX];      // SysTick_1s at the press, then at the last hold
};
static_assert(sizeof(NOR_LVINPUT_INFO) == 219, "NOR_LVINPUT_INFO layout");

// Event codes of DevReadBuf.
#define LVINPUT_EV_PRESS 1u
#define LVINPUT_EV_RELEASE 2u
#define LVINPUT_EV_HOLD 3u

// Creates the view (called by the bus I/O module's DI loader once the inputs are set up)
// with min(count, 20) loops; without a bus I/O module of address 0 nothing is created.
void KZR_Nor_Dev_LVinput_Init(uint8_t addr, uint16_t count);
// Dev_Data_Process: the 5 ms pass.
void Dev_LVinput_Dis(uint32_t rec);
// Dev_Input_Type_Get: 1 when the loop's pending event is the type asked (it is consumed).
uint8_t Dev_LVinput_InType_Get(uint32_t rec, uint16_t loop, uint16_t type);
// For the presence detector: the view's Dev_Init_Flag (1 once its first pass handled the
// module's inputs), and in *level the loop's last level (DevReadBufLast: 1 closed, 2 open;
// key loops their last event; 0 for a loop out of range).
uint8_t Dev_LVinput_Level_Get(uint32_t rec, uint16_t loop, uint8_t *level);
