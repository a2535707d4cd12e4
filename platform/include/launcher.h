// What the launcher (boot loader) and the firmware share.
#pragma once

#include <cstdint>

#define LAUNCHER_VERSION_TEXT_ADDR 0x1000u // 20-byte version text in the chip flash
#define LAUNCHER_VERSION_TEXT_LEN 20u
#define FIRMWARE_START_ADDR 0x5000u // the firmware's vector table

// The launcher leaves two flag bytes in the SPI SRAM before it starts the firmware; they
// tell how the chip was reset (their addresses belong to the SPI SRAM map).
#define LAUNCHER_FLAG_SOFTWARE 0u
#define LAUNCHER_FLAG_POWER_ON 1u
#define LAUNCHER_FLAG_MANUAL 3u
#define LAUNCHER_FLAG_WAKE_UP 5u
