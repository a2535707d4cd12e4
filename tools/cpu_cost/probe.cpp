// The cost probe: runs the firmware's RAM-only routines, as the Cortex-M0 build compiled
// them, on QEMU's microbit machine under -icount, and prints how many instructions each
// took at two sizes. tools/cpu_cost.sh links it with the cm0 objects and turns the counts
// into the per-byte and per-item costs of firmware/board/cpu_cost.h.
//
// With -icount shift=N every instruction takes 2^N ns of virtual time, so the nRF51
// TIMER0 (16 MHz) read before and after a call counts 2^N * 0.016 ticks per instruction.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/checksum.h"
#include "board/heap.h"
#include "board/md5.h"
#include "board/rtc.h"

#ifndef PROBE_ICOUNT_SHIFT
#define PROBE_ICOUNT_SHIFT 10
#endif

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
void probe_reset(void);
void probe_fault(void);
}

namespace {

// ---------------------------------------------------------------- semihosting
int semihost(int op, const void *arg) {
    register int r0 __asm__("r0") = op;
    register const void *r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void put(const char *s) { semihost(0x04, s); } // SYS_WRITE0

[[noreturn]] void finish(int code) {
    // SYS_EXIT_EXTENDED: the reason and the exit code.
    uint32_t block[2] = {0x20026, uint32_t(code)};
    semihost(0x20, block);
    for (;;) {
    }
}

void line(const char *fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    put(text);
    put("\n");
}

// ---------------------------------------------------------------- the instruction counter
#define TIMER0(off) (*reinterpret_cast<volatile uint32_t *>(0x40008000u + (off)))
constexpr uint32_t T_START = 0x000, T_CLEAR = 0x00C, T_CAPTURE0 = 0x040;
constexpr uint32_t T_MODE = 0x504, T_BITMODE = 0x508, T_PRESCALER = 0x510, T_CC0 = 0x540;

void counter_start() {
    TIMER0(T_MODE) = 0;      // timer
    TIMER0(T_BITMODE) = 3;   // 32 bits
    TIMER0(T_PRESCALER) = 0; // 16 MHz
    TIMER0(T_CLEAR) = 1;
    TIMER0(T_START) = 1;
}

__attribute__((noinline)) uint32_t ticks() {
    TIMER0(T_CAPTURE0) = 1;
    return TIMER0(T_CC0);
}

// Ticks per instruction times 1000: 2^N ns * 16 ticks/us.
constexpr uint64_t kTicksPerKiloInsn = (uint64_t(1) << PROBE_ICOUNT_SHIFT) * 16u;

uint32_t baseline_ticks; // the counter reads around an empty call

uint32_t to_insn(uint32_t t) {
    uint32_t net = t > baseline_ticks ? t - baseline_ticks : 0;
    return uint32_t((uint64_t(net) * 1000u + kTicksPerKiloInsn / 2) / kTicksPerKiloInsn);
}

#define MEASURE(expr)                                                                              \
    ([&]() {                                                                                       \
        uint32_t t0_ = ticks();                                                                    \
        expr;                                                                                      \
        uint32_t t1_ = ticks();                                                                    \
        return to_insn(t1_ - t0_);                                                                 \
    }())

__attribute__((noinline)) void empty_call() { __asm__ volatile("" ::: "memory"); }

// ---------------------------------------------------------------- data
alignas(4) uint8_t src_buf[1100];
alignas(4) uint8_t dst_buf[1100];
volatile uint32_t sink;

void fill_pattern() {
    for (uint32_t i = 0; i < sizeof src_buf; i++) src_buf[i] = uint8_t(i * 7 + 3);
}

// A byte tested against a value until one differs, as the flash driver tests for erased
// bytes (the firmware's own loop is file-local; this one is compiled with the same flags).
__attribute__((noinline)) bool scan_erased(const uint8_t *p, uint32_t len) {
    for (uint32_t i = 0; i < len; i++)
        if (p[i] != 0xFF) return false;
    return true;
}

// The debug dump's hex digits of each byte (the firmware's loop is file-local; this one is
// compiled with the same flags): two digits and a space from a table.
__attribute__((noinline)) void hex_bytes(char *out, const uint8_t *p, uint32_t len) {
    static const char DIGITS[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < len; i++) {
        out[3 * i] = DIGITS[p[i] >> 4];
        out[3 * i + 1] = DIGITS[p[i] & 0x0F];
        out[3 * i + 2] = ' ';
    }
}

// The debug text loop: each character goes to the UART1 send call, whose FIFO-count test
// and data write are register accesses on the chip (RAM stand-ins here; the host board
// charges the register accesses themselves).
volatile uint8_t fake_tfc, fake_thr;
bool fake_stalled;
__attribute__((noinline)) void send_byte(uint8_t b) {
    uint16_t polls = 0;
    while (fake_tfc >= 8) {
        if (fake_stalled || ++polls > 1000) {
            fake_stalled = true;
            return;
        }
    }
    fake_stalled = false;
    fake_thr = b;
}
__attribute__((noinline)) void put_text(const char *s) {
    while (*s != '\0') send_byte(uint8_t(*s++));
}

// One routine at two sizes: name, n1, instructions, n2, instructions.
template <typename F> void two_sizes(const char *name, uint32_t n1, uint32_t n2, F f) {
    uint32_t a = f(n1), b = f(n2);
    line("size %s %u %u %u %u", name, unsigned(n1), unsigned(a), unsigned(n2), unsigned(b));
}

char fmt_out[300];

int fmt_call(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(fmt_out, sizeof fmt_out, fmt, ap);
    va_end(ap);
    return n;
}

} // namespace

// The firmware objects refer to the board drivers; the probe never calls those paths.
extern "C" __attribute__((weak)) void WDT_Feed(void) {}
__attribute__((weak)) void SRAM_Read_Buff(uint8_t *, uint16_t, uint32_t) {}
__attribute__((weak)) void SRAM_DMA_Read_Buff(uint8_t *, uint16_t, uint32_t) {}
__attribute__((weak)) uint16_t SRAM_Read_Word(uint32_t) { return 0; }
__attribute__((weak)) void Flash_Read(uint8_t *, uint32_t, uint32_t) {}

int main() {
    counter_start();
    {
        uint32_t t0 = ticks();
        empty_call();
        uint32_t t1 = ticks();
        baseline_ticks = t1 - t0;
    }
    fill_pattern();
    line("shift %u", unsigned(PROBE_ICOUNT_SHIFT));

    two_sizes("sum8", 64, 1024, [](uint32_t n) { return MEASURE(sink = CheckSum(src_buf, uint16_t(n))); });
    two_sizes("sum8_skip", 64, 1024,
              [](uint32_t n) { return MEASURE(sink = CheckSum_Overlook_Check(src_buf, uint16_t(n), 5)); });
    two_sizes("crc16", 64, 1024, [](uint32_t n) { return MEASURE(sink = NetCRC16_2(src_buf, uint16_t(n))); });
    two_sizes("crc16_skip", 64, 1024,
              [](uint32_t n) { return MEASURE(sink = NetCRC16_Data(src_buf, uint16_t(n), 5)); });
    two_sizes("md5_block", 1, 16, [](uint32_t blocks) {
        MD5_CTX ctx;
        MD5Init(&ctx);
        return MEASURE(MD5Update(&ctx, src_buf, blocks * 64));
    });
    two_sizes("memcpy_aligned", 64, 1024, [](uint32_t n) { return MEASURE(std::memcpy(dst_buf, src_buf, n)); });
    two_sizes("memcpy_unaligned", 64, 1024,
              [](uint32_t n) { return MEASURE(std::memcpy(dst_buf + 2, src_buf + 3, n)); });
    two_sizes("memcmp", 64, 1024, [](uint32_t n) {
        std::memcpy(dst_buf, src_buf, n);
        return MEASURE(sink = uint32_t(std::memcmp(dst_buf, src_buf, n)));
    });
    two_sizes("memset", 64, 1024, [](uint32_t n) { return MEASURE(std::memset(dst_buf + 1, 0, n)); });
    two_sizes("scan_erased", 64, 1024, [](uint32_t n) {
        std::memset(dst_buf, 0xFF, n);
        return MEASURE(sink = scan_erased(dst_buf, n));
    });
    two_sizes("hex_byte", 16, 256, [](uint32_t n) {
        return MEASURE(hex_bytes(reinterpret_cast<char *>(dst_buf), src_buf, n));
    });
    two_sizes("put_char", 8, 200, [](uint32_t n) {
        std::memset(dst_buf, 'a', n);
        dst_buf[n] = 0;
        return MEASURE(put_text(reinterpret_cast<const char *>(dst_buf)));
    });
    // The heap walks its blocks from the start: an allocation behind k used blocks.
    two_sizes("heap_block", 4, 100, [](uint32_t k) {
        void *held[128];
        for (uint32_t i = 0; i < k; i++) held[i] = Heap_Malloc(4);
        uint32_t insn = MEASURE(held[k] = Heap_Malloc(4));
        for (uint32_t i = 0; i <= k; i++) Heap_Free(held[k - i]);
        return insn;
    });

    // Formatting: instructions against characters produced, for the firmware's kinds of line.
    struct Fmt {
        const char *name;
        int (*run)();
    } fmts[] = {
        {"prefix", [] { return fmt_call("%8.lld [%6.lld]: ", 1234567LL, 250LL); }},
        {"hex32", [] { return fmt_call("SRAM LOG Addr : %08X", 0x090123u); }},
        {"decimal", [] { return fmt_call("USART_1 Revice Len:%d", 1022); }},
        {"hexbyte", [] { return fmt_call("%02X ", 0xA5); }},
        {"text16", [] { return fmt_call("%s", "Launcher_R9G_V04"); }},
        {"text120", [] {
             return fmt_call("%s", "0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz"
                                   "0123456789abcdefghijklmnopqrstuvwxyz0123456789ab");
         }},
        {"mixed", [] { return fmt_call("MACAddr:%02X.%02X.%02X.%02X.%02X.%02X", 0x84, 0xC2, 0xE4, 1, 2, 3); }},
    };
    for (const Fmt &f : fmts) {
        int chars = 0;
        uint32_t insn = MEASURE(chars = f.run());
        line("format %s %d %u", f.name, chars, unsigned(insn));
    }

    // The calendar's two conversions (the server time read back as calendar fields).
    {
        S_RTC rtc = {0x30, 0x59, 0x23, 0x03, 0x31, 0x12, 0x25};
        S_RTC out;
        uint32_t unix_time = 0;
        uint32_t a = MEASURE(unix_time = RTC_Conversion_To_Unix(&rtc));
        uint32_t b = MEASURE(Unix_Conversion_To_RTC(&out, unix_time + 17));
        line("fixed calendar %u", unsigned(a + b));
    }
    finish(0);
}

extern "C" void probe_reset(void) {
    uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
    main();
    finish(1);
}

extern "C" void probe_fault(void) {
    put("probe: fault\n");
    finish(2);
}

typedef void (*vector_fn)(void);
__attribute__((section(".vectors"), used)) const vector_fn probe_vectors[16] = {
    reinterpret_cast<vector_fn>(&_estack), probe_reset, probe_fault, probe_fault,
};
