// Setting the board up and running the unit: the memories (anonymous, or the files of a
// state folder), a fresh board in process, and the boots of a unit in child processes.
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "board_core.h"
#include "chip_reg_backend.h"

// The firmware's static storage, gathered by firmware_storage.ld (absent: nothing to do).
extern "C" {
extern char __kz_fw_data_start[] __attribute__((weak));
extern char __kz_fw_data_end[] __attribute__((weak));
extern char __kz_fw_bss_start[] __attribute__((weak));
extern char __kz_fw_bss_end[] __attribute__((weak));
}

uint8_t *hb_sram_bytes;

namespace hbc {
namespace {

// ---------------------------------------------------------------- the firmware's storage
// As the chip's start code copies .data from flash and clears .bss, every boot starts the
// firmware with its storage as it was when the first board of this process started (the
// program's own start-up has run its initialisers by then).
struct Range {
    char *start, *end;
    size_t size() const { return start && end > start ? size_t(end - start) : 0; }
};
Range fw_ranges[2];
char *fw_snapshot;

// Byte by byte through a volatile pointer: the ranges hold the sanitizers' red zones
// between globals, which the library's memcpy would refuse to touch.
__attribute__((no_sanitize("address", "undefined"))) void copy_bytes(char *to, const char *from, size_t n) {
    volatile char *t = to;
    const volatile char *f = from;
    for (size_t i = 0; i < n; ++i) t[i] = f[i];
}

uint8_t *flash_mem;
uint32_t flash_bytes;
int lock_fd = -1;

const char kSramFile[] = "sram.bin";
const char kFlashFile[] = "flash.bin";
const char kLockFile[] = "unit.lock";

void *map_anon(size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

// The records every boot shares: made once per process, in shared memory so that the
// children of a run write where the parent reads.
bool ensure_shared() {
    if (sh) return true;
    sh = static_cast<Shared *>(map_anon(sizeof(Shared)));
    log_mem = static_cast<hb_sent_byte *>(map_anon(sizeof(hb_sent_byte) * kLogCap * HB_UART_COUNT));
    areas = static_cast<uint8_t *>(map_anon(size_t(HB_AREA_COUNT) * kAreaSize + kUserAreaSize));
    if (!sh || !log_mem || !areas || !net_shared_map()) {
        fprintf(stderr, "host board: no shared memory: %s\n", strerror(errno));
        return false;
    }
    hb_fast_charge.now_ns = &sh->now_ns;
    return true;
}

void fresh_shared() {
    std::memset(sh, 0, sizeof *sh);
    hb_fast_charge.limit_ns = 0; // the clock starts again: charges ask the board first
    std::memset(sh->gpio_drive, 0xFF, sizeof sh->gpio_drive);
    sh->end_kind = -1;
    sh->stop_status = -1;
    std::memset(areas, 0, size_t(HB_AREA_COUNT) * kAreaSize + kUserAreaSize);
    net_fresh();
}

void memories_close() {
    if (hb_sram_bytes) munmap(hb_sram_bytes, HB_SRAM_SIZE);
    if (flash_mem) munmap(flash_mem, flash_bytes);
    hb_sram_bytes = flash_mem = nullptr;
    flash_bytes = 0;
    memories_unlock();
}

void join(char *out, size_t n, const char *dir, const char *file) { std::snprintf(out, n, "%s/%s", dir, file); }

// An existing memory file must open for reading and writing and have its size.
int check_file(const char *path, off_t size, bool *exists) {
    struct stat st;
    *exists = false;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) return 0;
        fprintf(stderr, "state folder: cannot read %s: %s\n", path, strerror(errno));
        return -1;
    }
    *exists = true;
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "state folder: %s is not a file\n", path);
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "state folder: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    close(fd);
    if (st.st_size != size) {
        fprintf(stderr, "state folder: %s has %lld bytes, not %lld\n", path, (long long)st.st_size, (long long)size);
        return -1;
    }
    return 0;
}

uint8_t *map_file(const char *path, size_t size, bool create) {
    int fd = open(path, O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0), 0644);
    if (fd < 0) {
        fprintf(stderr, "state folder: cannot open %s: %s\n", path, strerror(errno));
        return nullptr;
    }
    if (create && ftruncate(fd, off_t(size)) != 0) {
        fprintf(stderr, "state folder: cannot size %s: %s\n", path, strerror(errno));
        close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        fprintf(stderr, "state folder: cannot map %s: %s\n", path, strerror(errno));
        return nullptr;
    }
    return static_cast<uint8_t *>(p);
}

