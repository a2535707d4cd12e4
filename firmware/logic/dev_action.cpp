/*
 * Holds the one shared record of room values and reads or changes three fields of its room-state
 * word: room power, night light and rent state. Each setter replaces the whole word but keeps the
 * bits of the other fields.
 */
#include "logic/dev_action.h"

KZR_DevAction_Manage_G DevActionGlobal;

uint8_t DevAction_EleState_Get(void) {
    return U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_EleState_POS, U64COND_EleState_WIDTH);
}

// The field takes three bits from bit 5, so state 2 is stored as 0x40; higher bits of state are
// dropped.
void DevAction_EleState_Set(uint8_t state) {
    DevActionGlobal.DevActionU64Cond =
        U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_EleState_POS, U64COND_EleState_WIDTH, state);
}

uint8_t DevAction_NeightState_Get(void) {
    return U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_NeightState_POS, U64COND_NeightState_WIDTH);
}

void DevAction_NeightState_Set(uint8_t state) {
    DevActionGlobal.DevActionU64Cond =
        U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_NeightState_POS, U64COND_NeightState_WIDTH, state);
}

uint8_t DevAction_RoomState_Get(void) {
    return U64Cond_Get(DevActionGlobal.DevActionU64Cond, U64COND_RoomState_POS, U64COND_RoomState_WIDTH);
}

void DevAction_RoomState_Set(uint8_t state) {
    DevActionGlobal.DevActionU64Cond =
        U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_RoomState_POS, U64COND_RoomState_WIDTH, state);
}
