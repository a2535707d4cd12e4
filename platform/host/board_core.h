// What the parts of the board core (clock, interrupts, UARTs, GPIO, runner, attachments)
// tell each other. The SPI memories see only board_internal.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "board_internal.h"
#include "host_board.h"

namespace hbc {

// ---------------------------------------------------------------- costs of board calls
constexpr uint64_t kCycleNs = 31;          // one cycle of the 32 MHz system clock
constexpr uint64_t kRegNs = 100;           // one register access
constexpr uint64_t kLibCallNs = 200;       // a peripheral-library call (a few register accesses)
constexpr uint64_t kWfiMaxNs = 100000;     // __WFI returns at the latest after this
constexpr uint64_t kPollNs = 1000000;      // attached files are polled every 1 ms of virtual time
constexpr uint64_t kWdtCountNs = HB_WDT_COUNT_NS;
constexpr uint64_t kMaskMaxNs = 10000000;  // PRIMASK held longer than this stops the run
constexpr uint64_t kPreemptMaxNs = 1000000; // a preempted charge point waits at most this long
constexpr uint64_t kNone = UINT64_MAX;

inline uint64_t cycles_to_ns(uint64_t cycles) { return cycles * 125u / 4u; }
inline uint64_t byte_ns(uint32_t baud) { return baud ? (10000000000ull + baud / 2) / baud : kNone; }

// ---------------------------------------------------------------- state that survives boots
constexpr size_t kLogCap = size_t(1) << 20;   // sent bytes kept per line
constexpr uint32_t kAreaSize = 64u * 1024u;   // per component
constexpr uint32_t kUserAreaSize = 64u * 1024u;
constexpr int kMaxBootRecords = 64;

struct Shared {
    uint64_t now_ns;
    uint64_t wdt_longest_gap_ns;
    uint32_t overruns[HB_UART_COUNT];
    uint64_t log_w[HB_UART_COUNT]; // sent bytes written and read (free-running counts)
    uint64_t log_r[HB_UART_COUNT];
    uint32_t boots;
    hb_boot_record boot[kMaxBootRecords];
    uint32_t power_ons;         // power-ons so far in this run (picks the SRAM contents)
    int end_kind;               // the reset that ended the boot, -1 while it runs
    int stop_status;            // hb_run_result status once the run must stop, -1 before
    int wdt_running_at_stop;    // the watchdog ran when the run stopped
    uint64_t run_end_ns;        // virtual time at which the run ends (0: none)
    int64_t pace_wall0_ns;      // wall clock and virtual clock when pacing started
    uint64_t pace_virt0_ns;
    int8_t gpio_drive[2][24];   // external drive of each pin (-1 none); outside the chip
};

extern Shared *sh;
extern hb_sent_byte *log_mem; // HB_UART_COUNT * kLogCap entries
extern uint8_t *areas;        // HB_AREA_COUNT * kAreaSize, then the user area
extern bool unit_child;       // this process runs one boot of hb_run_unit
extern hb_config cfg;         // the configuration the board was set up with

// ---------------------------------------------------------------- clock and interrupts
// What the hang guard sees of the board: the board calls so far and the virtual time of
// the last one (only the board's thread writes them).
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_call_time_ns;
void cost_rest(uint64_t ns);
// A board call: time passes, due interrupts are delivered. While nothing falls due before
// it ends (the limit the charges go by) the clock moves here; else cost_rest sees to it.
[[gnu::always_inline]] inline void cost(uint64_t ns) {
    uint64_t now = sh->now_ns;
    uint64_t t = now + ns;
    if (__builtin_expect(t < hb_fast_charge.limit_ns, 1)) {
        g_calls.store(g_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        g_call_time_ns.store(now, std::memory_order_relaxed);
        sh->now_ns = t;
        return;
    }
    cost_rest(ns);
}
void wake();             // state changed: look again at events and interrupts
void touch();            // a board call happened (for the hang guard)
uint64_t next_event_ns();
bool any_irq_pending();  // pending whether or not it may be delivered (for __WFI)

void core_chip_reset();  // per-boot core state to its reset values
void buffers_chip_reset(); // no shared buffer of the firmware is held (board_buffers.cpp)
void core_external_reset(); // line input, schedules, peers, hard-fault plan: cleared
void irq_enable(int irq, bool on);
void set_primask(uint32_t m);
uint32_t get_primask();
void tmr0_init(uint32_t cycles);
void tmr0_it(bool on);
void tmr0_clear();
void wdt_enable(bool on);
void wdt_feed(uint8_t count);
uint8_t wdt_count();
void systick_write(uint32_t addr, uint32_t v);
uint32_t systick_read(uint32_t addr);

// The firmware's .data and .bss: their picture taken once (at the first board start), and
// put back.
void fw_storage_snapshot();
void fw_storage_fresh();
// The cycles the charge points hold now; a reset's fresh storage passes them on with what
// they held before it (charged_cycles_carry), so that hb_cpu_cycles counts on.
uint64_t charged_cycles();
void charged_cycles_carry(uint64_t before);

// End of a boot (never returns).
[[noreturn]] void end_boot(int kind);
[[noreturn]] void stop_run(int status);
[[noreturn]] void board_fault(const char *msg); // a fault of the firmware's use of the board: the run stops
void record_boot(int kind);
void write_launcher_flags(int kind, bool first);
uint64_t power_on_key();
void gap_watch_fold(); // the current board's longest feed gap joins the watch before the board goes

// ---------------------------------------------------------------- hang guard
void guard_arm(bool on);
void guard_start();

// ---------------------------------------------------------------- UARTs (board_uart.cpp)
void uart_chip_reset();
void uart_lines_reset();
void uart_process(uint64_t now);
// Kept up to date by every change of a UART or its line (board_uart.cpp), so that the core
// reads them several times per tick without deriving them: the IRQs of the UARTs that hold
// their interrupt condition (bits at UARTn_IRQn), and the next byte end, arrival or receive
// time-out on any line.
extern uint32_t uart_irq_bits;
extern uint64_t uart_next_ns;
void uart_cache_check(); // builds with assertions: the run stops when either is out of date
inline uint32_t uart_irq_lines() {
#ifndef NDEBUG
    uart_cache_check();
#endif
    return uart_irq_bits;
}
inline uint64_t uart_next_event() {
#ifndef NDEBUG
    uart_cache_check();
#endif
    return uart_next_ns;
}
uint8_t uart_reg_read(int n, uint32_t off);
void uart_reg_write(int n, uint32_t off, uint8_t v);
void uart_reset(int n);
void uart_set_baud(int n, uint32_t baud);
void uart_set_trigger(int n, uint8_t trig);
void uart_int_cfg(int n, bool on, uint8_t bits);
void uart_clear_rx(int n);
void uart_clear_tx(int n);
size_t uart_line_pending(int n); // bytes of the far side not yet arrived

// ---------------------------------------------------------------- GPIO (board_gpio.cpp)
void gpio_chip_reset();
void gpio_mode_cfg(int port, uint32_t pins, int mode);
void gpio_set(int port, uint32_t pins, int level);
uint32_t gpio_read(int port, uint32_t pins);
int gpio_level(int port, int pin);
uint32_t gpio_fall_count(int port, int pin);
void gpio_remap(bool on, uint16_t perph);

// ---------------------------------------------------------------- attachments (board_io.cpp)
int io_open(const hb_config *c);   // in the process that owns the run; -1 on error
void io_close();
void io_boot_start();              // in each boot (child) before the entry
void io_poll();                    // every kPollNs
bool io_active();                  // something is attached: poll it
bool io_paced();                   // virtual time keeps pace with the wall clock
void io_on_tx(int uart, uint8_t v);
void io_flush();
bool io_flush_from_guard(int wait_ms); // the hang guard's thread: false when the board's thread holds the output
void io_after_boot();              // parent: take over what the boot passed back
void io_pace_start();              // the wall clock and the virtual clock start together
extern int io_ctl_fd;              // child end of the parent's control socket (-1 none)

// ---------------------------------------------------------------- network (net_lib_host.cpp)
bool net_shared_map();   // once per process, before the first boot
void net_fresh();        // a fresh board: the record, the plan and the cable from cfg
void net_chip_reset();   // a reset: sockets closed, MAC off, library not started
bool net_realtime();     // a real network peer is outside: keep pace with the wall clock

// ---------------------------------------------------------------- memories (board_run.cpp)
int memories_open(const hb_config *c, bool *sram_created);
void memories_unlock();

} // namespace hbc
