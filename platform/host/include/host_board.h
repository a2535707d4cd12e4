// The host board: a simulated unit on which the firmware runs unchanged.
//
// Virtual time. The board keeps one virtual clock in nanoseconds. Every board call that
// takes time (an SPI byte, a register access, a delay, a UART byte) advances it through
// hb_spend(), which then delivers the interrupts that have become due (SysTick every
// 100 us, timer 0 every 10 ms, UART receive and receive time-out), so that an interrupt
// can land between any two board calls of the main loop, as on the chip.
//
// Two ways to run firmware code:
//  - in process (unit tests): hb_init() sets up a fresh board with anonymous memories;
//    the test calls firmware functions directly and moves time with hb_spend()/hb_run_until().
//  - as a unit (system tests, the kestrine program): hb_run_unit() powers the unit on and
//    runs each boot of the firmware in a fresh child process, so that every global of the
//    firmware starts from its initial value; the SPI SRAM, the SPI flash, the virtual clock
//    and the line logs live in shared memory and survive the boots as on the real board.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// ---------------------------------------------------------------- configuration
enum hb_reset_kind {
    HB_RESET_POWER_ON = 0,
    HB_RESET_SOFTWARE = 1,
    HB_RESET_MANUAL = 2,
    HB_RESET_WAKE_UP = 3,
    HB_RESET_WATCHDOG = 4,
    HB_RESET_POWER_CUT = 5, // power lost; the next boot is a power-on
};

enum hb_attach_kind {
    HB_ATTACH_NONE = 0,   // a simulated line only (tests write and read it)
    HB_ATTACH_STDIO = 1,  // standard input to the UART, its output to standard output
    HB_ATTACH_PTY = 2,    // a pseudo terminal; its path is printed on stderr
    HB_ATTACH_UNIX = 3,   // a Unix stream socket (path): the unit listens, one peer at a time
    HB_ATTACH_DEVICE = 4, // a serial device (path), e.g. a USB RS-485 adapter
};

#define HB_UART_COUNT 4
#define HB_SRAM_SIZE (8u * 1024u * 1024u)
#define HB_FLASH_SIZE_DEFAULT (2u * 1024u * 1024u)
#define HB_FLASH_SECTOR 4096u

struct hb_flash_timing { // busy times in microseconds
    uint32_t page_program_us;  // 0x02
    uint32_t page_erase_us;    // 0x81
    uint32_t sector_erase_us;  // 0x20
    uint32_t block_erase_us;   // 0xD8
};
// The part's datasheet times: typical (0.7/10/45/150 ms) and maxima (3/20/400/2000 ms).
extern const hb_flash_timing hb_flash_timing_typical;
extern const hb_flash_timing hb_flash_timing_worst;

enum hb_pace {
    HB_PACE_AUTO = 0, // the wall clock when a person or a program may be on a line: a terminal
                      // on stdio, a pseudo terminal, a socket, a serial device; else fast
    HB_PACE_REAL = 1, // virtual time never runs ahead of the wall clock
    HB_PACE_FAST = 2, // as fast as the host can
};

struct hb_attach {
    int kind; // hb_attach_kind
    char path[256];
};

// The network: a cable, DHCP and the address plan of the host network stand-in (see
// host_net.h). Firmware sockets bind on host_addr; firmware addresses reach the host only
// through the map (or when they are in 127.0.0.0/8 already).
#define HB_NET_MAP_MAX 8
struct hb_net_map {
    uint8_t fw[4];   // the address as the firmware names it
    uint8_t host[4]; // where it is on this host (127.0.0.0/8)
};
enum hb_dhcp_mode {
    HB_DHCP_LEASE = 0,  // the callback brings the lease below
    HB_DHCP_FAIL = 1,   // the callback brings a non-zero status
    HB_DHCP_SILENT = 2, // no callback at all
};
struct hb_net_config {
    int cable;             // 1: the cable is in at power-on
    int wall_paced;        // 1: keep pace with the wall clock (a real peer is outside)
    uint8_t host_addr[4];  // 0.0.0.0 means 127.0.0.1
    hb_net_map map[HB_NET_MAP_MAX];
    int map_count;
    int dhcp_mode;         // hb_dhcp_mode
    uint8_t lease_ip[4], lease_gateway[4], lease_mask[4], lease_dns[4];
    uint32_t dhcp_delay_ms;  // from CH57xNET_DHCPStart to the callback
    uint32_t negotiation_ms; // from CH57xNET_OpenMac to the link (0: 1000)
    int server_set;          // 1: commission the unit for this server before its first boot
    uint8_t server_ip[4];
    uint16_t server_port;
};

