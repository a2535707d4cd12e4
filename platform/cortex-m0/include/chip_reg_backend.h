// Cortex-M0: a register is a volatile memory location.
#pragma once

#include <cstdint>

#define CHIP_REG8(a) (*(volatile uint8_t *)(uintptr_t)(a))
#define CHIP_REG32(a) (*(volatile uint32_t *)(uintptr_t)(a))

// The chip spends its cycles by running: nothing to charge.
#define CHIP_CPU_CHARGE(cycles) ((void)sizeof(cycles)) // names the value, evaluates nothing

// Every poll of the SPI flags runs on the chip.
#define CHIP_SPI0_WAIT_PASS() ((void)0)

// One caller at a time is the firmware's own discipline on the chip: nothing to record.
#define CHIP_BUFF_TAKE(buf, name) ((void)0)
#define CHIP_BUFF_GIVE(buf, name) ((void)0)
#define CHIP_BUFF_TAKE_OVER(buf, name) ((void)0)
