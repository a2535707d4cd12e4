// Debug text on UART1 (512000 baud): each line is enabled by a class bit of Dbg_Switch
// and starts with the milliseconds since start and since the previous line.
#pragma once

#include <cstdint>

#define DBG_BIT_SYS_STATUS 0
#define DBG_BIT_NET_STATUS 1
#define DBG_BIT_DEVICE_STATUS 2
#define DBG_BIT_LOGIC_STATUS 3
#define DBG_BIT_COLORTEMP_STATUS 4
#define DBG_BIT_CONDITION_STATUS 6

extern uint32_t Dbg_Switch;

void Dbg_Println(uint32_t cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Dbg_Print(uint32_t cls, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Dbg_Print_Buff(uint32_t cls, const char *text, const uint8_t *buf, uint32_t len);
