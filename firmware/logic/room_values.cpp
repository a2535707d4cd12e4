/*
 * Keeps a few room-wide bytes in one file-local record, which plain getters and setters copy out
 * and in. Values are stored exactly as given, with no range check.
 */
#include "logic/room_values.h"

namespace {
struct Room_Values {
    uint8_t Devi;
    uint8_t InputType, InputAddr, InputLoop;
    uint8_t CardInFlag;
    uint8_t TimeSyncFlag;
    uint8_t Service_16;
};
// Zero at every start, as the room logic's record is.
Room_Values rv;
} // namespace

uint8_t Room_Devi_Get(void) { return rv.Devi; }
void Room_Devi_Set(uint8_t coord) { rv.Devi = coord; }
// The three bytes describe one event, so they are replaced together; Room_Input_Get hands back the
// same triple.
void Room_Input_Set(uint8_t type, uint8_t addr, uint8_t loop) {
    rv.InputType = type;
    rv.InputAddr = addr;
    rv.InputLoop = loop;
}
void Room_Input_Get(uint8_t *type, uint8_t *addr, uint8_t *loop) {
    *type = rv.InputType;
    *addr = rv.InputAddr;
    *loop = rv.InputLoop;
}
uint8_t Room_CardInFlag_Get(void) { return rv.CardInFlag; }
void Room_CardInFlag_Set(uint8_t v) { rv.CardInFlag = v; }
uint8_t Room_TimeSyncFlag_Get(void) { return rv.TimeSyncFlag; }
void Room_TimeSyncFlag_Set(uint8_t v) { rv.TimeSyncFlag = v; }
uint8_t Room_Service16_Get(void) { return rv.Service_16; }
void Room_Service16_Set(uint8_t v) { rv.Service_16 = v; }
