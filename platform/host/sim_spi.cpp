// The SPI memories of the host board: the SPI0 master and the two parts behind its one
// select line (PA12 high: the 8 MB SPI SRAM, PA12 low: the SPI NOR flash).
//
// An access of a part is the interval while it is selected: its first byte is the command,
// then a 24-bit address (high byte first), then data. The flash carries out a program or
// an erase when its select ends after a complete command, and then stays busy for the
// part's typical time, ignoring every command but a status read.
//
// Everything of the flash that outlives a boot (write-enable latch, busy-until time,
// timing, operation counters, the power-cut plan, the dead-bus switch) lives in the SPI
// component area; the state of the access in progress is per boot, since a chip reset
// ends it anyway.
#include <cstring>

#include "board_internal.h"
#include "chip.h"

namespace {

constexpr uint32_t kSramMask = HB_SRAM_SIZE - 1;
constexpr uint32_t kStateMagic = 0x4B5A5350; // "KZSP"
constexpr uint32_t kMaxSectors = 4096;        // counters for flashes up to 16 MB
constexpr uint64_t kByteNs = 1000;            // one byte at 8 MHz

constexpr uint8_t kCmdRead = 0x03;
constexpr uint8_t kCmdProgram = 0x02;
constexpr uint8_t kCmdWriteEnable = 0x06;
constexpr uint8_t kCmdWriteDisable = 0x04;
constexpr uint8_t kCmdReadStatus = 0x05;
constexpr uint8_t kCmdSectorErase = 0x20;
constexpr uint8_t kCmdBlockErase = 0xD8;
constexpr uint8_t kCmdPageErase = 0x81;

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusWel = 0x02;


// State that survives boots (hb_component_area, zeroed when the board is fresh).
struct SpiState {
    uint32_t magic;
    hb_flash_timing timing;
    uint32_t wel;
    uint32_t stalled;
    uint64_t busy_until_ns;
    uint32_t op_count;
    uint32_t cut_countdown; // 0: no cut planned
    uint32_t cut_half_done;
    uint32_t fail_countdown; // 0: no failure planned
    uint32_t fail_fault;     // hb_flash_fault
    uint32_t sectors;       // sectors with counters
    uint32_t instant;       // exchanges take no bus time (hb_spi_instant)
    hb_flash_counts counts[kMaxSectors];
};

// The access in progress and the master's byte register (per boot).
struct Bus {
    int sram_selected;       // PA12 level: 1 SRAM, 0 flash
    uint32_t nbytes;         // bytes exchanged in this access
    uint8_t cmd;
    uint32_t addr;
    int ignored;             // flash was busy at the command: the access does nothing
    uint8_t page[256];       // page program data, by offset within the page
    uint32_t ndata;          // data bytes of a page program
    // master side: the exchange in progress is in hb_spi_master, where the register file
    // reads it
    uint8_t pending_mosi;    // the byte of an exchange stuck on a dead bus
    ModeBitOrderTypeDef mode;
    // The dead-bus switch and the instant mode of the part's state, as this process last saw
    // them (every byte looks at them; they change only through the calls that set them, and
    // a boot or a fresh state takes them over).
    int stalled;
    int instant;
};

Bus bus = {1, 0, 0, 0, 0, {}, 0, 0, Mode0_HighBitINFront, 0, 0};

void bus_reset_access(int sram_selected) {
    bus.sram_selected = sram_selected;
    bus.nbytes = 0;
    bus.cmd = 0;
    bus.addr = 0;
    bus.ignored = 0;
    // Only a page program writes the page buffer (and counts what it wrote).
    if (bus.ndata) std::memset(bus.page, 0xFF, sizeof bus.page);
    bus.ndata = 0;
}

void bus_reset_master() {
    hb_spi_master.pending = 0;
    hb_spi_master.pending_stalled = 0;
    hb_spi_master.rx_done = 0xFF;
    hb_spi_master.rx_next = 0xFF;
    hb_spi_master.last_poll_ns = ~0ull;
}

uint32_t timing_or_typical(uint32_t us, uint32_t typical) { return us ? us : typical; }

void apply_timing(SpiState *s, const hb_flash_timing *t) {
    s->timing.page_program_us = timing_or_typical(t ? t->page_program_us : 0, hb_flash_timing_typical.page_program_us);
    s->timing.page_erase_us = timing_or_typical(t ? t->page_erase_us : 0, hb_flash_timing_typical.page_erase_us);
    s->timing.sector_erase_us = timing_or_typical(t ? t->sector_erase_us : 0, hb_flash_timing_typical.sector_erase_us);
    s->timing.block_erase_us = timing_or_typical(t ? t->block_erase_us : 0, hb_flash_timing_typical.block_erase_us);
}

// The component area, set up on first use after the board was made fresh. A fresh area
// also means a fresh board in this process, so the access state starts over too.
// The area stays where it is for the life of the process; only its contents start over.
SpiState *area;

[[gnu::noinline]] SpiState *st_setup() {
    if (!area) area = static_cast<SpiState *>(hb_component_area(HB_AREA_SPI, sizeof(SpiState)));
    SpiState *s = area;
    if (s->magic != kStateMagic) {
        std::memset(s, 0, sizeof *s);
        const hb_config *cfg = hb_current_config();
        apply_timing(s, cfg ? &cfg->flash_timing : nullptr);
        uint32_t sectors = hb_flash_size() / HB_FLASH_SECTOR;
        s->sectors = sectors < kMaxSectors ? sectors : kMaxSectors;
        s->magic = kStateMagic;
        bus_reset_access(1);
        bus_reset_master();
        bus.stalled = bus.instant = 0;
    }
    return s;
}

inline SpiState *st() { return area && area->magic == kStateMagic ? area : st_setup(); }

void take_switches(const SpiState *s) {
    bus.stalled = int(s->stalled);
    bus.instant = int(s->instant);
}

bool flash_busy(const SpiState *s) { return hb_clock_ns() < s->busy_until_ns; }

uint8_t flash_status(const SpiState *s) {
    return uint8_t((flash_busy(s) ? kStatusBusy : 0) | (s->wel ? kStatusWel : 0));
}

void count_program(SpiState *s, uint32_t addr) {
    s->op_count++;
    uint32_t sector = addr / HB_FLASH_SECTOR;
    if (sector < s->sectors) s->counts[sector].programs++;
}

void count_erase(SpiState *s, uint32_t start, uint32_t len) {
    s->op_count++;
    for (uint32_t sector = start / HB_FLASH_SECTOR; sector * HB_FLASH_SECTOR < start + len; sector++)
        if (sector < s->sectors) s->counts[sector].erases++;
}

// True when this operation is the one the power-cut plan falls on.
bool cut_now(SpiState *s) {
    if (s->cut_countdown == 0) return false;
    return --s->cut_countdown == 0;
}

constexpr uint64_t kStuckBusyNs = 10000000000ull;

// True when this operation is the one the failure plan falls on.
bool fail_now(SpiState *s) {
    if (s->fail_countdown == 0) return false;
    return --s->fail_countdown == 0;
}

// A failed operation changes nothing; a stuck part stays busy long past any time-out.
uint64_t busy_after(const SpiState *s, bool failed, uint32_t busy_us) {
    if (failed && s->fail_fault == HB_FLASH_FAULT_STUCK_BUSY) return kStuckBusyNs;
    return uint64_t(busy_us) * 1000;
}

// Page program: the data bytes land at their offsets within the page; only bits that are
// 1 can become 0. Bytes are taken in the order they were sent (the last 256 when more).
void run_program(SpiState *s, const Bus &a) {
    uint8_t *flash = hb_flash();
    uint32_t size = hb_flash_size();
    uint32_t page_addr = (a.addr % size) & ~0xFFu;
    uint32_t count = a.ndata < 256 ? a.ndata : 256;
    uint32_t first = (a.addr + a.ndata - count) & 0xFFu;
    bool failed = fail_now(s);
    bool cut = cut_now(s);
    bool half = cut && s->cut_half_done;
    uint32_t apply = cut ? (half ? count / 2 : 0) : count;
    if (failed) apply = 0;
    for (uint32_t i = 0; i < apply; i++) {
        uint32_t off = (first + i) & 0xFFu;
        if (page_addr + off < size) flash[page_addr + off] &= a.page[off];
    }
    s->wel = 0;
    if (cut) {
        if (half) count_program(s, page_addr);
        s->cut_half_done = 0;
        hb_power_lost();
    }
    count_program(s, page_addr);
    s->busy_until_ns = hb_clock_ns() + busy_after(s, failed, s->timing.page_program_us);
}

void run_erase(SpiState *s, const Bus &a, uint32_t unit, uint32_t busy_us) {
    uint8_t *flash = hb_flash();
    uint32_t size = hb_flash_size();
    uint32_t start = (a.addr % size) & ~(unit - 1);
    uint32_t len = start + unit <= size ? unit : size - start;
    bool failed = fail_now(s);
    bool cut = cut_now(s);
    bool half = cut && s->cut_half_done;
    std::memset(flash + start, 0xFF, failed ? 0 : cut ? (half ? len / 2 : 0) : len);
    s->wel = 0;
    if (cut) {
        if (half) count_erase(s, start, len);
        s->cut_half_done = 0;
        hb_power_lost();
    }
    count_erase(s, start, len);
    s->busy_until_ns = hb_clock_ns() + busy_after(s, failed, busy_us);
}

// The flash's select ended: a complete command is carried out now.
void flash_access_end(SpiState *s, const Bus &a) {
    if (a.nbytes == 0 || a.ignored) return;
    switch (a.cmd) {
    case kCmdWriteEnable:
        if (a.nbytes == 1) s->wel = 1;
        break;
    case kCmdWriteDisable:
        if (a.nbytes == 1) s->wel = 0;
        break;
    case kCmdProgram:
        if (a.nbytes >= 5 && s->wel) run_program(s, a);
        break;
    case kCmdSectorErase:
        if (a.nbytes == 4 && s->wel) run_erase(s, a, HB_FLASH_SECTOR, s->timing.sector_erase_us);
        break;
    case kCmdBlockErase:
        if (a.nbytes == 4 && s->wel) run_erase(s, a, 0x10000u, s->timing.block_erase_us);
        break;
    case kCmdPageErase:
        if (a.nbytes == 4 && s->wel) run_erase(s, a, 256u, s->timing.page_erase_us);
        break;
    default:
        break;
    }
}

uint8_t flash_exchange(SpiState *s, uint8_t mosi) {
    uint32_t i = bus.nbytes++;
    if (i == 0) {
        bus.cmd = mosi;
        bus.ignored = flash_busy(s) && mosi != kCmdReadStatus;
        return 0xFF;
    }
    if (bus.ignored) return 0xFF;
    if (bus.cmd == kCmdReadStatus) return flash_status(s);
    if (i <= 3) {
        bus.addr = (bus.addr << 8) | mosi;
        return 0xFF;
    }
    if (bus.cmd == kCmdRead) return hb_flash()[(bus.addr + (i - 4)) % hb_flash_size()];
    if (bus.cmd == kCmdProgram) {
        bus.page[(bus.addr + bus.ndata) & 0xFFu] = mosi;
        bus.ndata++;
    }
    return 0xFF;
}

hb_sram_write_watch_fn sram_watch;
void *sram_watch_arg;
uint64_t spi_bytes;
uint64_t sram_accesses, flash_accesses; // accesses that exchanged at least one byte

// The SRAM image is the board's own, and every index is masked to the part: the address
// checks would only look at the board's memory (a shadow load per byte moved).
__attribute__((no_sanitize("address"))) uint8_t sram_exchange(uint8_t mosi) {
    uint32_t i = bus.nbytes++;
    if (i == 0) {
        bus.cmd = mosi;
        return 0xFF;
    }
    if (i <= 3) {
        bus.addr = (bus.addr << 8) | mosi;
        return 0xFF;
    }
    uint32_t a = (bus.addr + (i - 4)) & kSramMask;
    if (bus.cmd == kCmdRead) return hb_sram_bytes[a];
    if (bus.cmd == kCmdProgram) {
        hb_sram_bytes[a] = mosi;
        if (sram_watch) sram_watch(a, sram_watch_arg);
    }
    return 0xFF;
}

uint64_t byte_time() { return bus.instant ? 0 : kByteNs; }

// One byte exchanged with the part that is selected.
__attribute__((no_sanitize("address"))) uint8_t exchange(uint8_t mosi) {
    spi_bytes++;
    return bus.sram_selected ? sram_exchange(mosi) : flash_exchange(st(), mosi);
}

// The master's byte register: a buffer write starts an exchange that finishes one byte
// time later; on a dead bus it never does.
void start_exchange(uint8_t mosi) {
    hb_spi_master.pending = 1;
    if (bus.stalled) {
        hb_spi_master.pending_stalled = 1;
        bus.pending_mosi = mosi;
        return;
    }
    hb_spi_master.pending_stalled = 0;
    uint8_t rx = exchange(mosi);
    if (bus.instant) { // finished as it starts
        hb_spi_master.pending = 0;
        hb_spi_master.rx_done = rx;
        return;
    }
    hb_spi_master.rx_next = rx;
    hb_spi_master.done_ns = hb_clock_ns() + kByteNs;
}

// Brings the pending exchange up to date; true when it has finished.
bool exchange_finished() {
    if (!hb_spi_master.pending) return true;
    if (hb_spi_master.pending_stalled) {
        if (bus.stalled) return false;
        // The bus came back: the byte goes out now.
        hb_spi_master.pending_stalled = 0;
        hb_spi_master.rx_next = exchange(bus.pending_mosi);
        hb_spi_master.done_ns = hb_clock_ns() + byte_time();
    }
    if (hb_clock_ns() < hb_spi_master.done_ns) return false;
    hb_spi_master.pending = 0;
    hb_spi_master.rx_done = hb_spi_master.rx_next;
    return true;
}

// One byte by the library: it waits for the exchange, however long that takes.
uint8_t lib_exchange(uint8_t mosi) {
    if (hb_spi_master.pending)
        while (!exchange_finished()) hb_spend(kByteNs);
    while (bus.stalled) hb_spend(kByteNs);
    if (uint64_t t = byte_time()) hb_spend(t);
    hb_spi_master.rx_done = exchange(mosi);
    return hb_spi_master.rx_done;
}

} // namespace

