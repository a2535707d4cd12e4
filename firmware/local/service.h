// The service device (type 4, Dev_Host_Service): the room's 64 on/off services (room power,
// do not disturb, make up room, call, the front-desk rent states and more). Actions switch
// them through the output operation and react to their changes through the input
// operation; the 5 ms change detector reports every change to the server as a room-state
// record and packs the first fourteen services into the room-state word. There is at most
// one service device: the network layer, the presence detector and the scene-state memory
// reach it, by type 4 and address 0, through the access routines below.
#pragma once

#include <cstdint>

#include "bus/dev_list.h"
#include "logic/logic_file.h"

#define Service_Num_MAX 64u

struct __attribute__((packed)) NOR_SERVICE_INFO {
    uint8_t DevChangeFlag[Service_Num_MAX];       // pending event: 1 on, 2 off, 3 first power-on, 4 power only
    uint8_t DevServiceState[Service_Num_MAX];     // 1 on, 2 off, 0 never set
    uint8_t DevServiceStateLast[Service_Num_MAX]; // as last handled by the change detector
    uint8_t ServiceLoopValidNum;                  // always 64
    uint8_t is_first_power_on;                    // 1: the next room-power-on is a first power-on
};
static_assert(sizeof(NOR_SERVICE_INFO) == 194, "NOR_SERVICE_INFO layout");

// Service loops (0-based; the room-state records and the logic file count from 1).
enum Enum_Dev_Service : uint8_t {
    Service_Ele = 0,  // room power
    Service_Dnd = 1,  // do not disturb
    Service_Clean = 2, // make up room
    Service_Call = 3,
    Service_Wash = 4,
    Service_CheckOut = 5,
    Service_Wait = 6,
    Service_Sos = 7,
    Service_Meals = 8,
    Service_Food_Plate = 9,
    Service_Luggage = 10,
    Service_Strong = 11,
    Service_Door = 12,    // follows presence port 1, inverted
    Service_Warning = 13, // follows loop 23, inverted
    Service_15 = 14,
    Service_16 = 15,      // sleep service
    Service_22 = 21,
    Service_24 = 23,
    Service_PMS_Rented = 24,
    Service_PMS_CheckOut = 25,
    Service_PMS_Waiting = 26,
    Service_PMS_Vacant = 27,
    Service_32 = 31, // presence ports 2..10: loops 31..39
    Service_40 = 39,
};

// Event and control codes.
#define SERVICE_ON 1u
#define SERVICE_OFF 2u
#define SERVICE_FIRST_POWER_ON 3u
#define SERVICE_POWER_ONLY 4u

// Creation from the logic file's declaration (type 4 on the local list): the address from
// the declaration, the initial states, room power by the snapshot and the reset reason.
void KZR_Nor_Dev_Service_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len);

// Device operations.
void TQM_Service_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl);
uint8_t Dev_Service_InType_Get(uint32_t rec, uint16_t loop, uint16_t type);
uint16_t Service_Loop_State(uint32_t rec, uint16_t loop);
void Dev_Service_Dis(uint32_t rec); // the 5 ms change detector

// Access routines (the service device of type 4 and address 0; 1 when there is none).
// Sets bit i mod 8 of byte i / 8 for every loop that is on; other bits stay as the caller
// cleared them. Used by the scene-state memory and the periodic room report.
uint8_t ServiceInfo_Get_ALL_Loop_State(uint8_t *bitmap8);
// Every loop on (bit set) or off, current and last alike, events cleared, the room-state
// word packed: no events, no room-state records. 1 also for a null bitmap.
uint8_t ServiceInfo_Set_ALL_Loop_State(const uint8_t *bitmap8);
// Front-desk rent state 1..4 (exactly one of loops 24..27 on; 1 and 2 also mark the next
// room power-on as the first); the change detector raises the events and records. Other
// values change nothing (result 0).
uint8_t ServiceInfo_Set_RoomState(uint8_t state);
// Presence port 1..10 to state 1 or 2: port 1 sets loop 12 inverted, port p loop p + 29;
// current and last alike, so no event and no record. 2: port out of range, 3: bad state.
uint8_t ServiceInfo_Set_VirtualCard_LoopState(uint8_t port, uint8_t state);
// Marks (or clears) the next room power-on as the first.
uint8_t ServiceInfo_Set_first_power_on(uint8_t value);
// Packs loops 0..13 into the room-state word, loop 15 into Service_16, and room power into
// the power-change cells.
void Dev_Action_CondService_Get(const NOR_SERVICE_INFO *info);
