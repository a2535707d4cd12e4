// Relay outputs (type 1, Dev_Host_HVout): up to 24 relay channels as a device record on the
// POLL, ACTIVE or BUS list. The record's Protocol chooses the module behind it: 2, an H3
// relay module of its own on the bus; 1 (address 0 on the BUS list), the relays of the bus
// I/O module, whose record the room logic stores in DevN7IOAddr at start. This module gives
// the creation and the output operations; the room logic only changes the wanted states
// here, and the relay drivers (bus/relay_module.h) take them to the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bus/dev_list.h"
#include "logic/logic_file.h"

#define HVOUT_LOOP_MAX 24u   // channels a record may have
#define HVOUT_STATE_SLOTS 32u
#define HVOUT_PROTOCOL_N7 1u // the bus I/O module's relays
#define HVOUT_PROTOCOL_H3 2u // an H3 relay module

struct __attribute__((packed)) NOR_HVOUT_INFO {
    KZR_COMM_RECORD_G comm_record;
    uint32_t DevChangeFlag;                       // H3: 1 while a set frame is due; N7: bit per changed channel
    uint8_t DevHVoutState[HVOUT_STATE_SLOTS];     // wanted state per channel: 1 on, 0 off
    uint8_t DevHVoutStateLast[HVOUT_STATE_SLOTS]; // state last handled by the driver
    uint8_t DevHVoutSaveState[HVOUT_STATE_SLOTS];
    uint8_t H3Relay_ReadFlag;   // a query is due
    uint8_t HVoutLoopValidNum;  // channels, 1..24
    uint8_t HVoutCtrlCnt;       // sends left for the current change
    uint8_t HVSwitchFlag;       // nothing sets it
    uint8_t HVSwitchCtrlFlag;   // asks for the channel states to be sent again; no driver reads it
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t RELAYSn;            // H3 frame sequence 8..15
    uint8_t init_flag;          // N7: states taken over from the bus I/O module
    uint32_t DevN7IOAddr;       // N7: the bus I/O module's record
};
static_assert(sizeof(NOR_HVOUT_INFO) == 150, "NOR_HVOUT_INFO layout");
#define NOR_HVOUT_INFO_LEN 150u
// DevN7IOAddr (u32): written by the room logic into each relay record of protocol 1 at
// address 0 once the lists are built.
#define NOR_HVOUT_DevN7IOAddr_OFFSET offsetof(NOR_HVOUT_INFO, DevN7IOAddr)

// The channels a record's count allows, kept to the state arrays.
inline uint8_t HVout_Loops(const NOR_HVOUT_INFO &p) {
    return p.HVoutLoopValidNum > HVOUT_LOOP_MAX ? uint8_t(HVOUT_LOOP_MAX) : p.HVoutLoopValidNum;
}

// Creation from a declaration of type 1 on the POLL, ACTIVE or BUS port (any other port
// creates nothing): the port's device count grows by one when the record is stored.
void KZR_Nor_Dev_HVout_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);

// Device operations. Control word exactly 1 (on) or 2 (off).
void TQM_HVout_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl);
// 1 when the channel is on, else 2; 0 for a null record or a channel out of range.
uint16_t HVout_Loop_State(uint32_t rec, uint16_t loop);
// Per masked channel below min(num, channels): state 1 on, 2 off.
void TQM_HVout_Group_Ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask, uint8_t num,
                          const uint16_t *states);
// Scene-state check of the masked channels against their targets: type 1 gives 2 when any
// differs, else 1; type 2 gives 1 when any channel meant on is not, else 2; other types 0.
uint16_t TQM_HVout_Group_Read(uint32_t rec, uint8_t type, uint32_t mask, uint8_t num, uint16_t *states);