// ---------------------------------------------------------------- seam to the board core

uint8_t hb_spi_exchange(uint8_t mosi) { return exchange(mosi); }

void hb_spi_select(int pa12_level) {
    SpiState *s = st();
    int sram = pa12_level ? 1 : 0;
    if (sram == bus.sram_selected) return;
    // A byte stuck on a dead bus belonged to the access that ends here.
    if (hb_spi_master.pending_stalled) hb_spi_master.pending = hb_spi_master.pending_stalled = 0;
    if (bus.nbytes) (bus.sram_selected ? sram_accesses : flash_accesses)++;
    // An SRAM access leaves nothing to carry out, nor does a flash access that exchanged no
    // byte or was ignored (every SRAM access starts by ending such a one).
    if (bus.sram_selected || bus.nbytes == 0 || bus.ignored) {
        bus_reset_access(sram);
        return;
    }
    // The new access begins before the ended one is carried out: a power cut during the
    // program or erase does not come back here.
    Bus ended = bus;
    bus_reset_access(sram);
    flash_access_end(s, ended);
}

uint8_t hb_spi_reg_read8(uint32_t addr) {
    if (addr == 0x40004008u) { // R8_SPI0_INT_FLAG
        if (exchange_finished()) return RB_SPI_FREE;
        // A poll of an unfinished exchange takes time, so that a wait loop cannot spin in place.
        uint64_t now = hb_clock_ns();
        if (now == hb_spi_master.last_poll_ns) hb_spend(100);
        hb_spi_master.last_poll_ns = hb_clock_ns();
        return exchange_finished() ? RB_SPI_FREE : 0;
    }
    if (addr == 0x40004006u) { // R8_SPI0_BUFFER
        exchange_finished();
        return hb_spi_master.rx_done;
    }
    return 0;
}

