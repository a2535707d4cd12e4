#include "devices/card_state_dev.h"

// The card-state family creates its records here once it is built.
void TQM_RS485_CardState_AddTo_PollingPort(void) {}
void TQM_RS485_CardState_AddTo_ActivePort(void) {}