int open_state(const char *dir, uint32_t fsize, bool *sram_created) {
    struct stat st;
    if (stat(dir, &st) != 0) {
        if (mkdir(dir, 0755) != 0) {
            fprintf(stderr, "state folder: cannot create %s: %s\n", dir, strerror(errno));
            return -1;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        fprintf(stderr, "state folder: %s is not a folder\n", dir);
        return -1;
    }
    char sram_path[4096], flash_path[4096], lock_path[4096];
    join(sram_path, sizeof sram_path, dir, kSramFile);
    join(flash_path, sizeof flash_path, dir, kFlashFile);
    join(lock_path, sizeof lock_path, dir, kLockFile);
    // Everything is checked before anything in the folder changes.
    bool sram_exists, flash_exists;
    if (check_file(sram_path, HB_SRAM_SIZE, &sram_exists) != 0) return -1;
    if (check_file(flash_path, fsize, &flash_exists) != 0) return -1;
    lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0) {
        fprintf(stderr, "state folder: cannot open %s: %s\n", lock_path, strerror(errno));
        return -1;
    }
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "state folder: %s is in use by another unit\n", dir);
        close(lock_fd);
        lock_fd = -1;
        return -1;
    }
    hb_sram_bytes = map_file(sram_path, HB_SRAM_SIZE, !sram_exists);
    if (!hb_sram_bytes) return -1;
    flash_mem = map_file(flash_path, fsize, !flash_exists);
    if (!flash_mem) return -1;
    flash_bytes = fsize;
    if (!flash_exists) std::memset(flash_mem, 0xFF, fsize);
    *sram_created = !sram_exists;
    return 0;
}

void clear_board_for_boot() {
    core_chip_reset();
    uart_chip_reset();
    gpio_chip_reset();
    net_chip_reset();
    core_external_reset();
}

} // namespace

void fw_storage_snapshot() {
    if (fw_snapshot) return;
    fw_ranges[0] = Range{__kz_fw_data_start, __kz_fw_data_end};
    fw_ranges[1] = Range{__kz_fw_bss_start, __kz_fw_bss_end};
    fw_snapshot = static_cast<char *>(std::malloc(fw_ranges[0].size() + fw_ranges[1].size() + 1));
    if (!fw_snapshot) return;
    size_t at = 0;
    for (const Range &r : fw_ranges) {
        copy_bytes(fw_snapshot + at, r.start, r.size());
        at += r.size();
    }
}

void fw_storage_fresh() {
    if (!fw_snapshot) return;
    uint64_t charged = charged_cycles();
    size_t at = 0;
    for (const Range &r : fw_ranges) {
        copy_bytes(r.start, fw_snapshot + at, r.size());
        at += r.size();
    }
    charged_cycles_carry(charged);
}

namespace {

bool is_power_on(int kind) { return kind == HB_RESET_POWER_ON || kind == HB_RESET_POWER_CUT; }

// Sets up the configuration, shared records and memories of a fresh board.
int board_fresh(const hb_config *c, bool *sram_created) {
    io_close();
    memories_close();
    static char dir_copy[4096];
    if (c) cfg = *c;
    else hb_config_defaults(&cfg);
    if (cfg.state_dir) { // the caller's string need not outlive the call
        std::snprintf(dir_copy, sizeof dir_copy, "%s", cfg.state_dir);
        cfg.state_dir = dir_copy;
    }
    if (sh) gap_watch_fold();
    fw_storage_snapshot();
    if (!ensure_shared()) return -1;
    fresh_shared();
    unit_child = false;
    return memories_open(&cfg, sram_created);
}

[[noreturn]] void child_boot(int kind, bool first, hb_entry entry, void (*setup)(void *), void *arg, pid_t owner) {
    unit_child = true;
    // The boot ends with the process that runs the unit, however that one ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != owner) _exit(3);
    signal(SIGPIPE, SIG_IGN); // a reader that went away is a line nobody listens to
    guard_start();
    guard_arm(true);
    // Each boot its own sequence of preempted points, the same in every run.
    hb_preempt(cfg.preempt, cfg.preempt_start + 0x9E3779B97F4A7C15ull * sh->boots);
    clear_board_for_boot();
    hb_spi_chip_reset();
    if (is_power_on(kind)) hb_spi_power_on(power_on_key());
    write_launcher_flags(kind, first);
    io_boot_start();
    core_chip_reset(); // the attachments are known now: their polls begin
    fw_storage_fresh();
    if (setup) setup(arg);
    if (entry) entry();
    fprintf(stderr, "boot %u: the entry returned at virtual time %" PRIu64 " ns\n", sh->boots, sh->now_ns);
    io_flush();
    std::atomic_ref<int>(sh->stop_status).store(3);
    _exit(3);
}

} // namespace

