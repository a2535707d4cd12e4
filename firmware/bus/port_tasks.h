// Main-loop tasks of the three bus ports: each serves the devices of its list.
#pragma once

void KZR_BUS485Port_ModeTask(void);
void KZR_PollPort_ModeTask(void);
void KZR_ActivePort_ModeTask(void);
