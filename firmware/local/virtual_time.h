// The day/night device (type 47, DEV_Virtual_Time, address 1): created at every start after
// the logic file's local devices; it keeps TimeState of the room-state word at 2 (day) or 3
// (night) from the calendar and the day range the server sets.
#pragma once

#include <cstdint>

struct __attribute__((packed)) VIRTUALTIME_STRUCT {
    uint8_t DayStart; // hours 0..23
    uint8_t DayEnd;
};
#define DEV_VIRTUAL_TIME_ADDR 1u

// Creates the record (private 6 and 18) on the local list and sets TimeState to 2 (day).
// 1 when the record was stored.
uint8_t KZR_Nor_Dev_VirtualTime_Default_Init(void);
