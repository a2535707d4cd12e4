// The global room values shared by every subsystem (DevActionGlobal). The room logic owns
// the record; fields join it as the modules that use them are built.
#pragma once

#include <cstdint>

struct __attribute__((packed)) KZR_DevAction_Manage_G {
    uint32_t pc_addr; // SRAM address of the PC test device's record, 0 when there is none
};

extern KZR_DevAction_Manage_G DevActionGlobal;
