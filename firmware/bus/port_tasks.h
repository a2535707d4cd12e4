// Main-loop tasks of the three bus ports: each serves the devices of its list, or passes the
// PC tool's frames through, by the port's mode (bus/port_manage.h).
#pragma once

#include <cstdint>

// Called once per main-loop pass, after the UART receive tasks.
void KZR_BUS485Port_ModeTask(void);
void KZR_PollPort_ModeTask(void);
void KZR_ActivePort_ModeTask(void);

// One step of each engine (run by the mode tasks in modes 1 and 3).
void KZR_BUS_Polling_Task2(void);
void KZR_PollPort_Task(void);
void KZR_ActivePort_Task(void);

// Pass-through (mode 2): the PC tool's frames queued in the port's transmit ring are sent
// on the bus, at most 480 bytes each, and what the bus answers is uploaded.
void BUS485Port_Passthrough_Task(void);
void Poll485Port_Passthrough_Task(void);
void Act485Port_Passthrough_Task(void);

// A driver that must be served next on the ACTIVE port (an indicator change, a relay
// output) names its record here: the next ACTIVE step serves and polls it.
void KZR_Active_Set_List_Addr(uint32_t rec);
