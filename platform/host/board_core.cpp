// The board core: the virtual clock, the events that fall due on it, interrupt delivery,
// the register file, the watchdog, timer 0, SysTick, resets and the hang guard.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <thread>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "board_core.h"
#include "chip.h"

namespace {
uint64_t no_clock; // the clock a charge sees before there is a board
}
hb_charge_fast hb_fast_charge = {&no_clock, 0, {""}};

namespace hbc {

Shared *sh;
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_call_time_ns{0};
hb_sent_byte *log_mem;
uint8_t *areas;
bool unit_child;
hb_config cfg;

namespace {

// ---------------------------------------------------------------- per-boot core state
struct Core {
    uint32_t primask;
    uint32_t nvic;        // enabled IRQs
    uint32_t irq_pend;    // edge-like IRQs raised and not yet taken (timer 0, Ethernet, ...)
    bool in_isr;
    bool in_hardfault;
    bool delivering;

    uint32_t st_ctrl, st_load, shpr3;
    bool st_countflag, st_pending;
    uint64_t st_next; // next wrap of the SysTick counter (kNone when it stands)

    uint64_t tmr_period, tmr_next;
    bool tmr_it;

    bool wdt_on;
    uint64_t wdt_base_ns;
    uint32_t wdt_base_count;
    uint64_t wdt_last_feed;

    uint64_t mask_deadline; // PRIMASK set longer than kMaskMaxNs by then: the run stops
    uint64_t mask_since;
    const char *mask_point; // the last charge point before the mask was set

