// The watchdog: enabled at the end of start-up, reloaded with 125 by every feed; it resets
// the chip about 0.54 s after the last feed.
#pragma once

#include <cstdint>

#define WDT_RELOAD_VALUE 125

void WDT_Init(void);
void WDT_Feed(void);
uint8_t WDT_Enabled(void);