int memories_open(const hb_config *c, bool *sram_created) {
    uint32_t fsize = c && c->flash_size ? c->flash_size : HB_FLASH_SIZE_DEFAULT;
    *sram_created = true;
    if (fsize % HB_FLASH_SECTOR) {
        fprintf(stderr, "host board: flash size %u is not a whole number of sectors\n", fsize);
        return -1;
    }
    if (c && c->state_dir) return open_state(c->state_dir, fsize, sram_created);
    hb_sram_bytes = static_cast<uint8_t *>(map_anon(HB_SRAM_SIZE));
    flash_mem = static_cast<uint8_t *>(map_anon(fsize));
    if (!hb_sram_bytes || !flash_mem) {
        fprintf(stderr, "host board: no memory for the SPI parts: %s\n", strerror(errno));
        return -1;
    }
    flash_bytes = fsize;
    std::memset(flash_mem, 0xFF, fsize);
    return 0;
}

void memories_unlock() {
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
}

} // namespace hbc

using namespace hbc;

extern "C" {

void hb_firmware_storage_snapshot(void) { hbc::fw_storage_snapshot(); }

void hb_config_defaults(hb_config *c) {
    std::memset(c, 0, sizeof *c);
    const char *timing = getenv("KESTRINE_FLASH_TIMING");
    if (timing && !std::strcmp(timing, "worst")) {
        c->flash_timing = hb_flash_timing_worst;
    } else if (timing && timing[0] && std::strcmp(timing, "typical") != 0) {
        static bool told;
        if (!told) fprintf(stderr, "KESTRINE_FLASH_TIMING: \"%s\" is neither typical nor worst; typical times used\n", timing);
        told = true;
    }
    c->first_reset = HB_RESET_POWER_ON;
    for (int n = 0; n < HB_UART_COUNT; ++n) c->uart[n].kind = HB_ATTACH_NONE;
    c->net.cable = 0; // no cable unless asked for: the kestrine programs and network tests plug it in
    c->net.dhcp_mode = HB_DHCP_LEASE;
    c->net.dhcp_delay_ms = 500;
    const uint8_t ip[4] = {192, 168, 20, 50}, gw[4] = {192, 168, 20, 1}, mask[4] = {255, 255, 255, 0};
    std::memcpy(c->net.lease_ip, ip, 4);
    std::memcpy(c->net.lease_gateway, gw, 4);
    std::memcpy(c->net.lease_mask, mask, 4);
    std::memcpy(c->net.lease_dns, gw, 4);
}

uint8_t *hb_sram(void) { return hb_sram_bytes; }
uint8_t *hb_flash(void) { return flash_mem; }
uint32_t hb_flash_size(void) { return flash_bytes; }

int hb_init(const hb_config *c) {
    guard_start();
    guard_arm(false);
    bool created = true;
    if (board_fresh(c, &created) != 0) return -1;
    if (cfg.logic_file && hb_logic_file_store(cfg.logic_file, cfg.logic_file_len) != 0) return -1;
    if (io_open(&cfg) != 0) return -1;
    fw_storage_fresh();
    clear_board_for_boot();
    hb_spi_chip_reset();
    if (created || is_power_on(cfg.first_reset)) hb_spi_power_on(power_on_key());
    write_launcher_flags(cfg.first_reset, true);
    record_boot(cfg.first_reset);
    hb_charge_points_clear();
    hb_preempt(cfg.preempt, cfg.preempt_start);
    io_pace_start();
    guard_arm(true);
    return 0;
}

int hb_logic_file_check(const uint8_t *file, size_t len, char *err, size_t err_len) {
    char none[1];
    if (!err || !err_len) err = none, err_len = sizeof none;
    if (len < 24) return std::snprintf(err, err_len, "shorter than the 24-byte header"), -1;
    uint32_t flag = uint32_t(file[0]) | uint32_t(file[1]) << 8 | uint32_t(file[2]) << 16 | uint32_t(file[3]) << 24;
    uint32_t length = uint32_t(file[4]) | uint32_t(file[5]) << 8 | uint32_t(file[6]) << 16 | uint32_t(file[7]) << 24;
    if (flag != 0xCC060001u)
        return std::snprintf(err, err_len, "flag %08X is not CC060001: not a logic file", unsigned(flag)), -1;
    if (length != len - 24)
        return std::snprintf(err, err_len, "header length %u differs from the %zu data bytes of the file", unsigned(length),
                             len - 24),
               -1;
    if (length > HB_LOGIC_DATA_MAX)
        return std::snprintf(err, err_len, "length %u exceeds the flash area of %u bytes", unsigned(length),
                             unsigned(HB_LOGIC_DATA_MAX)),
               -1;
    return 0;
}

int hb_logic_file_store(const uint8_t *file, size_t len) {
    if (!flash_mem || flash_bytes < HB_LOGIC_AREA_END || len < 24 || len - 24 > HB_LOGIC_DATA_MAX) {
        fprintf(stderr, "host board: the logic file does not fit the flash\n");
        return -1;
    }
    std::memset(flash_mem + HB_LOGIC_HEADER_ADDR, 0xFF, HB_LOGIC_AREA_END - HB_LOGIC_HEADER_ADDR);
    std::memcpy(flash_mem + HB_LOGIC_DATA_ADDR, file + 24, len - 24);
    std::memcpy(flash_mem + HB_LOGIC_HEADER_ADDR, file, 24);
    return 0;
}

int hb_run_unit(const hb_config *c, hb_entry entry, void (*setup)(void *), void *arg, hb_run_result *result) {
    guard_start();
    guard_arm(false); // this process only watches the boots
    if (result) std::memset(result, 0, sizeof *result);
    bool created = true;
    if (board_fresh(c, &created) != 0) return -1;
    core_chip_reset(); // whatever ran in this process before, the boots run elsewhere
    if (cfg.logic_file && hb_logic_file_store(cfg.logic_file, cfg.logic_file_len) != 0) {
        memories_unlock();
        return -1;
    }
    int kind = cfg.first_reset;
    // A new SRAM file starts as after power-on even when the first boot is not one.
    if (created && !is_power_on(kind)) hb_spi_power_on(power_on_key());
    if (io_open(&cfg) != 0) {
        memories_unlock();
        return -1;
    }
    sh->run_end_ns = cfg.run_for_ns;
    io_pace_start();
    int status = 3;
    for (;;) {
        if (cfg.run_for_ns && sh->now_ns >= cfg.run_for_ns) {
            status = 0;
            break;
        }
        if (cfg.max_boots && sh->boots >= cfg.max_boots) {
            status = 1;
            break;
        }
        bool first = sh->boots == 0;
        record_boot(kind);
        sh->end_kind = -1;
        sh->stop_status = -1;
        fflush(nullptr);
        pid_t owner = getpid();
        pid_t pid = fork();
        if (pid < 0) {
            fprintf(stderr, "host board: cannot start a boot: %s\n", strerror(errno));
            break;
        }
        if (pid == 0) child_boot(kind, first, entry, setup, arg, owner);
        int ws = 0;
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
        }
        io_after_boot();
        if (sh->stop_status >= 0) {
            status = sh->stop_status;
            break;
        }
        if (WIFSIGNALED(ws)) {
            fprintf(stderr, "boot %u ended by signal %d (%s) at virtual time %" PRIu64 " ns\n", sh->boots, WTERMSIG(ws),
                    strsignal(WTERMSIG(ws)), sh->now_ns);
            break;
        }
        if (sh->end_kind < 0) {
            fprintf(stderr, "boot %u ended without a reset (exit status %d)\n", sh->boots, WEXITSTATUS(ws));
            break;
        }
        kind = sh->end_kind;
    }
    if (result) {
        result->status = status;
        result->boots = sh->boots;
        uint32_t n = sh->boots < uint32_t(kMaxBootRecords) ? sh->boots : uint32_t(kMaxBootRecords);
        for (uint32_t i = 0; i < n; ++i) result->boot[i] = sh->boot[i];
        result->end_ns = sh->now_ns;
        result->wdt_running = sh->wdt_running_at_stop;
    }
    // The memories stay mapped so the caller sees the end state; the folder is free again.
    memories_unlock();
    io_close();
    return 0;
}

} // extern "C"
