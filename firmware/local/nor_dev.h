// The local list (port 0): the devices inside the unit that no bus polls (the low-voltage
// views on the bus I/O module, the services, the dry-contact curtain, the presence detector,
// the day/night device, colour temperature, the local scene restore). They are ordinary
// device records with the full device interface; every 5 ms the main loop runs each one's
// Dev_Data_Process operation. The list is the last of the four: it starts where the ACTIVE
// list ends (SRAM word 8) and ends at SRAM word 12; records join it through
// Add_Nor_Device_To_List2 (bus/dev_list.h).
#pragma once

#include <cstdint>

struct __attribute__((packed)) KZR_NORDEV_Manage_G {
    uint8_t NorDeviceNum; // records in the local list: the poll walks exactly this many
    uint8_t NorDevicei;   // reserved
};

extern KZR_NORDEV_Manage_G NorDevInfoGlobal;

#define KZR_NOR_DEV_POLL_PERIOD_MS 5u

// Main-loop task: one pass over the local list every 5 ms.
void KZR_Nor_Dev_ModeTask(void);
// One pass: Dev_Data_Process of every local record of a polled type.
void KZR_Nor_Dev_Polling_Task(void);
// 1 for the local types the poll runs.
uint8_t KZR_Nor_Dev_Polled_Type(uint8_t type);
