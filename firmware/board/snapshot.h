// The room-state snapshot: 14 bytes in the SPI SRAM at 0x00E100 that keep the global room
// values (room power, global dim, colour temperature, sleep, presence, card, night) across
// software and watchdog resets. A power-on leaves the SRAM random, so the magic, length and
// check byte decide whether it is taken back.
#pragma once

#include <cstdint>

#define SNAPSHOT_MAGIC 168u
#define SNAPSHOT_LEN 14u
#define SNAPSHOT_SAVE_PERIOD_MS 2000u

struct __attribute__((packed)) S_Global_Parameters {
    uint8_t Magic;      // SNAPSHOT_MAGIC
    uint8_t Len;        // SNAPSHOT_LEN
    uint8_t Check;      // inverted sum of the 14 bytes, taken with itself as 0
    uint8_t EleState;   // room power (3 bits of the room-state word)
    uint16_t DimGlobalValue;
    uint16_t CCTValue;
    uint8_t SleepMode_State;
    uint8_t SleepLight_State;
    uint8_t Person_Detected;
    uint8_t CardState;
    uint8_t Rs485CardType;
    uint8_t NeightState; // night state (2 bits of the room-state word)
};
static_assert(sizeof(S_Global_Parameters) == SNAPSHOT_LEN, "S_Global_Parameters layout");

// Main-loop task: at most every 2 s, writes the snapshot when a value changed.
void LOG_Save_Global_Parameters(void);
// Start of the room logic: 0 when the snapshot was valid and restored, 1 when not (the
// defaults for night, sleep and room power are set then).
uint8_t SRAM_PowerOn_Restore_ParaInfo(void);
