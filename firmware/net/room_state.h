// The room-state ring and the power-change block in the SPI SRAM. Device drivers queue their
// state changes as 6-byte records into the ring; the device-state report carries them to
// the server and its acknowledgement retires them. The power-change block keeps the values
// of the power-change report (room power, presence).
//
// Ring pointers (write, read, in flight) are valid from 0xD010 to 0xD7EA; 0xD7EA means the
// end of the area, where the next record goes to 0xD010. The batch of the last report runs
// from the read pointer to the in-flight pointer.
#pragma once

#include <cstdint>

#include "board/sram_map.h"

struct __attribute__((packed)) UDP_RoomState_Record {
    uint8_t DevType; // Enum_Dev_Type
    uint8_t DevAddr;
    uint16_t DevLoop;
    uint16_t DevState;
};
static_assert(sizeof(UDP_RoomState_Record) == 6, "UDP_RoomState_Record layout");

#define ROOMSTATE_RECORD_LEN 6u
#define ROOMSTATE_RING_BYTES (SRAM_RoomState_End_Addr - SRAM_RoomState_Start_Addr) // 2010: 335 records

// Power-change block: pending bits, then per channel the current and the last reported
// value, then a u32 SysTick_1ms stamp per channel that the writer sets with a new value.
#define SRAM_PowerChange_Pending_Addr 0x00C011u
#define SRAM_PowerChange_Current_Addr(ch) (0x00C012u + 2u * (ch))
#define SRAM_PowerChange_Reported_Addr(ch) (0x00C013u + 2u * (ch))
#define SRAM_PowerChange_Periodic_Addr 0x00C01Au
#define SRAM_PowerChange_Stamp_Addr(ch) (0x00C01Cu + 4u * (ch))
#define POWERCHANGE_CH_ELE 0      // room power (EleState)
#define POWERCHANGE_CH_PRESENCE 3 // presence detector's last event number
#define POWERCHANGE_CHANNELS 4

// Queues one record. When the ring is full the oldest record gives way.
void Udp_Addtion_Roomstate(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state);

// Start-up: empty the report rings with all three pointers each, so that a late
// acknowledgement cannot move a read pointer to a place left from before the reset.
void Udp_RoomState_Ring_Reset(void);
void DevFault_Ring_Reset(void);
// Start-up: the power-change bytes 0xC011..0xC01A and the four stamps become 0.
void Udp_PowerChange_Block_Clear(void);
