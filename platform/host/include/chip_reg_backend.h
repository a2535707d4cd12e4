// Host board: a register access goes through the simulated peripherals, so that reads
// and writes have the side effects of the real registers (a read of the receive buffer
// pops the FIFO, a write of the watchdog counter feeds it, ...).
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
uint8_t hb_reg_read8(uint32_t addr);
void hb_reg_write8(uint32_t addr, uint8_t v);
// hb_reg_write8 of the two registers written most, without finding the register first.
void hb_reg_write8_spi_buffer(uint8_t v);
void hb_reg_write8_wdog_count(uint8_t v);
uint32_t hb_reg_read32(uint32_t addr);
void hb_reg_write32(uint32_t addr, uint32_t v);
// Ownership of the shared scratch buffers: `where` ("file:line") takes or gives back buf.
void hb_buff_take(const void *buf, const char *name, const char *where);
void hb_buff_give(const void *buf, const char *name, const char *where);
void hb_buff_take_over(const void *buf, const char *name, const char *where);
}

// A charge point: its "file:line" and what was charged there. The board finds every point
// through the list of their addresses that the linker gathers in the section
// kz_charge_sites (one pointer per point, beside the record).
struct hb_charge_site {
    const char *where;
    uint64_t calls;
    uint64_t cycles; // of the charges whose cost is not fixed
    uint64_t unit;   // the fixed cost of each charge at this point, 0 when it varies
};
// Spends cycles of firmware CPU time at a charge point.
extern "C" void hb_cpu_charge(hb_charge_site *site, uint32_t cycles);

// What a charge needs to know to pass without the board: a charge that ends before
// limit_ns moves the clock itself (nothing falls due, nothing is preempted); any other goes
// to hb_cpu_charge. The board keeps limit_ns up to date (0: every charge asks the board).
struct hb_charge_fast {
    uint64_t *now_ns;
    uint64_t limit_ns;
    std::atomic<const char *> last;  // the last charge point (the hang guard reads it)
};
extern hb_charge_fast hb_fast_charge;

// unit: the point's fixed cost (known where it is compiled), whose cycles its calls count.
[[gnu::always_inline]] inline void hb_cpu_charge_fast(hb_charge_site *site, uint32_t cycles, uint64_t unit) {
    hb_charge_fast &f = hb_fast_charge;
    uint64_t t = *f.now_ns + uint64_t(cycles) * 125u / 4u;
    if (__builtin_expect(t < f.limit_ns, 1)) {
        *f.now_ns = t;
        site->calls++;
        if (!unit) site->cycles += cycles;
        f.last.store(site->where, std::memory_order_relaxed);
        return;
    }
    hb_cpu_charge(site, cycles);
}

// The SPI master's exchange as its two registers show it, kept by the board: a read of the
// buffer (R8_SPI0_BUFFER) or of the interrupt flags (R8_SPI0_INT_FLAG) needs no call into
// the board while its register time passes as a charge does (nothing falls due before it
// ends) and no byte is stuck on a dead bus. The SRAM and flash drivers poll the flags about
// ten times for every byte they move.
struct hb_spi_master_view {
    int pending;           // an exchange was started and has not been seen to finish
    int pending_stalled;   // ... on a dead bus: it has not reached the part yet
    uint64_t done_ns;      // when the pending exchange finishes
    uint64_t last_poll_ns; // the last look at the flags while it had not
    uint8_t rx_next;       // the byte the pending exchange receives
    uint8_t rx_done;       // the byte the last finished exchange received
};
extern "C" hb_spi_master_view hb_spi_master;

