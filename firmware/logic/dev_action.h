// The global room values shared by every subsystem (DevActionGlobal). The room logic owns
// the record; fields join it as the modules that use them are built.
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

struct __attribute__((packed)) KZR_DevAction_Manage_G {
    Dev_Action_U64Cond DevActionU64Cond; // the room-state word
    uint32_t pc_addr;          // SRAM address of the PC test device's record, 0 when there is none
    uint16_t DimGlobalValue;   // global dim level, percent (default 100)
    uint16_t CCTValue;         // global colour-temperature value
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
    uint8_t TimeSyncFlag;      // 1 once the server's time was taken; cleared at a network restart
};
static_assert(sizeof(KZR_DevAction_Manage_G) == 34, "KZR_DevAction_Manage_G layout");

extern KZR_DevAction_Manage_G DevActionGlobal;

// The two fields of the room-state word that the snapshot keeps.
uint8_t DevAction_EleState_Get(void);
void DevAction_EleState_Set(uint8_t state);
uint8_t DevAction_NeightState_Get(void);
void DevAction_NeightState_Set(uint8_t state);

// Start of the room logic: clears DevActionGlobal, sets the global dim value and its
// snapshot copy to 100, then takes back the room-state snapshot (the logic-file loader and
// the device creation join here as they are built).
void KZR_DevAction_AllData_Init(void);
