// Host board: a register access goes through the simulated peripherals, so that reads
// and writes have the side effects of the real registers (a read of the receive buffer
// pops the FIFO, a write of the watchdog counter feeds it, ...).
#pragma once

#include <cstdint>

extern "C" {
uint8_t hb_reg_read8(uint32_t addr);
void hb_reg_write8(uint32_t addr, uint8_t v);
uint32_t hb_reg_read32(uint32_t addr);
void hb_reg_write32(uint32_t addr, uint32_t v);
// Spends cycles of firmware CPU time at the charge point `where` ("file:line").
void hb_cpu_charge(uint32_t cycles, const char *where);
// Ownership of the shared scratch buffers: `where` ("file:line") takes or gives back buf.
void hb_buff_take(const void *buf, const char *name, const char *where);
void hb_buff_give(const void *buf, const char *name, const char *where);
void hb_buff_take_over(const void *buf, const char *name, const char *where);
}

namespace hb_reg {
// A register named in a statement of its own, `(void)R8_UART0_LSR;`, is read as on the chip
// (a status register cleared by reading it): the access happens when the unused temporary ends.
struct Reg8 {
    uint32_t addr;
    mutable bool used = false;
    ~Reg8() { if (!used) hb_reg_read8(addr); }
    operator uint8_t() const { used = true; return hb_reg_read8(addr); }
    const Reg8 &operator=(uint8_t v) const { used = true; hb_reg_write8(addr, v); return *this; }
    const Reg8 &operator|=(uint8_t v) const { used = true; hb_reg_write8(addr, uint8_t(hb_reg_read8(addr) | v)); return *this; }
    const Reg8 &operator&=(uint8_t v) const { used = true; hb_reg_write8(addr, uint8_t(hb_reg_read8(addr) & v)); return *this; }
};
struct Reg32 {
    uint32_t addr;
    mutable bool used = false;
    ~Reg32() { if (!used) hb_reg_read32(addr); }
    operator uint32_t() const { used = true; return hb_reg_read32(addr); }
    const Reg32 &operator=(uint32_t v) const { used = true; hb_reg_write32(addr, v); return *this; }
    const Reg32 &operator|=(uint32_t v) const { used = true; hb_reg_write32(addr, hb_reg_read32(addr) | v); return *this; }
    const Reg32 &operator&=(uint32_t v) const { used = true; hb_reg_write32(addr, hb_reg_read32(addr) & v); return *this; }
};
} // namespace hb_reg

#define CHIP_REG8(a) (hb_reg::Reg8{uint32_t(a)})
#define CHIP_REG32(a) (hb_reg::Reg32{uint32_t(a)})

#define CHIP_CHARGE_STR2(x) #x
#define CHIP_CHARGE_STR(x) CHIP_CHARGE_STR2(x)
#define CHIP_CPU_CHARGE(cycles) hb_cpu_charge(uint32_t(cycles), __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_TAKE(buf, name) hb_buff_take(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_GIVE(buf, name) hb_buff_give(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_TAKE_OVER(buf, name) hb_buff_take_over(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