namespace hb_reg {
constexpr uint32_t kSpiBuffer = 0x40004006u;  // R8_SPI0_BUFFER
constexpr uint32_t kSpiIntFlag = 0x40004008u; // R8_SPI0_INT_FLAG
constexpr uint8_t kSpiFree = 0x40;            // RB_SPI_FREE
constexpr uint32_t kWdogCount = 0x40001043u;  // R8_WDOG_COUNT
constexpr uint64_t kRegNs = 100;              // one register access

// AddressSanitizer would check each of the loads below, which then costs more than the call.
#if defined(__SANITIZE_ADDRESS__)
#define HB_REG_SPI_INLINE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HB_REG_SPI_INLINE 0
#endif
#endif
#ifndef HB_REG_SPI_INLINE
#define HB_REG_SPI_INLINE 1
#endif

// A register read: the two SPI master registers without a call while the board allows it,
// with the board's own effects (hb_spi_reg_read8): an exchange whose time is up is finished
// by the look, an unfinished one reads as busy.
[[gnu::always_inline]] inline uint8_t read8(uint32_t addr) {
    if (HB_REG_SPI_INLINE && __builtin_constant_p(addr) && (addr == kSpiBuffer || addr == kSpiIntFlag)) {
        hb_spi_master_view &m = hb_spi_master;
        hb_charge_fast &f = hb_fast_charge;
        uint64_t t = *f.now_ns + kRegNs;
        if (!m.pending_stalled && __builtin_expect(t < f.limit_ns, 1)) {
            *f.now_ns = t;
            if (m.pending) {
                if (t < m.done_ns) {
                    if (addr == kSpiBuffer) return m.rx_done;
                    m.last_poll_ns = t;
                    return 0;
                }
                m.pending = 0;
                m.rx_done = m.rx_next;
            }
            return addr == kSpiBuffer ? m.rx_done : kSpiFree;
        }
    }
    return hb_reg_read8(addr);
}

// A register write: the SPI buffer (every byte of the memories) and the watchdog count (every
// main-loop pass) go straight to their peripheral.
[[gnu::always_inline]] inline void write8(uint32_t addr, uint8_t v) {
    if (__builtin_constant_p(addr) && addr == kSpiBuffer) hb_reg_write8_spi_buffer(v);
    else if (__builtin_constant_p(addr) && addr == kWdogCount) hb_reg_write8_wdog_count(v);
    else hb_reg_write8(addr, v);
}

// The polls of R8_SPI0_INT_FLAG that would find the pending exchange unfinished, at once:
// the clock moves to the last of them, as each would have moved it, when every one of them
// would pass without the board (above) and so without an interrupt. The wait loop calls it
// between polls, where what it looks at besides the flag can only change by an interrupt.
[[gnu::always_inline]] inline void spi0_wait_pass() {
    if (!HB_REG_SPI_INLINE) return;
    hb_spi_master_view &m = hb_spi_master;
    hb_charge_fast &f = hb_fast_charge;
    uint64_t now = *f.now_ns;
    if (!m.pending || m.pending_stalled || now >= m.done_ns) return;
    uint64_t polls = (m.done_ns - now + kRegNs - 1) / kRegNs; // the last of them finds it done
    if (polls < 2) return;
    uint64_t t = now + (polls - 1) * kRegNs;
    if (t >= f.limit_ns) return;
    *f.now_ns = t;
    m.last_poll_ns = t;
}

// A register named in a statement of its own, `(void)R8_UART0_LSR;`, is read as on the chip
// (a status register cleared by reading it): the access happens when the unused temporary ends.
// Always inlined, so that the temporary never reaches memory (sanitizer builds would give
// every register access a stack object of its own otherwise).
#define HB_REG_INLINE [[gnu::always_inline]] inline
struct Reg8 {
    uint32_t addr;
    mutable bool used = false;
    HB_REG_INLINE ~Reg8() { if (!used) hb_reg_read8(addr); }
    HB_REG_INLINE operator uint8_t() const { used = true; return read8(addr); }
    HB_REG_INLINE const Reg8 &operator=(uint8_t v) const { used = true; write8(addr, v); return *this; }
    HB_REG_INLINE const Reg8 &operator|=(uint8_t v) const { used = true; hb_reg_write8(addr, uint8_t(hb_reg_read8(addr) | v)); return *this; }
    HB_REG_INLINE const Reg8 &operator&=(uint8_t v) const { used = true; hb_reg_write8(addr, uint8_t(hb_reg_read8(addr) & v)); return *this; }
};
struct Reg32 {
    uint32_t addr;
    mutable bool used = false;
    HB_REG_INLINE ~Reg32() { if (!used) hb_reg_read32(addr); }
    HB_REG_INLINE operator uint32_t() const { used = true; return hb_reg_read32(addr); }
    HB_REG_INLINE const Reg32 &operator=(uint32_t v) const { used = true; hb_reg_write32(addr, v); return *this; }
    HB_REG_INLINE const Reg32 &operator|=(uint32_t v) const { used = true; hb_reg_write32(addr, hb_reg_read32(addr) | v); return *this; }
    HB_REG_INLINE const Reg32 &operator&=(uint32_t v) const { used = true; hb_reg_write32(addr, hb_reg_read32(addr) & v); return *this; }
};
#undef HB_REG_INLINE
} // namespace hb_reg

#define CHIP_SPI0_WAIT_PASS() hb_reg::spi0_wait_pass()
#define CHIP_REG8(a) (hb_reg::Reg8{uint32_t(a)})
#define CHIP_REG32(a) (hb_reg::Reg32{uint32_t(a)})

#define CHIP_CHARGE_STR2(x) #x
#define CHIP_CHARGE_STR(x) CHIP_CHARGE_STR2(x)
// Each charge point keeps its own record, so that a charge costs the simulation little.
#define CHIP_CPU_CHARGE(cycles)                                                                          \
    do {                                                                                                 \
        static const uint64_t kz_charge_unit_ = __builtin_constant_p(cycles) ? uint32_t(cycles) : 0u;     \
        static hb_charge_site kz_charge_site_ = {__FILE__ ":" CHIP_CHARGE_STR(__LINE__), 0, 0,           \
                                                 kz_charge_unit_};                                       \
        [[gnu::used, gnu::section("kz_charge_sites")]] static hb_charge_site *kz_charge_site_at_ =       \
            &kz_charge_site_;                                                                            \
        hb_cpu_charge_fast(&kz_charge_site_, uint32_t(cycles), kz_charge_unit_);                         \
    } while (0)
#define CHIP_BUFF_TAKE(buf, name) hb_buff_take(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_GIVE(buf, name) hb_buff_give(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
#define CHIP_BUFF_TAKE_OVER(buf, name) hb_buff_take_over(buf, name, __FILE__ ":" CHIP_CHARGE_STR(__LINE__))
