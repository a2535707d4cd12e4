// The global room values that the bus I/O module, its views and the service device set or
// read beside the room-state word: the action task's scan position and the last
// low-voltage input event, the card-in mark, the time-sync bits and the copy of the sleep
// service. They belong to DevActionGlobal; until the room logic's record carries them,
// they are kept here, and these accessors are the one place that reaches them.
#pragma once

#include <cstdint>

// Devi: list position (DevCoord) of the input device the action task examines next.
uint8_t Room_Devi_Get(void);
void Room_Devi_Set(uint8_t coord);
// InputType, InputAddr, InputLoop: the last low-voltage input event (nothing reads them).
void Room_Input_Set(uint8_t type, uint8_t addr, uint8_t loop);
void Room_Input_Get(uint8_t *type, uint8_t *addr, uint8_t *loop);
// CardInFlag: 1 after room power was switched on, until a sleep action consumes it.
uint8_t Room_CardInFlag_Get(void);
void Room_CardInFlag_Set(uint8_t v);
// TimeSyncFlag: bit 0 a server time was received, bit 1 the bus I/O module's clock is to
// be set. The server-time handling sets 3 after every server time; a network restart 0.
#define TIMESYNC_SERVER_TIME 0x01u
#define TIMESYNC_SET_MODULE_CLOCK 0x02u
uint8_t Room_TimeSyncFlag_Get(void);
void Room_TimeSyncFlag_Set(uint8_t v);
// Service_16: copy of service loop 15 (the sleep service), written by each packing.
uint8_t Room_Service16_Get(void);
void Room_Service16_Set(uint8_t v);
