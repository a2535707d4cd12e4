// The key panel driver (type 6, DEV_RS485_SWT, on the POLL and ACTIVE ports): a wall panel
// with up to 32 keys and up to 32 indicators, the last of which is its backlight. The panel
// reports key events (press, release, hold) in its short frame; the driver keeps each event
// pending in the record until the action engine consumes it, queues it into the room-state
// ring, marks the room as occupied and steps the key's multi-press number. The other way,
// whenever an indicator's wanted state changes, the unit sends the panel an indicator frame
// and sends it again at each turn of the port until the panel acknowledges, at most
// retry_num times in all; at the next turn without an acknowledgement the panel counts as
// offline, until it is heard again.
//
// Panel short frame (the knob uses it too): [address][command][data...][sum], the sum being
// the plain 8-bit sum (SOR_CRC) of the bytes before it.
//   panel -> unit, command 3: key states, 2 bits per key (key k in byte 2 + k / 4 at bit
//                             2 (k mod 4)): 0 none, 1 press, 2 release, 3 hold; 5..10 bytes
//   panel -> unit, command 6: acknowledgement of the indicator frame, 5..10 bytes
//   unit -> panel, command 6: indicator states, bit i of byte 2 + i / 8 = indicator i on; the
//                             bitmap has 2 bytes for up to 16 indicators, else (n + 7) / 8
#pragma once

#include <cstdint>

#include "bus/dev_list.h"

#define SWI_KEYS_MAX 32u
#define SWI_OUTPUTS_MAX 32u
#define SWI_KEY_EVENT_KEYS_MAX 30u // Dev_Swi_InType_Get answers 0 from this key number on
#define SWI_FRAME_MIN 5u
#define SWI_FRAME_MAX 10u
#define SWI_CMD_KEYS 3u
#define SWI_CMD_LED 6u
#define SWI_LED_FRAME_MAX (3u + SWI_OUTPUTS_MAX / 8u) // 7 bytes for 32 indicators

// Key events in DevReadBuf.
#define SWI_KEY_NONE 0u
#define SWI_KEY_PRESS 1u
#define SWI_KEY_RELEASE 2u
#define SWI_KEY_HOLD 3u

// The private data of a key panel or knob record (274 bytes).
struct __attribute__((packed)) RS485_SWI_INFO {
    KZR_COMM_RECORD_G comm_record;
    uint8_t DevReadBuf[SWI_KEYS_MAX];       // per key: pending event
    uint8_t DevReadBuf_last[SWI_KEYS_MAX];  // not used by the key panel
    uint8_t KeyBitValue[4];                 // not used by the key panel
    uint8_t DevSendBuf[SWI_OUTPUTS_MAX];    // per indicator: wanted state, 0 off
    uint8_t DevSendBuf_last[SWI_OUTPUTS_MAX]; // indicator states of the last indicator frame
    uint8_t H3IORepeatFlag;
    uint8_t SwtInputValidNum;    // keys, at most 32
    uint8_t SwtOutputValidNum;   // indicators, at most 32; the last one is the backlight
    uint8_t SwtRelayLedCtrlFlag; // 1 while an indicator frame waits for its acknowledgement
    uint8_t SwtRelayLedCtrlCnt;  // indicator frame sends left
    uint8_t KeyCntChangFlag;
    uint8_t SwtCycleStep;
    uint8_t DevSendCnt;          // cleared by every accepted frame
    uint8_t DevOffline;          // 1 offline
    uint8_t DevOfflineLast;      // state last written to the fault ring
    uint8_t SwitchInitFlag;      // 1 until the first indicator frame has been prepared
    uint8_t SwitchSn;
    uint8_t MultiValidNo[SWI_KEYS_MAX]; // per key: multi-press actions (the action-table build)
    uint8_t MultiNumber[SWI_KEYS_MAX];  // per key: current press number 1..MultiValidNo
    // The knob's own fields.
    uint16_t RotaryValue[5];
    uint8_t RotaryValue_Flag;
    uint8_t RotaryBL_Flag;
    uint8_t RotaryCCTValue_Flag;
    uint8_t Rotary_PageFlag;
    uint8_t RotaryBL;
    uint8_t RotaryBL_Last;
    uint8_t RotaryDisplayLight;
    uint8_t RL_Upper_limit;
    uint8_t RL_Lower_limit;
    uint8_t RL_Upper_limit_Last;
    uint8_t RL_Lower_limit_Last;
    uint8_t RL_Limit_Flag;
    uint32_t Rotary_PageEn;
    uint32_t Rotary_PageEnLast;
};
#define RS485_SWI_INFO_LEN 274u
#define RS485_SWI_MultiValidNo_OFFSET 180u
#define RS485_SWI_MultiValidNo_LEN 32u
static_assert(sizeof(RS485_SWI_INFO) == RS485_SWI_INFO_LEN, "RS485_SWI_INFO layout");
static_assert(__builtin_offsetof(RS485_SWI_INFO, MultiValidNo) == RS485_SWI_MultiValidNo_OFFSET,
              "MultiValidNo offset");