struct hb_config {
    const char *state_dir;        // folder with sram.bin and flash.bin; NULL: anonymous memories
    uint32_t flash_size;          // 0: HB_FLASH_SIZE_DEFAULT
    hb_flash_timing flash_timing; // all 0: datasheet-typical times (a field at 0: its typical time)
    uint64_t sram_key;            // picks the pseudo-random SRAM contents of each power-on of a run
                                  // (the same key gives the same contents, power-on by power-on)
    int sram_key_random;          // hb_parse_options chose sram_key itself (the program prints it)
    int pace;                     // hb_pace
    int first_reset;              // hb_reset_kind of the first boot (default power-on)
    int launcher_flags_set;       // 1: write launcher_flags[] instead of those of first_reset
    uint8_t launcher_flags[2];    // the flag bytes F and G
    char launcher_text[64];       // launcher version text ("" = the default one)
    hb_attach uart[HB_UART_COUNT];
    uint64_t run_for_ns;          // virtual time to run (0 = until stopped)
    uint32_t max_boots;           // stop after this many boots (0 = no limit)
    uint64_t tick_start_hint;     // unused by the board; tests set firmware tick counters
    uint32_t hang_guard_ms;       // wall-clock ms without a board call that count as a hang (0: 10000)
    int preempt;                  // 1: preempted charge points (hb_preempt), picked from preempt_start
    uint64_t preempt_start;
    hb_net_config net;
    const uint8_t *logic_file;    // a logic file (header + data) stored before the first boot, or NULL
    size_t logic_file_len;
};

// The defaults. The flash times come from the environment: KESTRINE_FLASH_TIMING=worst
// gives the datasheet maxima, typical (or nothing) the typical times; a test that relies
// on the typical times sets them itself.
void hb_config_defaults(hb_config *cfg);

// ---------------------------------------------------------------- in-process use
// Every reset and every fresh board give the firmware its static storage (.data, .bss) as it
// stood at the first board start of the process, as the chip's start code does. A test
// runner takes that picture before any test can change a global.
void hb_firmware_storage_snapshot(void);
// Fresh board: memories (anonymous unless cfg->state_dir), clock at 0, peripherals reset.
// Returns 0, or -1 with a line on stderr.
int hb_init(const hb_config *cfg);
// A reset requested while running in process (software reset, watchdog) jumps here when a
// catcher is armed; without one the process ends with a message.
typedef void (*hb_reset_hook)(int kind);
void hb_set_reset_hook(hb_reset_hook hook); // the hook must not return (longjmp out)

// ---------------------------------------------------------------- virtual time
uint64_t hb_now_ns(void);
int hb_paced(void); // 1: virtual time keeps pace with the wall clock (hb_pace)
void hb_spend(uint64_t ns);          // let time pass, delivering due interrupts
void hb_run_until(uint64_t t_ns);     // hb_spend up to an absolute time
// Calls fn at t (board context; fn must not let time pass). Calls due at the same time run
// in the order they were scheduled; any number may wait.
void hb_schedule(uint64_t t_ns, void (*fn)(void *), void *arg);

// ---------------------------------------------------------------- CPU time
// The firmware charges its own work with CPU_CHARGE (chip.h): the board spends that many
// cycles of the 32 MHz core like a board call, and records where each charge was made
// (the point is the "file:line" of the CPU_CHARGE).
struct hb_charge_point {
    const char *where;
    uint64_t calls;
    uint64_t cycles;
};
uint64_t hb_cpu_cycles(void);            // cycles charged in this process since hb_init
const char *hb_last_charge_point(void);  // "" before the first charge
// The charge points so far, most cycles first; returns how many were copied (at most max).
// A point's totals live with the firmware's storage, so a reset starts them again.
size_t hb_charge_points(hb_charge_point *out, size_t max);
void hb_charge_points_clear(void);       // the totals start again (the last point stays)
// Preemption, to provoke races in code that only touches RAM: at about one charge point in
// eight, picked by a pseudo-random sequence begun at start (the same every run), time
// first runs on to the next event that raises an interrupt or moves a line (when it is due
// within 1 ms), so that the interrupt lands at that point. on = 0 turns it off.
void hb_preempt(int on, uint64_t start);

