// The global room values shared by every subsystem (DevActionGlobal). The room logic owns
// the record.
#pragma once

#include <cstdint>

// The room-state word (Dev_Action_U64Cond): 64 bits, stored little-endian, bit fields
// counted from bit 0 up. Action conditions test it; the same layout is each action's
// condition set, where a field of 0 means "any value". Fields are read and written by
// value through the helpers below, never through a pointer into the packed record.
typedef uint64_t Dev_Action_U64Cond;

// Position and width of each field of the word.
#define U64COND_DevActionOutFlag_POS 0
#define U64COND_DevActionOutFlag_WIDTH 1
#define U64COND_RoomState_POS 1 // room rent state 1..4
#define U64COND_RoomState_WIDTH 3
#define U64COND_EleCtrlFlag_POS 4
#define U64COND_EleCtrlFlag_WIDTH 1
#define U64COND_EleState_POS 5 // room power: 1 on, 2 off
#define U64COND_EleState_WIDTH 3
#define U64COND_DndState_POS 8
#define U64COND_DndState_WIDTH 3
#define U64COND_CleanState_POS 11
#define U64COND_CleanState_WIDTH 3
#define U64COND_CallState_POS 14
#define U64COND_CallState_WIDTH 3
#define U64COND_WashState_POS 17
#define U64COND_WashState_WIDTH 3
#define U64COND_CheckOutState_POS 20
#define U64COND_CheckOutState_WIDTH 3
#define U64COND_WaitState_POS 23
#define U64COND_WaitState_WIDTH 3
#define U64COND_SosState_POS 26
#define U64COND_SosState_WIDTH 3
#define U64COND_RentState_POS 29
#define U64COND_RentState_WIDTH 3
#define U64COND_LockState_POS 32
#define U64COND_LockState_WIDTH 3
#define U64COND_LuggageState_POS 35
#define U64COND_LuggageState_WIDTH 3
#define U64COND_StrongState_POS 38
#define U64COND_StrongState_WIDTH 3
#define U64COND_DoorState_POS 41
#define U64COND_DoorState_WIDTH 3
#define U64COND_WarningState_POS 44
#define U64COND_WarningState_WIDTH 3
#define U64COND_BacklightState_POS 47
#define U64COND_BacklightState_WIDTH 3
#define U64COND_SeasonState_POS 50
#define U64COND_SeasonState_WIDTH 3
#define U64COND_TimeState_POS 53 // 2 day, 3 night
#define U64COND_TimeState_WIDTH 3
#define U64COND_NeightFlag_POS 56
#define U64COND_NeightFlag_WIDTH 1
#define U64COND_NeightState_POS 57 // night-light machine, NightMode_E
#define U64COND_NeightState_WIDTH 2

enum EleState_E : uint8_t { EleState_On = 1, EleState_Off = 2 };
enum NightMode_E : uint8_t { NightModeClose = 0, NightModeStart = 1, NightModeOpen = 2, NightModeNone = 3 };

inline uint8_t U64Cond_Get(Dev_Action_U64Cond word, unsigned pos, unsigned width) {
    return uint8_t((word >> pos) & ((1u << width) - 1u));
}
inline Dev_Action_U64Cond U64Cond_Set(Dev_Action_U64Cond word, unsigned pos, unsigned width, uint8_t value) {
    const uint64_t mask = uint64_t((1u << width) - 1u) << pos;
    return (word & ~mask) | ((uint64_t(value) << pos) & mask);
}