#define RS485_SWI_RotaryValue_OFFSET 244u
static_assert(__builtin_offsetof(RS485_SWI_INFO, RotaryValue) == RS485_SWI_RotaryValue_OFFSET, "RotaryValue offset");

// What creation takes from the device's declaration in the logic file.
struct Key_Panel_Decl {
    uint8_t port;      // 1 POLL or 2 ACTIVE; others create nothing
    uint8_t addr;
    uint32_t baud;
    uint8_t retry_num; // indicator frame sends per change
    uint16_t wait_time;
    uint8_t version;   // Protocol: 1 is the touch panel with its frames
    uint16_t input_num;
    uint16_t output_num;
};
// Creates the record (the port's device_num raised when stored); its address, or 0.
uint32_t TQM_RS485_Switch_Create(const Key_Panel_Decl *decl);
// The registry's creation function: a panel from its declaration in the logic file.
struct LOGICFILE_DEVICE_INFO;
void TQM_RS485_Switch_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);
// Protocol 1 set-up of a record being created: polling and processing functions, the
// indicator frame sends, the first-frame flag.
void KZR_485_Dev_Touch_Switch_Init(Device_Public_Information_G *hdr, RS485_SWI_INFO *swi);

// Polling function: the indicator frame when an indicator change is unacknowledged; 1 sent.
uint8_t TQM_Touch_SwitchCycleDis(uint32_t rec);
// Processing function: 0 when the frame was a key panel's and accepted, 1 otherwise.
uint8_t TQM_Rs485_Touch_Swi_Check(uint32_t rec, uint32_t frame_addr, uint16_t len);
// Frame handler of an accepted frame (len checked, 5..10 bytes).
void TQM_Touch_Rs485_Swi_Pro(Device_Public_Information_G *hdr, const uint8_t *frame, RS485_SWI_INFO *swi,
                             uint16_t len);
// Builds and sends the indicator frame.
void TQM_Touch_Switch_ctrl(const Device_Public_Information_G *hdr, const RS485_SWI_INFO *swi);
// The indicator frame of n indicators (at most 32) into out (SWI_LED_FRAME_MAX bytes); its length.
uint8_t Swi_Led_Frame_Build(uint8_t addr, const uint8_t *states, uint8_t n, uint8_t *out);

// Device operations.
// Dev_Input_Type_Get: consumes a pending event t of key k; 0 when none, else 2 n + 1 with n
// the key's press number (0 without multi-press actions), kept to 8 bits.
uint8_t Dev_Swi_InType_Get(uint32_t rec, uint16_t key, uint16_t event);
// Dev_Output_Ctrl: indicator i on (way 1), off (way 2) or toggled (way 4).
void Dev_Swi_Output_Ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t indicator, uint16_t ctrl);
// Dev_Output_Loop_State_Get: 1 on, 2 off, 0 for no such indicator.
uint16_t Dev_Swi_Loop_State(uint32_t rec, uint16_t indicator);

// Online state for the PC tool's device-state list: 1 online, 2 offline.
uint8_t Get_Switch_Online_Status(uint32_t rec);

// The panel's private data RS485_SWI_INFO (274 bytes, shared with the rotary knob panel)
// holds at this offset MultiValidNo[32]: per key, the number of multi-press actions on it,
// written by the action-table build.
#define RS485_SWI_INFO_LEN 274u
#define RS485_SWI_MultiValidNo_OFFSET 180u
#define RS485_SWI_MultiValidNo_LEN 32u