// ---------------------------------------------------------------- UART lines
// Bytes the far side of a line sends to the unit, starting at virtual time t_ns, back to
// back at the given baud (10 bit times a byte). A baud that does not match the UART's
// rate delivers garbage with framing errors, as on a wire. A start in the past means now;
// bytes that would overlap bytes already on the line follow them.
void hb_line_write(int uart, uint64_t t_ns, const uint8_t *data, size_t len, uint32_t baud);

struct hb_sent_byte {
    uint64_t t_ns;  // when the stop bit ended
    uint32_t baud;  // the UART's rate at that time
    uint8_t value;
    uint8_t dir_high; // level of the UART's direction pin during the byte (0 when none)
};
// Bytes the unit has sent on a line since the last call (or hb_init); returns the count
// copied (at most max); the rest stays for the next call.
size_t hb_line_read(int uart, hb_sent_byte *out, size_t max);
// A peer on a line (a simulated device): called for every byte the unit sends, in board
// context; it may answer with hb_line_write.
typedef void (*hb_line_peer)(int uart, const hb_sent_byte *b, void *arg);
void hb_line_set_peer(int uart, hb_line_peer peer, void *arg);
// Bytes that have just arrived in the UART's receive FIFO, with no line time: for harnesses
// that drive the receive handler themselves. A full FIFO overruns as on the line; returns
// how many of the bytes found room.
size_t hb_uart_rx_push(int uart, const uint8_t *data, size_t len);
uint32_t hb_uart_baud(int uart); // the UART's current rate (0 before it is set)
uint32_t hb_uart_overruns(int uart);

// ---------------------------------------------------------------- GPIO
// port 0 = GPIOA, 1 = GPIOB; pin 0..23
int hb_gpio_mode(int port, int pin);   // GPIOModeTypeDef, -1 before the first set-up
int hb_gpio_output(int port, int pin); // output latch level
int hb_gpio_level(int port, int pin);  // level seen by a read (drive, pull, latch)
void hb_gpio_drive(int port, int pin, int level); // external drive: 0, 1, or -1 to release

// ---------------------------------------------------------------- SPI memories
uint8_t *hb_sram(void);   // HB_SRAM_SIZE bytes, at their SPI addresses
uint8_t *hb_flash(void);  // flash_size bytes
uint32_t hb_flash_size(void);
void hb_flash_set_timing(const hb_flash_timing *t);
struct hb_flash_counts {
    uint32_t programs; // page programs that reached the array
    uint32_t erases;   // erases of any size that covered the sector
};
hb_flash_counts hb_flash_sector_counts(uint32_t sector_index);
uint32_t hb_flash_op_count(void); // programs and erases so far, all sectors
// Cut the power at the n-th program or erase from now (1 = the next one); with half_done
// the operation is left half finished (half the bytes programmed, or half the range erased).
void hb_power_cut_at(uint32_t nth_op, int half_done);
// A faulty part: the n-th program or erase from now (1 = the next one, 0 = none) fails.
enum hb_flash_fault {
    HB_FLASH_FAULT_NO_EFFECT = 0, // it takes its time and reports nothing, but changes no byte
    HB_FLASH_FAULT_STUCK_BUSY = 1, // it changes nothing and the part stays busy for 10 s
};
void hb_flash_fail_at(uint32_t nth_op, int fault);
void hb_spi_stall(int stalled); // 1: SPI exchanges never finish (a dead bus)
// 1: SPI exchanges finish as soon as they start and take no time, so that a wait on the
// exchange ends at its first look. For harnesses that drive the firmware through many SRAM
// accesses and judge what it writes, not when (the fuzz targets); fresh boards start with 0.
void hb_spi_instant(int on);
// Called for every byte the SRAM takes from a write, with its address (NULL: none). For
// tests and fuzz targets that check where the firmware writes.
typedef void (*hb_sram_write_watch_fn)(uint32_t addr, void *arg);
void hb_sram_set_write_watch(hb_sram_write_watch_fn fn, void *arg);
// Bytes exchanged on SPI0 (SRAM and flash) since the process started.
uint64_t hb_spi_byte_count(void);
// Accesses (select intervals that exchanged a byte) of each part since the process started;
// an access still open is counted when it ends.
uint64_t hb_spi_sram_access_count(void);
uint64_t hb_spi_flash_access_count(void);