// The global room values (DevActionGlobal): cleared at every start of the room logic.
struct __attribute__((packed)) KZR_DevAction_Manage_G {
    uint16_t DevActionNum;     // action records (at most DevActionNumMax)
    uint16_t DevActioni;       // reserved
    uint16_t DevDlyNum;        // delay nodes (at most DevDlyNumMax)
    uint16_t DevDlyi;          // the delay task's next node
    uint16_t TqmMapDevNum;     // voice-map entries
    uint8_t TqmMapDevi;        // reserved
    uint8_t DevNum;            // device records in the four lists
    uint8_t DevBusNum;         // reserved: the per-port counts live in the port managers
    uint8_t DevPollNum;
    uint8_t DevActiveNum;
    uint8_t DevNorNum;
    uint8_t Devi;              // the action task's next device (a DevCoord)
    uint8_t TimeGetFlag;       // kept by the server time handling
    Dev_Action_U64Cond DevActionU64Cond; // the room-state word
    uint16_t SleepActionNo;    // ActionNo of the first sleep action, 0 when none
    uint32_t DevLockAddr;      // record of the lock device, 0 when none
    uint8_t Lock485Addr;       // bus address of the lock device
    uint32_t pc_addr;          // SRAM address of the PC test device's record, 0 when there is none
    uint16_t CheckMapDevNum;   // reserved
    uint8_t CheckTypeNum;      // reserved
    uint8_t CheckMapList[4];   // reserved
    uint8_t OffLineDevType;    // the last panel that went offline
    uint8_t OffLineDevAddr;
    uint8_t InputType;         // the last low-voltage input event
    uint8_t InputAddr;
    uint8_t InputLoop;
    uint8_t People_Flag;       // someone is in the room (a key was pressed)
    uint8_t ServerCtrl;        // 1 while a scene run asked for by DevActionCtrl is under way
    uint8_t CardInFlag;        // room power was switched on, until a sleep action consumes it
    uint16_t DimGlobalValue;   // global dim level, percent (default 100)
    uint16_t DimLoopLightMax;  // brightest loop level
    uint8_t TimeSyncFlag;      // bit 0 server time received; bit 1 set the bus I/O module's clock
    uint8_t DayStart;          // hours at which day and night begin
    uint8_t DayEnd;
    uint8_t VC_ConNToSGruop;   // presence-detector table counts
    uint8_t VC_ConNToSSubset;
    uint8_t VC_ConSToNGruop;
    uint8_t VC_ConSToNSubset;
    uint8_t VC_PortNum;
    uint16_t CCTValue;         // global colour-temperature value
    uint8_t Dim_Lower_limit;   // global dim limits
    uint8_t Dim_Upper_limit;
    uint8_t Service_16;        // copy of the sleep service loop
    uint8_t sram_save_flag;    // 168 when the room-state snapshot was valid at this start
    uint8_t Last_EleState;     // room power last saved in the snapshot
    uint8_t SleepMode_State;   // 1 while the room is in sleep mode
    uint8_t Last_SleepMode_State;
    uint8_t SleepLight_State;  // 1 while the sleep light is on
    uint8_t Last_SleepLight_State;
    uint8_t Person_Detected;   // presence state kept across resets
    uint8_t Last_Person_Detected;
    uint16_t Last_DimGlobalValue;
    uint16_t Last_CCTValue;
    uint8_t CardState;         // card state kept across resets
    uint8_t Last_CardState;
    uint8_t Rs485CardType;     // card type kept across resets
    uint8_t Last_Rs485CardType;
    uint8_t Last_NeightState;
};
static_assert(sizeof(KZR_DevAction_Manage_G) == 86, "KZR_DevAction_Manage_G layout");

extern KZR_DevAction_Manage_G DevActionGlobal;

// TimeSyncFlag bits. The server-time handling sets both after every server time; the bus
// I/O module's poll sends its clock and clears bit 1; a network restart clears the byte.
#define TIMESYNC_SERVER_TIME 0x01u
#define TIMESYNC_SET_MODULE_CLOCK 0x02u

// The two fields of the room-state word that the snapshot keeps.
uint8_t DevAction_EleState_Get(void);
void DevAction_EleState_Set(uint8_t state);
uint8_t DevAction_NeightState_Get(void);
void DevAction_NeightState_Set(uint8_t state);
// The room's rent state in the room-state word (1 rented, 2 checked out, 3 waiting, 4 vacant).
uint8_t DevAction_RoomState_Get(void);
void DevAction_RoomState_Set(uint8_t state);

// Start of the room logic, once at start-up before the watchdog runs: clears the port
// managers, the local list and DevActionGlobal, sets the global dim value and its snapshot
// copy to 100, takes back the room-state snapshot, loads the logic file (device lists,
// ports, action table), runs the action-table passes, writes every record's coordinates and
// finds the lock device and the PC test device.
void KZR_DevAction_AllData_Init(void);
