// Debug text on UART1. A line is printed only when its class bit is set in Dbg_Switch; it
// starts with the milliseconds since start and since the previous line, so that the PC
// side sees at a glance how long each step took.
#include "board/debug.h"

#include <cstdarg>
#include <cstdio>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/uart.h"
#include "chip.h"

uint32_t Dbg_Switch = 0;

namespace {
uint64_t SysTick_Now;  // time of the current line
uint64_t SysTick_Last; // time of the previous line
uint64_t SysTick_Diff;
char Dbg_Buffer[100]; // the line prefix
char Dbg_Text[256];   // the formatted text; longer texts are cut

const char LINE_END[] = "\n\r";

bool class_on(uint32_t cls) { return cls < 32 && (Dbg_Switch & (1u << cls)) != 0; }

void put_text(const char *s) {
    if (s == nullptr) return;
    while (*s != '\0') {
        CPU_CHARGE(CPU_COST_PUT_CHAR);
        Uart1_Send_Byte(uint8_t(*s++));
    }
}

void put_prefix(void) {
    SysTick_Now = SysTick_1ms;
    SysTick_Diff = SysTick_Now - SysTick_Last;
    SysTick_Last = SysTick_Now;
    // The millisecond counter is 32 bits wide, and the chip's printf prints no 64-bit
    // values: both numbers go as 32-bit values (across the counter's wrap the difference is
    // still the time elapsed). Precision 0 leaves a zero blank.
    int n = std::snprintf(Dbg_Buffer, sizeof Dbg_Buffer, "%8.lu [%6.lu]: ",
                          static_cast<unsigned long>(uint32_t(SysTick_Now)),
                          static_cast<unsigned long>(uint32_t(SysTick_Diff)));
    CPU_CHARGE(CPU_Cost_Format(n));
    put_text(Dbg_Buffer);
}

void put_formatted(const char *fmt, va_list ap) {
    if (fmt == nullptr) return;
    int n = std::vsnprintf(Dbg_Text, sizeof Dbg_Text, fmt, ap);
    CPU_CHARGE(CPU_Cost_Format(n));
    put_text(Dbg_Text);
}
} // namespace

void Dbg_Println(uint32_t cls, const char *fmt, ...) {
    if (!class_on(cls)) return;
    put_prefix();
    va_list ap;
    va_start(ap, fmt);
    put_formatted(fmt, ap);
    va_end(ap);
    put_text(LINE_END);
}

// As a line without its end: the caller goes on with more text.
void Dbg_Print(uint32_t cls, const char *fmt, ...) {
    if (!class_on(cls)) return;
    put_prefix();
    va_list ap;
    va_start(ap, fmt);
    put_formatted(fmt, ap);
    va_end(ap);
}

void Dbg_Print_Buff(uint32_t cls, const char *text, const uint8_t *buf, uint32_t len) {
    if (!class_on(cls)) return;
    put_prefix();
    put_text(text);
    if (buf != nullptr) {
        // Each byte as "%02X " gives it, from a digit table: a formatting call per byte
        // would leave the line idle while it runs (the UART sends three characters in
        // less time).
        static const char DIGITS[] = "0123456789ABCDEF";
        char hex[4] = {0, 0, ' ', '\0'};
        for (uint32_t i = 0; i < len; i++) {
            CPU_CHARGE(CPU_COST_HEX_BYTE);
            hex[0] = DIGITS[buf[i] >> 4];
            hex[1] = DIGITS[buf[i] & 0x0F];
            put_text(hex);
        }
    }
    put_text(LINE_END);
}
