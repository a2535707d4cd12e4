// What the parts of the host board tell each other; not seen by firmware or tests.
#pragma once

#include <cstdint>

#include "chip_reg_backend.h"
#include "host_board.h"

// The virtual clock (hb_now_ns) and the SRAM's bytes (hb_sram), read without a call: the
// SPI memories read them at every byte.
inline uint64_t hb_clock_ns(void) { return *hb_fast_charge.now_ns; }
extern uint8_t *hb_sram_bytes;

// ---- provided by the SPI memories (sim_spi.cpp)
// Register access of SPI0 (R8_SPI0_BUFFER, R8_SPI0_INT_FLAG) routed here by the register file.
uint8_t hb_spi_reg_read8(uint32_t addr);
void hb_spi_reg_write8(uint32_t addr, uint8_t v);
// The level of PA12 changed (high selects the SRAM, low the flash); an access of a part
// lasts while it is selected.
void hb_spi_select(int pa12_level);
// One byte exchanged on SPI0 (the caller has already let its time pass).
uint8_t hb_spi_exchange(uint8_t mosi);
// The chip was reset (the memories keep their contents; a transfer in progress ends).
void hb_spi_chip_reset(void);
// Power-on: the flash ends any busy operation and clears its write latch; the SRAM
// is filled with pseudo-random bytes chosen by key.
void hb_spi_power_on(uint64_t key);

// ---- provided by the board core
// Power is lost now (power-cut test): the boot ends; in process the reset hook is called
// with HB_RESET_POWER_CUT.
[[noreturn]] void hb_power_lost(void);
// Ends the current boot with a reset of the given kind (hb_reset_kind).
[[noreturn]] void hb_reset(int kind);

// A component's own state that must survive boots (the flash's write latch and busy time,
// operation counters, the power-cut plan): the same zeroed area in every boot of a run,
// and fresh at hb_init. At most 64 KB per component.
enum { HB_AREA_SPI = 0, HB_AREA_CORE = 1, HB_AREA_COUNT = 4 };
void *hb_component_area(int id, uint32_t size);

// The configuration the board was set up with (hb_init or hb_run_unit).
const hb_config *hb_current_config(void);
