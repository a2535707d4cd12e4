// The delay list: one node per target loop that some action output delays (a corridor light
// that goes off five minutes after the key press) or blinks. The action-table build creates
// the nodes once at start; the output routines of the action engine arm, re-arm or cancel a
// node with DevDly_InfoSet; the delay task visits one node every 10 ms and carries out its
// control once the deadline has passed.
//
// Node Struct_Dev_Dly (17 bytes, little-endian) at 0x4F8000 + 17 n:
//   0 DevType (0: a scene), 1 DevDlyAddr u32 (device record or action slot), 5 DevOutputLoop
//   u16 (from 0): the node's key, identified by address and loop; 7 DlyBlinkFlag (0 once,
//   1 repeat after every expiry, 2 once more then close), 8 DlyBlinkTime (count, unit as
//   last armed), 10 DevOutputType u16 (control state to apply), 12 DlyExcuteFlag (1 armed),
//   13 DlyExcuteTime u32 (deadline, a SysTick_1ms value; 0 = at the next visit).
#pragma once

#include <cstdint>

#include "board/sram_map.h"

#define DevDlyStructLen 17u
#define DevDlyNumMax ((SRAM_DevDly_List_End_Addr - SRAM_DevDly_List_Start_Addr) / DevDlyStructLen) // 1927
#define DEV_DLY_KEY_LEN 7u
#define DEV_DLY_TASK_PERIOD_MS 10u

// Delay units (DelayWeight).
#define DELAY_TIME_NONE 0
#define DELAY_TIME_MS 1
#define DELAY_TIME_S 2
#define DELAY_TIME_MIN 3
#define DELAY_TIME_HOUR 4

// Blink modes (DlyBlinkFlag).
#define DLY_BLINK_ONCE 0
#define DLY_BLINK_REPEAT 1
#define DLY_BLINK_END 2

struct __attribute__((packed)) Struct_Dev_Dly_Core {
    uint8_t DevType;
    uint32_t DevDlyAddr;
    uint16_t DevOutputLoop;
};

struct __attribute__((packed)) Dev_Dly_Value {
    uint8_t DelayCont;
    uint8_t DelayWeight;
};

struct __attribute__((packed)) Struct_Dev_Dly {
    Struct_Dev_Dly_Core DevDlyCore;
    uint8_t DlyBlinkFlag;
    Dev_Dly_Value DlyBlinkTime;
    uint16_t DevOutputType;
    uint8_t DlyExcuteFlag;
    uint32_t DlyExcuteTime;
};
static_assert(sizeof(Struct_Dev_Dly) == DevDlyStructLen, "Struct_Dev_Dly layout");
static_assert(sizeof(Struct_Dev_Dly_Core) == DEV_DLY_KEY_LEN, "Struct_Dev_Dly_Core layout");
#define DEV_DLY_TARGET_OFFSET 1u // DevDlyAddr, then DevOutputLoop

inline uint32_t DevDly_Node_Addr(uint16_t n) { return SRAM_DevDly_List_Start_Addr + uint32_t(n) * DevDlyStructLen; }

// The node of (target, loop), created idle when there is none yet; 0 when the area is full.
uint32_t Add_DevDly_To_List(uint8_t type, uint32_t target, uint16_t loop);
// The node of (target, loop), or 0.
uint32_t DevDlyAddr_Get(uint32_t target, uint16_t loop);
// Arms (execute 1), re-arms or cancels (execute 0) a node: delay = count | unit << 8; blink
// DLY_BLINK_*. Nothing happens for node 0 or an invalid unit (5 or more).
void DevDly_InfoSet(uint32_t node, uint8_t execute, uint16_t state, uint16_t delay, uint8_t blink);
// Main-loop task: every 10 ms, one node.
void KZR_DevDly_Task(void);
// Carries out one node when it is armed and due.
void KZR_DevDly_Process(uint32_t node);
// A node is due when its deadline is 0 or has been reached (on the wrapping tick: the
// longest delay, 255 hours, is far below 2^31 ms).
inline bool DevDly_Due(uint32_t now, uint32_t deadline) { return deadline == 0 || int32_t(now - deadline) >= 0; }
