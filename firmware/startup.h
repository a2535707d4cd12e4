// Start-up: the environment set-up, the reset reason and the main loop's task list.
#pragma once

#include <cstdint>

// Reset reason, written at SRAM 0x00B015 at every start and reported to the server once.
enum Reset_Reason_E : uint32_t {
    RESET_REASON_SOFTWARE = 1,
    RESET_REASON_POWER_ON = 2,
    RESET_REASON_MANUAL = 3,
    RESET_REASON_WAKE_UP = 4,
    RESET_REASON_WATCHDOG_KNOWN = 5, // watchdog, reported by a launcher V04.7 or V04.8
    RESET_REASON_WATCHDOG_OTHER = 6, // watchdog, reported by any other launcher
    RESET_REASON_INVALID_FLAGS = 7,
};

extern uint32_t ProjectCode; // hotel project code of the network protocol
extern uint8_t Versions[4];  // bytes 0..2: configuration (logic-file) version
extern uint8_t MACAddr[6];

// The reset reason from the launcher's flag bytes F and G and its version text.
uint32_t Reset_Reason_Decide(uint8_t f, uint8_t g, const char *launcher_text);
void Environment_Variable_Init(void);
void Main_Loop_Pass(void); // one pass of the main loop's task list
