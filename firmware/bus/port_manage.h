// The managers of the three bus ports: each port's mode and the rate its UART runs at.
// The bus engine owns these records; fields join them as the port engines are built.
#pragma once

#include <cstdint>

// Port modes (port_mode).
#define Port_Normal_Mode 1
#define Port_Passthrough_mode 2
#define Port_Monitoring_mode 3 // normal operation, every frame also copied to the PC tool

struct __attribute__((packed)) KZR_BUS_Manage_G {
    uint8_t port_mode;
    uint32_t baud; // rate the UART currently runs at
};
static_assert(sizeof(KZR_BUS_Manage_G) == 5, "KZR_BUS_Manage_G layout");

struct __attribute__((packed)) KZR_POLL_Manage_G {
    uint8_t port_mode;
    uint32_t baud;
};
static_assert(sizeof(KZR_POLL_Manage_G) == 5, "KZR_POLL_Manage_G layout");

struct __attribute__((packed)) KZR_ACTIVE_Manage_G {
    uint8_t port_mode;
    uint32_t baud;
};
static_assert(sizeof(KZR_ACTIVE_Manage_G) == 5, "KZR_ACTIVE_Manage_G layout");

extern KZR_BUS_Manage_G BUS485_Info;   // BUS port, UART3
extern KZR_POLL_Manage_G Poll485_Info; // POLL port, UART0
extern KZR_ACTIVE_Manage_G Act485_Info; // ACTIVE port, UART2
