// The action table: one record per action (scene) of the logic file, in 1 KB slots of the
// SPI SRAM from 0x400000, in the order of the file's DeviceAction frames. The scan builds each
// record at once; once every device record exists, two passes resolve the inputs and
// outputs to record addresses, mark shared inputs, number multi-press actions, create the
// delay nodes (first pass) and link immediate outputs to the delay node of their target loop
// (second pass). The action engine works from these records only.
//
// Record slot layout (DEV_ACTION_INFO, 864 bytes; the rest of the 1 KB slot is zero, and so
// is every record byte from data_len on):
//   0 ActionNo u16, 2 DevActionName[32], 34 input DevType, 35 DevAddr, 36 inAddr u16 (from 0),
//   38 inType u16, 40 DevActionU64Cond (conditions), 48 SceneExcute, 49 SceneState,
//   50 SceneStateLast, 51 SceneReuseFlag, 52 MultiSetFlag, 53 MultiNumber, 54 MultiValidNo,
//   55 SceneTypeFlag, 56 DevAddrIn u32, 60 CheckVal, 61 data_len u16 (64 + 16 x outputs),
//   63 DevCtrlNum, 64 + 16k output k: its 8-byte Dev_Action_OutCfg, DevActionOutAddr u32,
//   DevDlyAddr u32.
// CheckVal makes the data_len bytes sum to 0xFF.
#pragma once

#include <cstdint>

#include "board/sram_map.h"
#include "logic/dev_action.h"

#define DevActionNumMax 960u
#define DevCtrlNumMax 50u
#define DEV_ACTION_INFO_LEN 864u
#define DEV_ACTION_HEAD_LEN 64u   // the record up to its outputs
#define DEV_ACTION_OUTCFG_LEN 8u  // an output as the file gives it
#define DEV_ACTION_OUTPUT_LEN 16u // an output in the record
static_assert(SRAM_DevAction_List_Start_Addr + DevActionNumMax * SRAM_DevAction_List_Size ==
                  SRAM_DevAction_List_End_Addr,
              "action area");

// Execution modes the build looks at.
#define LIGHT_SCENE_SLEEP 4
#define LIGHT_SCENE_MULTI 11

// Control ways the build looks at (low byte of a control state).
#define DEV_CTRLWAY_OPEN 0x01
#define DEV_CTRLWAY_CLOSE 0x02
#define DEV_CTRLWAY_RELATESCENE 0x03
#define CFG_Dev_CtrlWay_Is_RelateBlink 0x0E
#define CFG_Dev_CtrlWay_Is_OnlyBright 0x12

// Offsets in the DeviceAction payload.
#define DEVACTION_PAYLOAD_INTYPE_OFFSET 0u
#define DEVACTION_PAYLOAD_INADDR_OFFSET 1u
#define DEVACTION_PAYLOAD_EVENTNO_OFFSET 2u // only logged
#define DEVACTION_PAYLOAD_INLOOP_OFFSET 4u
#define DEVACTION_PAYLOAD_INEVENT_OFFSET 6u
#define DEVACTION_PAYLOAD_COND_OFFSET 8u
#define DEVACTION_PAYLOAD_MODE_OFFSET 48u
#define DEVACTION_PAYLOAD_NAME_OFFSET 49u
#define DEVACTION_PAYLOAD_NO_OFFSET 81u
#define DEVACTION_PAYLOAD_OUTNUM_OFFSET 115u
#define DEVACTION_PAYLOAD_OUT_OFFSET 116u

// An output as the file gives it: the first six bytes are the device action DevActionCtrl takes.
struct __attribute__((packed)) Dev_Action_OutCfg {
    uint8_t DevType;        // target device type; 0 = a scene
    uint8_t DevAddr;
    uint16_t DevOutputLoop; // from 0 for devices; the scene's ActionNo for a scene
    uint16_t DevCtrlState;  // control way in the low byte, value in the high byte
    uint8_t DelayCont;      // delay count, 0 = at once
    uint8_t DelayWeight;    // delay unit (DELAY_TIME_MS .. DELAY_TIME_HOUR)
};
static_assert(sizeof(Dev_Action_OutCfg) == DEV_ACTION_OUTCFG_LEN, "Dev_Action_OutCfg layout");

struct __attribute__((packed)) Dev_Action_Output {
    Dev_Action_OutCfg DevActionOutCfg;
    uint32_t DevActionOutAddr; // target record (device record or action slot), 0 = none
    uint32_t DevDlyAddr;       // delay node of the target loop, 0 = none
};
static_assert(sizeof(Dev_Action_Output) == DEV_ACTION_OUTPUT_LEN, "Dev_Action_Output layout");

struct __attribute__((packed)) Dev_Action_Core {
    uint16_t ActionNo;
    uint8_t DevActionName[32];
};

struct __attribute__((packed)) Dev_Action_Input {
    uint8_t DevType; // input device type
    uint8_t DevAddr; // input device address
    uint16_t inAddr; // input loop, from 0
    uint16_t inType; // input event
};

struct __attribute__((packed)) Dev_Action_Cond {
    Dev_Action_U64Cond DevActionU64Cond; // conditions; bit 0 set: the action never fires
};

struct __attribute__((packed)) Dev_Action_State {
    uint8_t SceneState;     // engine: 1 open, 2 close, 0 never computed
    uint8_t SceneStateLast;
    uint8_t SceneReuseFlag; // another action has the same input (device, loop, event)
    uint8_t MultiSetFlag;   // numbered as a member of a multi-press group
    uint8_t MultiNumber;    // press number (1..) that runs this action
    uint8_t MultiValidNo;   // in the group's first action: the group's size
    uint8_t SceneTypeFlag;
    uint32_t DevAddrIn;     // record of the input device, 0 = none
};