void hb_spi_reg_write8(uint32_t addr, uint8_t v) {
    if (addr == 0x40004006u) {
        // A byte stuck on a dead bus is given up by the next one; it never reaches a part.
        if (hb_spi_master.pending_stalled) hb_spi_master.pending = hb_spi_master.pending_stalled = 0;
        if (hb_spi_master.pending) exchange_finished();
        start_exchange(v);
    }
}

void hb_spi_chip_reset(void) {
    take_switches(st());
    bus_reset_access(1);
    bus_reset_master();
    bus.mode = Mode0_HighBitINFront;
}

namespace {

// What a power-on leaves in the SRAM: 64-bit word i (little-endian) is splitmix64's output
// for key + (i + 1) * its increment, repeatable for a key. Each word depends on its index
// alone, so four are made at once where the host has the vector unit for it; both ways give
// the same bytes.
constexpr uint64_t kMixStep = 0x9E3779B97F4A7C15ull;

void sram_fill_scalar(uint8_t *sram, uint64_t key) {
    uint64_t x = key;
    for (uint32_t i = 0; i < HB_SRAM_SIZE; i += 8) {
        x += kMixStep;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(sram + i, &z, 8);
    }
}

#if defined(__x86_64__)
typedef uint64_t U64x4 __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void sram_fill_avx2(uint8_t *sram, uint64_t key) {
    U64x4 x = {key + kMixStep, key + 2 * kMixStep, key + 3 * kMixStep, key + 4 * kMixStep};
    const U64x4 step = {4 * kMixStep, 4 * kMixStep, 4 * kMixStep, 4 * kMixStep};
    for (uint32_t i = 0; i < HB_SRAM_SIZE; i += 32) {
        U64x4 z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(sram + i, &z, 32);
        x += step;
    }
}
#endif

void sram_fill(uint8_t *sram, uint64_t key) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        sram_fill_avx2(sram, key);
        return;
    }
