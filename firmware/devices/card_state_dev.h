// The card-state bus device (type 39, Dev_RS485_CardState; second build line): the loader
// adds one to the POLL list and one to the ACTIVE list, which announce the room power state.
#pragma once

#include <cstdint>

// Each appends the record to its list and counts it in the port manager when stored.
void TQM_RS485_CardState_AddTo_PollingPort(void);
void TQM_RS485_CardState_AddTo_ActivePort(void);
