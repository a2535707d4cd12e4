// The local (not polled) device list and its 5 ms poll.
#pragma once

void KZR_Nor_Dev_ModeTask(void);
