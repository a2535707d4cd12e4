// Host board: a register access goes through the simulated peripherals, so that reads
// and writes have the side effects of the real registers (a read of the receive buffer
// pops the FIFO, a write of the watchdog counter feeds it, ...).
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
uint8_t hb_reg_read8(uint32_t addr);
void hb_reg_write8(uint32_t addr, uint8_t v);
uint32_t hb_reg_read32(uint32_t addr);
void hb_reg_write32(uint32_t addr, uint32_t v);
// Ownership of the shared scratch buffers: `where` ("file:line") takes or gives back buf.
void hb_buff_take(const void *buf, const char *name, const char *where);
void hb_buff_give(const void *buf, const char *name, const char *where);
void hb_buff_take_over(const void *buf, const char *name, const char *where);
}

// A charge point: its "file:line" and what was charged there (listed by the board from
// its first charge on).
struct hb_charge_site {
    const char *where;
    uint64_t unlisted; // HB_CHARGE_UNLISTED until the board has listed the point, then 0
    uint64_t calls;
    uint64_t cycles;
};
// Added to the time a charge would end, it sends the first charge of a point to the board
// (no time the board reaches is that late), at no more cost than the addition.
#define HB_CHARGE_UNLISTED (uint64_t(1) << 62)
// Spends cycles of firmware CPU time at a charge point.
extern "C" void hb_cpu_charge(hb_charge_site *site, uint32_t cycles);

// What a charge needs to know to pass without the board: a charge that ends before
// limit_ns moves the clock itself (nothing falls due, nothing is preempted); any other goes
// to hb_cpu_charge. The board keeps limit_ns up to date (0: every charge asks the board).
struct hb_charge_fast {
    uint64_t *now_ns;
    uint64_t limit_ns;
    uint64_t cycles;                 // every cycle charged in this process
    std::atomic<const char *> last;  // the last charge point (the hang guard reads it)
};
extern hb_charge_fast hb_fast_charge;

[[gnu::always_inline]] inline void hb_cpu_charge_fast(hb_charge_site *site, uint32_t cycles) {
    hb_charge_fast &f = hb_fast_charge;
    uint64_t t = *f.now_ns + uint64_t(cycles) * 125u / 4u;
    if (__builtin_expect(t + site->unlisted < f.limit_ns, 1)) {
        *f.now_ns = t;
        site->calls++;
        site->cycles += cycles;
        f.cycles += cycles;
        f.last.store(site->where, std::memory_order_relaxed);
        return;
    }
    hb_cpu_charge(site, cycles);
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
// Each charge point keeps its own record, so that a charge costs the simulation little.
#define CHIP_CPU_CHARGE(cycles)                                                                          \
    do {                                                                                                 \
        static hb_charge_site kz_charge_site_ = {__FILE__ ":" CHIP_CHARGE_STR(__LINE__), HB_CHARGE_UNLISTED, \
                                                 0, 0};                                                  \
        hb_cpu_charge_fast(&kz_charge_site_, uint32_t(cycles));                                          \
    } while (0)
#define CHIP_BUFF_TAKE(buf, name) hb_buff_take(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_GIVE(buf, name) hb_buff_give(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_TAKE_OVER(buf, name) hb_buff_take_over(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