// Logic files as the download stores them: the 24-byte header (flag, data length, MD5) at
// flash 0x090000 and the data at 0x090200, the area 0x090000-0x0FFFFF erased first.
#define HB_LOGIC_HEADER_ADDR 0x090000u
#define HB_LOGIC_DATA_ADDR 0x090200u
#define HB_LOGIC_AREA_END 0x100000u
#define HB_LOGIC_DATA_MAX (HB_LOGIC_AREA_END - HB_LOGIC_DATA_ADDR)
// 0 when the file (header and data) can be stored: the flag is 0xCC060001 and the length
// equals the data size and fits the area. Else -1 with a one-line reason in err. The MD5 is
// not checked: a file whose digest is wrong is stored as it is, for the unit to judge.
int hb_logic_file_check(const uint8_t *file, size_t len, char *err, size_t err_len);
// Stores a file that passed the check into the flash (no bus traffic, no time); -1 (with a
// line on stderr) when the flash is too small for the area.
int hb_logic_file_store(const uint8_t *file, size_t len);

// ---------------------------------------------------------------- watchdog, faults
#define HB_WDT_COUNT_NS 4096000ull // one watchdog count: 131072 cycles at 32 MHz
// Longest time between two feeds while the watchdog ran, on this board (fresh at hb_init
// and hb_run_unit); the interval still open, up to now or to the end of a boot or run,
// counts too.
uint64_t hb_wdt_longest_gap_ns(void);
// For the test runner: the longest feed gap in this process since hb_wdt_gap_mark(), over
// every board set up and every unit run in between.
void hb_wdt_gap_mark(void);
uint64_t hb_wdt_gap_since_mark(void);
// PRIMASK set for more than 10 ms of virtual time is a fault of the firmware: the run stops
// with a message naming the last charge point before the mask was set (in process: abort).
int hb_wdt_enabled(void);
void hb_raise_hardfault_at(uint64_t t_ns);
uint32_t hb_primask(void);
// A simulated peripheral outside the core (the network) raises its interrupt: the handler
// runs once, when the IRQ is enabled and nothing masks it.
void hb_irq_raise(int irq);

// ---------------------------------------------------------------- running the unit
struct hb_boot_record {
    uint64_t t_ns;   // virtual time of the boot
    int reason;      // hb_reset_kind that led to it
};
struct hb_run_result {
    int status;          // 0 run_for reached, 1 max_boots reached, 2 hang, 3 error
    uint32_t boots;
    hb_boot_record boot[64]; // the first 64 boots
    uint64_t end_ns;
    int wdt_running;     // status 0: the watchdog was running when the time was up
};
// The entry point each boot runs (the firmware's start-up; never returns).
typedef void (*hb_entry)(void);
// Runs the unit as described at the top. setup() (may be NULL) runs in each boot's child
// process after the board is ready and before the entry, so tests can attach peers and
// schedule input. Returns 0 or -1 (configuration or state error, reported on stderr).
int hb_run_unit(const hb_config *cfg, hb_entry entry, void (*setup)(void *), void *arg,
                hb_run_result *result);
// Shared with every boot: a small area that survives boots (for device simulators and
// tests that must observe a run); zeroed at hb_run_unit.
void *hb_shared_area(size_t *size);

// ---------------------------------------------------------------- the host program
// The options of the kestrine programs, read into cfg (which starts from hb_config_defaults
// with UART1 on standard input and output). Returns 0, 1 when the usage was asked for
// (--help), or -1 with a one-line reason in err. Strings in cfg point into argv.
int hb_parse_options(int argc, char **argv, hb_config *cfg, char *err, size_t err_len);
const char *hb_usage(void);

} // extern "C"
