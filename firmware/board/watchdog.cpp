/*
 * Starts the watchdog reset, refills its counter on every feed and remembers that it was started.
 */
#include "board/watchdog.h"

#include "chip.h"

namespace {
uint8_t wdt_enabled;
}

// The counter is refilled straight after the reset is enabled, so the first period starts from the
// full reload value.
void WDT_Init(void) {
    WWDG_ResetCfg(ENABLE);
    R8_WDOG_COUNT = WDT_RELOAD_VALUE;
    wdt_enabled = 1;
}

void WDT_Feed(void) { R8_WDOG_COUNT = WDT_RELOAD_VALUE; }

uint8_t WDT_Enabled(void) { return wdt_enabled; }
