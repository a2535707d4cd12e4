// The network link state machine (the UDP layer and TFTP run inside it).
#pragma once

void NetWork_Task(void);