    uint64_t next_due;    // nothing falls due before this (fast path of cost())
    bool dirty;
    uint64_t poll_next;
};
Core c;

// Things outside the chip that a reset leaves alone (in process): scheduled calls and
// the planned hard fault. The calls wait in a heap ordered by time, then by the order
// they were made; it grows as tests and device simulators need.
struct Sched {
    uint64_t t;
    uint64_t seq;
    void (*fn)(void *);
    void *arg;
};
struct SchedLater {
    bool operator()(const Sched &a, const Sched &b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
};
std::vector<Sched> sched;
uint64_t sched_seq;
uint64_t hf_at = kNone;
bool hf_pending;

hb_reset_hook reset_hook;

// ---------------------------------------------------------------- charges
// Every charge point keeps its own totals (hb_charge_site); the linker gathers a pointer to
// each point's record in the section kz_charge_sites.
extern "C" hb_charge_site *const __start_kz_charge_sites[] __attribute__((weak));
extern "C" hb_charge_site *const __stop_kz_charge_sites[] __attribute__((weak));

template <typename F> void each_point(F f) {
    for (hb_charge_site *const *p = __start_kz_charge_sites; p && p < __stop_kz_charge_sites; ++p) f(*p);
}

uint64_t point_cycles(const hb_charge_site *p) { return p->cycles + p->calls * p->unit; }

// The cycles charged in this process are the points' totals, and what the points held
// before a reset gave the firmware's records fresh storage.
uint64_t cycles_carried;

// ---------------------------------------------------------------- preemption
bool preempt_on;
uint64_t preempt_state;

// One charge point in eight, chosen by a splitmix64 sequence: the same every run.
bool preempt_pick() {
    uint64_t z = (preempt_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return (z & 7) == 0;
}


// What the hang guard sees of the board. The guard runs on a thread of its own and reads
// nothing else of the board: the board's thread publishes these as it goes (with g_calls
// and g_call_time_ns, which every board call moves: board_core.h).
std::atomic<uint32_t> g_guard_limit_ms{0}; // wall-clock ms without a call that make a hang; 0: not armed
std::atomic<bool> g_guard_in_boot{false};  // a hang ends this boot of a unit, not the process
pid_t g_guard_pid;

// Longest feed gap of the boards this process set up before the current one, since the
// last hb_wdt_gap_mark().
uint64_t gap_watch_ns;

uint64_t min64(uint64_t a, uint64_t b) { return a < b ? a : b; }
uint64_t max64(uint64_t a, uint64_t b) { return a > b ? a : b; }

// The gap since the last feed while the watchdog runs: it counts as soon as it is open.
uint64_t wdt_open_gap() { return c.wdt_on ? sh->now_ns - c.wdt_last_feed : 0; }
void wdt_close_gap() { sh->wdt_longest_gap_ns = max64(sh->wdt_longest_gap_ns, wdt_open_gap()); }

uint64_t systick_period() { return (c.st_load & 0xFFFFFF) ? cycles_to_ns((c.st_load & 0xFFFFFF) + 1) : kNone; }

uint64_t wdt_overflow_at() {
    if (!c.wdt_on) return kNone;
    return c.wdt_base_ns + uint64_t(256 - c.wdt_base_count) * kWdtCountNs;
}

const char *kind_name(int kind) {
    switch (kind) {
    case HB_RESET_POWER_ON: return "power-on";
    case HB_RESET_SOFTWARE: return "software";
    case HB_RESET_MANUAL: return "manual";
    case HB_RESET_WAKE_UP: return "wake-up";
    case HB_RESET_WATCHDOG: return "watchdog";
    case HB_RESET_POWER_CUT: return "power cut";
    }
    return "unknown";
}

[[noreturn]] void mask_fault() {
    char msg[320];
    snprintf(msg, sizeof msg,
             "interrupts masked for more than %" PRIu64 " ms (since %" PRIu64 " ns, after charge point %s); "
             "last charge point %s",
             kMaskMaxNs / 1000000, c.mask_since, c.mask_point, hb_fast_charge.last.load(std::memory_order_relaxed));
    board_fault(msg);
}

// ---------------------------------------------------------------- events
void process_due() {
    uint64_t now = sh->now_ns;
    if (c.st_next != kNone && c.st_next <= now) {
        uint64_t p = systick_period();
        while (c.st_next <= now) {
            c.st_countflag = true;
            if (c.st_ctrl & SYSTICK_CTRL_TICKINT) c.st_pending = true;
            if (p == kNone) { c.st_next = kNone; break; }
            c.st_next += p;
        }
    }
    if (c.tmr_next != kNone && c.tmr_next <= now) {
        while (c.tmr_next <= now) c.tmr_next += c.tmr_period;
        c.irq_pend |= 1u << TMR0_IRQn;
    }
    uart_process(now);
    while (!sched.empty() && sched.front().t <= now) {
        std::pop_heap(sched.begin(), sched.end(), SchedLater{});
        Sched s = sched.back();
        sched.pop_back();
        s.fn(s.arg); // may schedule more calls
    }
    if (hf_at != kNone && hf_at <= now) {
        hf_at = kNone;
        hf_pending = true;
    }
    if (c.poll_next != kNone && c.poll_next <= now) {
        c.poll_next = now + kPollNs;
        touch();
        io_poll();
    }
    if (c.mask_deadline <= now) {
        // The hard-fault handler runs whatever PRIMASK says: its wait is not the firmware's.
        if (c.in_hardfault) c.mask_deadline = kNone;
        else mask_fault();
    }
    if (unit_child && sh->run_end_ns && now >= sh->run_end_ns) stop_run(0);
    if (c.wdt_on && wdt_overflow_at() <= now) end_boot(HB_RESET_WATCHDOG);
}

// ---------------------------------------------------------------- interrupts
enum Source { SRC_NONE = -1, SRC_SYSTICK = 100 };

int systick_priority() { return int((c.shpr3 >> 24) & 0xC0); }

constexpr uint32_t kUartIrqs = (1u << UART0_IRQn) | (1u << UART1_IRQn) | (1u << UART2_IRQn) | (1u << UART3_IRQn);
constexpr uint32_t kTakenIrqs = (1u << TMR0_IRQn) | (1u << GPIO_IRQn) | (1u << SPI0_IRQn) | (1u << ETH_IRQn) | kUartIrqs;

// The IRQs whose handlers would run now if nothing masked them, one bit per IRQ number: a
// UART's while its condition holds, timer 0's when raised with its interrupt on, the
// others' when raised.
uint32_t deliverable_irqs() {
    uint32_t pend = c.irq_pend & ~kUartIrqs;
    if (!c.tmr_it) pend &= ~(1u << TMR0_IRQn);
    return (pend | uart_irq_lines()) & c.nvic & kTakenIrqs;
}

bool systick_due() { return c.st_pending && (c.st_ctrl & SYSTICK_CTRL_ENABLE); }

// The source to take next: the IRQs share priority 0 and go by number, so the lowest
// deliverable one not yet taken 8 times in this delivery; SysTick goes first unless its
// priority was lowered (the firmware puts it last).
int pick(uint32_t exhausted) {
    bool st = systick_due();
    if (st && systick_priority() == 0) return SRC_SYSTICK;
    uint32_t m = deliverable_irqs() & ~exhausted;
    if (m) return __builtin_ctz(m);
    return st ? SRC_SYSTICK : SRC_NONE;
}

void call_handler(int src) {
    switch (src) {
    case SRC_SYSTICK: SysTick_Handler(); break;
    case TMR0_IRQn: TMR0_IRQHandler(); break;
    case ETH_IRQn: ETH_IRQHandler(); break;
    case UART0_IRQn: UART0_IRQHandler(); break;
    case UART1_IRQn: UART1_IRQHandler(); break;
    case UART2_IRQn: UART2_IRQHandler(); break;
    case UART3_IRQn: UART3_IRQHandler(); break;
    default: break;
    }
}

void deliver() {
    if (hf_pending && !c.in_hardfault) {
        hf_pending = false;
        c.in_hardfault = true;
        HardFault_Handler();
        c.in_hardfault = false;
    }
    if (c.delivering || c.in_isr || c.in_hardfault || c.primask) return;
    if (!systick_due() && !deliverable_irqs()) return; // the usual case: nothing to take
    c.delivering = true;
    uint8_t taken[32] = {};
    uint32_t exhausted = 0;
    for (int round = 0; round < 256; ++round) {
        int src = pick(exhausted);
        if (src == SRC_NONE) break;
        if (src == SRC_SYSTICK) {
            c.st_pending = false;
        } else {
            // A UART interrupt stays while its condition does (the handler is called again,
            // up to a bound); the others are taken once per event.
            if (++taken[src] >= 8) exhausted |= 1u << src;
            if (!((kUartIrqs >> src) & 1u)) c.irq_pend &= ~(1u << src);
        }
        c.in_isr = true;
        call_handler(src);
        c.in_isr = false;
        if (c.primask) break;
    }
    c.delivering = false;
}

// Charges may pass without the board until the next event, and for at most 1 ms of virtual
// time, so that the hang guard still sees board calls while charges alone move time.
constexpr uint64_t kFastHorizonNs = 1000000;
void fast_limit_update() {
    uint64_t limit = sh->now_ns + kFastHorizonNs;
    if (c.next_due < limit) limit = c.next_due;
    hb_fast_charge.limit_ns = (c.dirty || preempt_on) ? 0 : limit;
}

[[gnu::noinline]] void run_to(uint64_t target) {
    for (;;) {
        c.dirty = false;
        deliver();
        uint64_t te = next_event_ns();
        if (te > target || te == kNone) {
            c.next_due = te;
            break;
        }
        if (te > sh->now_ns) sh->now_ns = te;
        process_due();
    }
    if (sh->now_ns < target) sh->now_ns = target;
    fast_limit_update();
}

// ---------------------------------------------------------------- hang guard
int64_t mono_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void *guard_main(void *) {
    uint64_t last = g_calls.load(std::memory_order_relaxed);
    int64_t since = mono_ns();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        uint64_t now_calls = g_calls.load(std::memory_order_relaxed);
        uint32_t limit = g_guard_limit_ms.load(std::memory_order_acquire);
        int64_t t = mono_ns();
        if (limit == 0 || now_calls != last) {
            last = now_calls;
            since = t;
            continue;
        }
        int64_t idle_ms = (t - since) / 1000000;
        if (idle_ms >= int64_t(limit)) {
            char line[384];
            int n = snprintf(line, sizeof line,
                             "hang: no board call for %" PRId64 " ms at virtual time %" PRIu64 " ns; last charge point %s\n",
                             idle_ms, g_call_time_ns.load(std::memory_order_relaxed),
                             hb_fast_charge.last.load(std::memory_order_relaxed));
            if (n > 0) {
                ssize_t w = write(2, line, size_t(n));
                (void)w;
            }
            if (g_guard_in_boot.load(std::memory_order_relaxed)) {
                // What the boot sent is kept; a board call stuck in a write is not waited for long.
                io_flush_from_guard(1000);
                std::atomic_ref<int>(sh->stop_status).store(2);
                _exit(2);
            }
            abort();
        }
    }
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------- clock
// Only the board's thread writes these; plain stores are enough for the guard to see them move.
[[gnu::always_inline]] inline void touch_inline() {
    g_calls.store(g_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    g_call_time_ns.store(sh->now_ns, std::memory_order_relaxed);
}

void touch() { touch_inline(); }

void wake() {
    c.dirty = true;
    hb_fast_charge.limit_ns = 0;
}

// cost() itself, inlined where a board call is most frequent (the register file).
[[gnu::always_inline]] inline void spend(uint64_t ns) {
    touch_inline();
    uint64_t target = sh->now_ns + ns;
    if (!c.dirty && target < c.next_due) {
        sh->now_ns = target;
        return;
    }
    run_to(target);
}

void cost_rest(uint64_t ns) { spend(ns); }

uint64_t next_event_ns() {
    uint64_t t = kNone;
    t = min64(t, c.st_next);
    t = min64(t, c.tmr_next);
    t = min64(t, uart_next_event());
    if (!sched.empty()) t = min64(t, sched.front().t);
    t = min64(t, hf_at);
    t = min64(t, c.poll_next);
    if (unit_child && sh->run_end_ns) t = min64(t, sh->run_end_ns);
    t = min64(t, wdt_overflow_at());
    t = min64(t, c.mask_deadline);
    return t;
}

// The next event that raises an interrupt or moves a line (not the watchdog's overflow,
// the end of the run or a file poll: running to those would only make the point slower).
uint64_t preempt_target() {
    uint64_t t = kNone;
    t = min64(t, c.st_next);
    t = min64(t, c.tmr_next);
    t = min64(t, uart_next_event());
    if (!sched.empty()) t = min64(t, sched.front().t);
    t = min64(t, hf_at);
    return t;
}

// What ends a __WFI: an interrupt that would run now if PRIMASK allowed it. Inside a
// handler nothing else runs (no nesting), so there only a hard fault wakes.
bool any_irq_pending() {
    if (hf_pending && !c.in_hardfault) return true;
    if (c.in_isr || c.in_hardfault) return false;
    return systick_due() || deliverable_irqs() != 0;
}

void core_chip_reset() {
    // The firmware starts over: whatever held a scratch buffer is gone.
    buffers_chip_reset();
    std::memset(&c, 0, sizeof c);
    c.st_next = kNone;
    c.tmr_next = kNone;
    c.mask_deadline = kNone;
    c.next_due = 0;
    c.dirty = true;
    hb_fast_charge.limit_ns = 0;
    c.wdt_base_ns = sh->now_ns;
    c.poll_next = io_active() ? sh->now_ns : kNone;
}

void core_external_reset() {
    sched.clear();
    hf_at = kNone;
    hf_pending = false;
    uart_lines_reset();
    wake();
}

void irq_enable(int irq, bool on) {
    if (irq < 0 || irq >= 32) return;
    if (on) c.nvic |= 1u << irq;
    else c.nvic &= ~(1u << irq);
    wake();
}

void set_primask(uint32_t m) {
    uint32_t on = m & 1;
    if (on && !c.primask) {
        c.mask_since = sh->now_ns;
        c.mask_point = hb_fast_charge.last.load(std::memory_order_relaxed);
        c.mask_deadline = sh->now_ns + kMaskMaxNs;
    } else if (!on) {
        c.mask_deadline = kNone;
    }
    c.primask = on;
    wake();
}

uint32_t get_primask() { return c.primask; }

void tmr0_init(uint32_t cycles) {
    c.tmr_period = cycles ? cycles_to_ns(cycles) : 0;
    c.tmr_next = c.tmr_period ? sh->now_ns + c.tmr_period : kNone;
    wake();
}

void tmr0_it(bool on) {
    c.tmr_it = on;
    wake();
}

void tmr0_clear() { c.irq_pend &= ~(1u << TMR0_IRQn); }

void wdt_enable(bool on) {
    if (on && !c.wdt_on) {
        // Keep the phase of the count: rebase on the count it shows now.
        uint64_t counts = (sh->now_ns - c.wdt_base_ns) / kWdtCountNs;
        c.wdt_base_count = uint32_t((c.wdt_base_count + counts) & 0xFF);
        c.wdt_base_ns += counts * kWdtCountNs;
        c.wdt_last_feed = sh->now_ns;
    }
    if (!on) wdt_close_gap();
    c.wdt_on = on;
    wake();
}

void wdt_feed(uint8_t count) {
    uint64_t now = sh->now_ns;
    if (c.wdt_on) {
        uint64_t gap = now - c.wdt_last_feed;
        if (gap > sh->wdt_longest_gap_ns) sh->wdt_longest_gap_ns = gap;
        c.wdt_last_feed = now;
    }
    c.wdt_base_ns = now;
    c.wdt_base_count = count;
    // A feed mostly moves the overflow later; the fast path needs to hear only of an earlier one.
    uint64_t t = wdt_overflow_at();
    if (t < c.next_due) c.next_due = t;
    if (t < hb_fast_charge.limit_ns) hb_fast_charge.limit_ns = t;
}

uint8_t wdt_count() {
    uint64_t counts = (sh->now_ns - c.wdt_base_ns) / kWdtCountNs;
    return uint8_t((c.wdt_base_count + counts) & 0xFF);
}

void systick_write(uint32_t addr, uint32_t v) {
    uint64_t now = sh->now_ns;
    switch (addr) {
    case 0xE000E010: {
        bool was_on = c.st_ctrl & SYSTICK_CTRL_ENABLE;
        c.st_ctrl = v & 7;
        bool on = c.st_ctrl & SYSTICK_CTRL_ENABLE;
        if (on && !was_on) {
            uint64_t p = systick_period();
            c.st_next = p == kNone ? kNone : now + p;
        } else if (!on) {
            c.st_next = kNone;
        }
        break;
    }
    case 0xE000E014: c.st_load = v & 0xFFFFFF; break;
    case 0xE000E018:
        // Any write clears the counter; it reloads and counts a full period again.
        c.st_countflag = false;
        if (c.st_ctrl & SYSTICK_CTRL_ENABLE) {
            uint64_t p = systick_period();
            c.st_next = p == kNone ? kNone : now + p;
        }
        break;
    case 0xE000ED20: c.shpr3 = v; break;
    default: break;
    }
    wake();
}

uint32_t systick_read(uint32_t addr) {
    switch (addr) {
    case 0xE000E010: {
        uint32_t v = c.st_ctrl | (c.st_countflag ? 0x10000u : 0u);
        c.st_countflag = false;
        return v;
    }
    case 0xE000E014: return c.st_load;
    case 0xE000E018: {
        if (c.st_next == kNone) return 0;
        uint64_t left = c.st_next - sh->now_ns; // ns to the wrap
        uint64_t cycles = left * 4u / 125u;
        return uint32_t(cycles > c.st_load ? c.st_load : cycles);
    }
    case 0xE000ED20: return c.shpr3;
    default: return 0;
    }
}

// ---------------------------------------------------------------- boots and resets
uint64_t power_on_key() {
    uint64_t n = sh->power_ons++;
    return cfg.sram_key ^ (n * 0x9E3779B97F4A7C15ull);
}

void record_boot(int kind) {
    if (sh->boots < uint32_t(kMaxBootRecords)) sh->boot[sh->boots] = hb_boot_record{sh->now_ns, kind};
    sh->boots++;
}

void write_launcher_flags(int kind, bool first) {
    uint8_t f = 1, g = 0;
    switch (kind) {
    case HB_RESET_SOFTWARE: f = 0; break;
    case HB_RESET_MANUAL: f = 3; break;
    case HB_RESET_WAKE_UP: f = 5; break;
    case HB_RESET_WATCHDOG: f = 4; g = 3; break;
    default: f = 1; break; // power-on, also after a power cut
    }
    if (first && cfg.launcher_flags_set) {
        f = cfg.launcher_flags[0];
        g = cfg.launcher_flags[1];
    }
    hb_sram()[0x090018] = f;
    hb_sram()[0x090019] = g;
}

void end_boot(int kind) {
    if (unit_child && kind == HB_RESET_WATCHDOG) {
        // The user of the host program sees the reset, and how close the unit came before.
        fprintf(stderr, "watchdog reset at virtual time %.6f s: no feed for %.3f ms; longest feed gap before it %.3f ms\n",
                double(sh->now_ns) / 1e9, double(wdt_open_gap()) / 1e6, double(sh->wdt_longest_gap_ns) / 1e6);
    }
    wdt_close_gap();
    if (unit_child) {
        io_flush();
        sh->end_kind = kind;
        _exit(0);
    }
    // In process: the chip starts over, and the test's catcher takes it from there.
    fw_storage_fresh();
    core_chip_reset();
    uart_chip_reset();
    gpio_chip_reset();
    net_chip_reset();
    hb_spi_chip_reset();
    if (kind == HB_RESET_POWER_CUT || kind == HB_RESET_POWER_ON) hb_spi_power_on(power_on_key());
    write_launcher_flags(kind, false);
    record_boot(kind);
    if (reset_hook) reset_hook(kind);
    fprintf(stderr, "reset (%s) at virtual time %" PRIu64 " ns\n", kind_name(kind), sh->now_ns);
    abort();
}

void board_fault(const char *msg) {
    fprintf(stderr, "host board: %s\n", msg);
    if (unit_child) {
        io_flush();
        std::atomic_ref<int>(sh->stop_status).store(3);
        _exit(3);
    }
    abort();
}

void stop_run(int status) {
    wdt_close_gap();
    sh->wdt_running_at_stop = c.wdt_on;
    io_flush();
    std::atomic_ref<int>(sh->stop_status).store(status);
    _exit(0);
}

uint64_t charged_cycles() {
    uint64_t n = 0;
    each_point([&](const hb_charge_site *p) { n += point_cycles(p); });
    return n;
}

void charged_cycles_carry(uint64_t before) { cycles_carried += before - charged_cycles(); }

void gap_watch_fold() { gap_watch_ns = max64(gap_watch_ns, hb_wdt_longest_gap_ns()); }

void guard_arm(bool on) {
    g_guard_in_boot.store(unit_child, std::memory_order_relaxed);
    uint32_t limit = cfg.hang_guard_ms ? cfg.hang_guard_ms : 10000;
    g_guard_limit_ms.store(on ? limit : 0, std::memory_order_release);
}

void guard_start() {
    if (g_guard_pid == getpid()) return;
    g_guard_pid = getpid();
    pthread_t t;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&a, 64 * 1024);
    if (pthread_create(&t, &a, guard_main, nullptr) != 0) fprintf(stderr, "hang guard: no thread\n");
    pthread_attr_destroy(&a);
}

} // namespace hbc

using namespace hbc;

// ---------------------------------------------------------------- public API
extern "C" {

uint64_t hb_now_ns(void) { return sh ? sh->now_ns : 0; }

int hb_paced(void) { return io_paced() ? 1 : 0; }

void hb_spend(uint64_t ns) { cost(ns); }

void hb_cpu_charge(hb_charge_site *site, uint32_t cycles) {
    hb_fast_charge.last.store(site->where, std::memory_order_relaxed);
    site->calls++;
    if (!site->unit) site->cycles += cycles;
    if (__builtin_expect(!sh, 0)) return;
    if (__builtin_expect(preempt_on, 0) && !c.in_isr && preempt_pick()) {
        // Time runs on to the next event, as if this point had taken that long: the
        // interrupt it raises lands here.
        uint64_t t = preempt_target();
        if (t != kNone && t > sh->now_ns && t - sh->now_ns <= kPreemptMaxNs) cost(t - sh->now_ns);
    }
    cost(cycles_to_ns(cycles));
    fast_limit_update();
}

uint64_t hb_cpu_cycles(void) { return cycles_carried + charged_cycles(); }

const char *hb_last_charge_point(void) { return hb_fast_charge.last.load(std::memory_order_relaxed); }

size_t hb_charge_points(hb_charge_point *out, size_t max) {
    size_t n = 0;
    each_point([&](const hb_charge_site *p) {
        if (!p->calls) return;
        uint64_t cycles = point_cycles(p);
        // Insertion by cycles, most first: the table is small.
        size_t i = n < max ? n : max;
        while (i > 0 && out[i - 1].cycles < cycles) {
            if (i < max) out[i] = out[i - 1];
            i--;
        }
        if (i < max) out[i] = hb_charge_point{p->where, p->calls, cycles};
        if (n < max) n++;
    });
    return n;
}

void hb_charge_points_clear(void) {
    each_point([](hb_charge_site *p) { p->calls = p->cycles = 0; });
    cycles_carried = 0;
}

void hb_preempt(int on, uint64_t start) {
    preempt_on = on != 0;
    hb_fast_charge.limit_ns = 0;
    preempt_state = start;
}

void hb_run_until(uint64_t t_ns) {
    if (t_ns > sh->now_ns) cost(t_ns - sh->now_ns);
}

void hb_schedule(uint64_t t_ns, void (*fn)(void *), void *arg) {
    if (!fn) return;
    sched.push_back(Sched{t_ns, sched_seq++, fn, arg});
    std::push_heap(sched.begin(), sched.end(), SchedLater{});
    wake();
}

void hb_raise_hardfault_at(uint64_t t_ns) {
    hf_at = t_ns;
    wake();
}

uint32_t hb_primask(void) { return c.primask; }

uint64_t hb_wdt_longest_gap_ns(void) { return sh ? max64(sh->wdt_longest_gap_ns, wdt_open_gap()) : 0; }

void hb_wdt_gap_mark(void) {
    gap_watch_ns = 0;
    if (!sh) return;
    sh->wdt_longest_gap_ns = 0;
    c.wdt_last_feed = sh->now_ns;
}

uint64_t hb_wdt_gap_since_mark(void) { return max64(gap_watch_ns, hb_wdt_longest_gap_ns()); }

int hb_wdt_enabled(void) { return c.wdt_on ? 1 : 0; }

void hb_set_reset_hook(hb_reset_hook hook) { reset_hook = hook; }

void hb_irq_raise(int irq) {
    if (irq < 0 || irq >= 32) return;
    c.irq_pend |= 1u << irq;
    wake();
}

void *hb_shared_area(size_t *size) {
    if (size) *size = kUserAreaSize;
    return areas ? areas + size_t(HB_AREA_COUNT) * kAreaSize : nullptr;
}

// ---------------------------------------------------------------- register file
static_assert(hb_reg::kRegNs == kRegNs, "the register file's inline reads take a register access's time");

// SPI0 first: the SRAM and flash drivers exchange every byte through its registers.
uint8_t hb_reg_read8(uint32_t addr) {
    spend(kRegNs);
    if (addr - 0x40004000u < 0x400u) return hb_spi_reg_read8(addr);
    if (addr - 0x40003000u < 0x1000u) return uart_reg_read(int((addr - 0x40003000u) / 0x400u), (addr - 0x40003000u) % 0x400u);
    if (addr == 0x40001043u) return wdt_count();
    return 0;
}

void hb_reg_write8(uint32_t addr, uint8_t v) {
    if (addr - 0x40004000u < 0x400u) hb_spi_reg_write8(addr, v);
    else if (addr - 0x40003000u < 0x1000u) uart_reg_write(int((addr - 0x40003000u) / 0x400u), (addr - 0x40003000u) % 0x400u, v);
    else if (addr == 0x40001043u) wdt_feed(v);
    spend(kRegNs);
}

void hb_reg_write8_spi_buffer(uint8_t v) {
    hb_spi_reg_write8(hb_reg::kSpiBuffer, v);
    spend(kRegNs);
}

void hb_reg_write8_wdog_count(uint8_t v) {
    wdt_feed(v);
    spend(kRegNs);
}

uint32_t hb_reg_read32(uint32_t addr) {
    cost(kRegNs);
    if (addr >= 0xE000E010u && addr <= 0xE000E018u) return systick_read(addr);
    if (addr == 0xE000ED20u) return systick_read(addr);
    return 0;
}

void hb_reg_write32(uint32_t addr, uint32_t v) {
    if ((addr >= 0xE000E010u && addr <= 0xE000E018u) || addr == 0xE000ED20u) systick_write(addr, v);
    cost(kRegNs);
}

} // extern "C"

// ---------------------------------------------------------------- seam to the SPI memories
void *hb_component_area(int id, uint32_t size) {
    if (id < 0 || id >= HB_AREA_COUNT || size > kAreaSize || !areas) {
        fprintf(stderr, "hb_component_area: area %d of %u bytes cannot be had\n", id, size);
        abort();
    }
    return areas + size_t(id) * kAreaSize;
}

const hb_config *hb_current_config(void) { return &cfg; }

void hb_power_lost(void) { end_boot(HB_RESET_POWER_CUT); }

void hb_reset(int kind) { end_boot(kind); }