struct __attribute__((packed)) DEV_ACTION_INFO {
    Dev_Action_Core DevActionCore;
    Dev_Action_Input DevActionInput;
    Dev_Action_Cond DevActionCond;
    uint8_t SceneExcute; // execution mode
    Dev_Action_State DevActionState;
    uint8_t CheckVal;
    uint16_t data_len;   // 64 + 16 x DevCtrlNum
    uint8_t DevCtrlNum;  // outputs, 0..50
    Dev_Action_Output DevActionOutput[DevCtrlNumMax];
};
static_assert(sizeof(DEV_ACTION_INFO) == DEV_ACTION_INFO_LEN, "DEV_ACTION_INFO layout");

// Slot offsets of the fields that scans read alone.
#define DEV_ACTION_ActionNo_OFFSET 0u
#define DEV_ACTION_Name_OFFSET 2u
#define DEV_ACTION_Input_OFFSET 34u
#define DEV_ACTION_Cond_OFFSET 40u
#define DEV_ACTION_SceneExcute_OFFSET 48u
#define DEV_ACTION_SceneState_OFFSET 49u
#define DEV_ACTION_DevAddrIn_OFFSET 56u
#define DEV_ACTION_CheckVal_OFFSET 60u
#define DEV_ACTION_DataLen_OFFSET 61u
#define DEV_ACTION_DevCtrlNum_OFFSET 63u
// The passes write the record from SceneReuseFlag on; bytes 0..50 stay as the build wrote them.
#define DEV_ACTION_PASS_FIRST 51u
static_assert(__builtin_offsetof(DEV_ACTION_INFO, DevActionState) + __builtin_offsetof(Dev_Action_State, DevAddrIn) ==
                  DEV_ACTION_DevAddrIn_OFFSET,
              "DevAddrIn offset");
static_assert(__builtin_offsetof(DEV_ACTION_INFO, CheckVal) == DEV_ACTION_CheckVal_OFFSET, "CheckVal offset");

inline uint32_t DevAction_Slot_Addr(uint16_t n) {
    return SRAM_DevAction_List_Start_Addr + uint32_t(n) * SRAM_DevAction_List_Size;
}

// ---- the build, during the scan
// Between DevAction_Build_Begin and DevAction_Build_End (the loader's scan) each record's
// head is built at the start of Global_Large_Buff, held meanwhile; its outputs go straight
// into the index's stage in spare (spare_len bytes of RAM that the scan does not use
// meanwhile), which holds the passes' index of the records on its way to the SRAM, and the
// rest of Global_Large_Buff serves the index too. The scan stores only the record's bytes up
// to SceneStateLast; the first pass, which always follows, writes the rest of every slot.
// Without room for a stage the image is the whole slot, its bytes past the record zero from
// one record to the next. A record built outside a scan takes the buffer for itself and is
// written whole.
void DevAction_Build_Begin(uint8_t *spare, uint16_t spare_len);
void DevAction_Build_End(void);
// Builds one record from a DeviceAction payload whose length holds its outputs, and stores it.
void Logic_DevAction_Add(const uint8_t *payload);
// Copies the outputs (DevCtrlNum of them, from the first one in the payload) into the record
// and normalises them: loops from 0, the value 100 for the scene-following ways, no unit
// without a delay. Returns 1 when one output qualifies a sleep action for the night light.
uint8_t Logic_Action_Output_DataGet(DEV_ACTION_INFO *rec, const uint8_t *first_output);
// Stores a record in the next free slot: image is the whole slot as it is to be, the record
// (CheckVal made here) and zeros after its data_len bytes up to 1 KB; during a scan only its
// bytes up to SceneState (the first pass writes the rest).
// staged: the record's outputs where the index's stage holds them already (a scan), else
// NULL (the index takes them from the image).
void Add_DevAction_To_List(uint8_t image[SRAM_DevAction_List_Size], const Dev_Action_OutCfg *staged = nullptr);

// ---- the passes, once the device lists exist
void DevAction_ReuseFlag_Get(void); // inputs, shared inputs, multi-press numbers, outputs, delay nodes
void Expand_DevDly_Get(void);       // immediate outputs linked to their target loop's delay node

// ---- reading and writing records (also for the action engine)
// The inverted 8-bit sum of len bytes of a slot: a record's CheckVal when taken with its
// CheckVal byte 0; 1 with a debug line for len > 1024.
uint8_t DevAction_CheckSum(uint32_t slot, uint16_t len);
// Slot of the first record (lowest slot) whose ActionNo is no, or 0. Reads only the number
// of each slot (the record's check value is not tested).
uint32_t DevAction_No_Get(uint16_t no);
// Compact reads of one field of a slot.
uint16_t DevAction_ActionNo_Read(uint32_t slot);
uint32_t DevAction_AddrIn_Read(uint32_t slot);
// Reads the record of a slot: its head, then the outputs that data_len announces (at most 50);
// the bytes of *rec past data_len are left as they were. 1 when data_len is valid and
// CheckVal holds.
uint8_t DevAction_Record_Read(uint32_t slot, DEV_ACTION_INFO *rec);
// Writes a record back to its slot: CheckVal made afresh over data_len bytes, which are
// written; the rest of the slot keeps the zeros the build left there.
void DevAction_Record_Write(uint32_t slot, DEV_ACTION_INFO *rec);