#endif
    sram_fill_scalar(sram, key);
}

} // namespace

void hb_spi_power_on(uint64_t key) {
    SpiState *s = st();
    s->wel = 0;
    s->busy_until_ns = 0;
    bus_reset_access(1);
    bus_reset_master();
    sram_fill(hb_sram(), key);
}

// ---------------------------------------------------------------- test controls

extern "C" {

hb_spi_master_view hb_spi_master = {0, 0, 0, ~0ull, 0xFF, 0xFF};

const hb_flash_timing hb_flash_timing_typical = {700, 10000, 45000, 150000};
const hb_flash_timing hb_flash_timing_worst = {3000, 20000, 400000, 2000000};

void hb_flash_set_timing(const hb_flash_timing *t) { apply_timing(st(), t); }

hb_flash_counts hb_flash_sector_counts(uint32_t sector_index) {
    SpiState *s = st();
    if (sector_index >= s->sectors) return hb_flash_counts{0, 0};
    return s->counts[sector_index];
}

uint32_t hb_flash_op_count(void) { return st()->op_count; }

void hb_power_cut_at(uint32_t nth_op, int half_done) {
    SpiState *s = st();
    s->cut_countdown = nth_op;
    s->cut_half_done = half_done ? 1 : 0;
}

void hb_flash_fail_at(uint32_t nth_op, int fault) {
    SpiState *s = st();
    s->fail_countdown = nth_op;
    s->fail_fault = fault == HB_FLASH_FAULT_STUCK_BUSY ? HB_FLASH_FAULT_STUCK_BUSY : HB_FLASH_FAULT_NO_EFFECT;
}

void hb_spi_stall(int stalled) {
    SpiState *s = st();
    s->stalled = stalled ? 1 : 0;
    take_switches(s);
}

void hb_spi_instant(int on) {
    SpiState *s = st();
    s->instant = on ? 1 : 0;
    take_switches(s);
}

// ---------------------------------------------------------------- SPI0 library calls

void SPI0_MasterDefInit(void) {
    st();
    bus_reset_master();
    bus.mode = Mode0_HighBitINFront;
}

void SPI0_DataMode(ModeBitOrderTypeDef m) { bus.mode = m; }

void SPI0_MasterSendByte(uint8_t d) { lib_exchange(d); }

uint8_t SPI0_MasterRecvByte(void) { return lib_exchange(0xFF); }

void SPI0_MasterTrans(const uint8_t *buf, uint16_t len) {
    for (uint16_t i = 0; i < len; i++) lib_exchange(buf[i]);
}

void SPI0_MasterRecv(uint8_t *buf, uint16_t len) {
    for (uint16_t i = 0; i < len; i++) buf[i] = lib_exchange(0xFF);
}

// The DMA moves the buffer at the bus rate, one byte time each.
void SPI0_MasterDMATrans(const uint8_t *buf, uint16_t len) { SPI0_MasterTrans(buf, len); }

void SPI0_MasterDMARecv(uint8_t *buf, uint16_t len) { SPI0_MasterRecv(buf, len); }

} // extern "C"

extern "C" {
void hb_sram_set_write_watch(hb_sram_write_watch_fn fn, void *arg) {
    sram_watch = fn;
    sram_watch_arg = arg;
}
uint64_t hb_spi_byte_count(void) { return spi_bytes; }
uint64_t hb_spi_sram_access_count(void) { return sram_accesses; }
uint64_t hb_spi_flash_access_count(void) { return flash_accesses; }
}
