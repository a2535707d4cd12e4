// The chip maker's peripheral library as the firmware sees it, on the simulated board.
// Every call takes time, like the few register accesses it stands for. (The SPI0 calls
// belong to the SPI memories.)
#include <cstdio>
#include <cstring>

#include "board_core.h"
#include "chip.h"
#include "launcher.h"

using namespace hbc;

extern "C" {

// ---------------------------------------------------------------- clock, power, delays
void SystemInit(void) { cost(1000); }
// The argument is ignored because no clock rate is kept here. UART byte times come from the baud
// rate alone, so choosing another system clock changes no timing on the lines.
void SetSysClock(SYS_CLKTypeDef sc) {
    (void)sc;
    cost(1000);
}
// Keeps no power state: both arguments are dropped and only the call's time is charged.
void PWR_UnitModCfg(FunctionalState s, uint8_t unit) {
    (void)s;
    (void)unit;
    cost(kLibCallNs);
}
// The cast comes before the multiplication because the product can outgrow 32 bits: 65535 ms is
// 65,535,000,000 ns.
void mDelaymS(uint16_t ms) { cost(uint64_t(ms) * 1000000u); }
void mDelayuS(uint16_t us) { cost(uint64_t(us) * 1000u); }

// ---------------------------------------------------------------- core
void NVIC_EnableIRQ(IRQn_Type irq) {
    irq_enable(int(irq), true);
    cost(kRegNs);
}
void NVIC_DisableIRQ(IRQn_Type irq) {
    irq_enable(int(irq), false);
    cost(kRegNs);
}
void __set_PRIMASK(uint32_t mask) {
    set_primask(mask);
    cost(kCycleNs);
}
// Charges its cycle before it reads, so the result is the mask as it stands once that time has
// passed. The setter works the other way round, changing the mask first.
uint32_t __get_PRIMASK(void) {
    cost(kCycleNs);
    return get_primask();
}
void __NOP(void) { cost(kCycleNs); }

// Sleeps until something is due (at most 100 us); an interrupt already pending, even a
// masked one, ends the wait at once.
void __WFI(void) {
    // Lets firmware mask interrupts, test its flags and then sleep without losing a wake-up: one
    // that came in after the test costs a single cycle here instead of a full wait.
    if (any_irq_pending()) {
        cost(kCycleNs);
        return;
    }
    uint64_t now = hb_now_ns();
    uint64_t te = next_event_ns();
    // The comparison keeps the unsigned subtraction from wrapping when the event is already due:
    // with now 500 and te 400 the wait is one cycle, not a huge number.
    uint64_t wait = te > now ? te - now : kCycleNs;
    if (wait > kWfiMaxNs) wait = kWfiMaxNs;
    // Time must move on at every call, or a loop around this wait could stand still.
    if (wait < kCycleNs) wait = kCycleNs;
    cost(wait);
}

// ---------------------------------------------------------------- watchdog and reset
void WWDG_ResetCfg(FunctionalState s) {
    wdt_enable(s == ENABLE);
    cost(kLibCallNs);
}
void SYS_ResetExecute(void) {
    // The call's time is charged ahead of the reset, so it belongs to the run that is ending.
    cost(kLibCallNs);
    hb_reset(HB_RESET_SOFTWARE);
}

// ---------------------------------------------------------------- GPIO
void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) {
    gpio_mode_cfg(0, pins, int(mode));
    cost(kLibCallNs);
}
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) {
    gpio_mode_cfg(1, pins, int(mode));
    cost(kLibCallNs);
}
void GPIOA_SetBits(uint32_t pins) {
    gpio_set(0, pins, 1);
    cost(kRegNs);
}
void GPIOB_SetBits(uint32_t pins) {
    gpio_set(1, pins, 1);
    cost(kRegNs);
}
// UART0 and UART2 have their direction pins on this port, 10 and 11. finish_tx compares fall
// counts, so a fall while a byte is still shifting gets it logged with dir_high 0, even if the pin
// is high again by the end.
void GPIOA_ResetBits(uint32_t pins) {
    gpio_set(0, pins, 0);
    cost(kRegNs);
}
void GPIOB_ResetBits(uint32_t pins) {
    gpio_set(1, pins, 0);
    cost(kRegNs);
}
uint32_t GPIOA_ReadPortPin(uint32_t pins) {
    // The time passes first, so the level returned is the one at the end of the access.
    cost(kRegNs);
    return gpio_read(0, pins);
}
uint32_t GPIOB_ReadPortPin(uint32_t pins) {
    cost(kRegNs);
    return gpio_read(1, pins);
}
void GPIOPinRemap(FunctionalState s, uint16_t perph) {
    gpio_remap(s == ENABLE, perph);
    cost(kRegNs);
}

// ---------------------------------------------------------------- UARTs
#define KZ_UART_LIB(n)                                                                     \
    void UART##n##_BaudRateCfg(uint32_t baud) {                                            \
        uart_set_baud(n, baud);                                                            \
        cost(kLibCallNs);                                                                  \
    }                                                                                      \
    void UART##n##_ByteTrigCfg(UARTByteTRIGTypeDef b) {                                    \
        uart_set_trigger(n, uint8_t(b));                                                   \
        cost(kLibCallNs);                                                                  \
    }                                                                                      \
    void UART##n##_INTCfg(FunctionalState s, uint8_t ier_bits) {                           \
        uart_int_cfg(n, s == ENABLE, ier_bits);                                            \
        cost(kLibCallNs);                                                                  \
    }                                                                                      \
    void UART##n##_Reset(void) {                                                           \
        uart_reset(n);                                                                     \
        cost(kRegNs);                                                                      \
    }                                                                                      \
    void UART##n##_CLR_RXFIFO(void) {                                                      \
        uart_clear_rx(n);                                                                  \
        cost(kRegNs);                                                                      \
    }                                                                                      \
    void UART##n##_CLR_TXFIFO(void) {                                                      \
        uart_clear_tx(n);                                                                  \
        cost(kRegNs);                                                                      \
    }

// Each use defines six functions, with the number serving as both part of the name and the UART
// index. Reset also sets the baud rate to 0, so BaudRateCfg must follow it: until then arriving
// bytes are lost and written ones wait in the FIFO. INTCfg sets or clears just the bits given and
// leaves the other enables alone. CLR_TXFIFO drops waiting bytes, but one already shifting still
// goes out.
KZ_UART_LIB(0)
KZ_UART_LIB(1)
KZ_UART_LIB(2)
KZ_UART_LIB(3)

// ---------------------------------------------------------------- timer 0
void TMR0_TimerInit(uint32_t cycles) {
    tmr0_init(cycles);
    cost(kLibCallNs);
}
void TMR0_ITCfg(FunctionalState s, uint8_t flag) {
    // Other flags change nothing, yet the call still takes its time.
    if (flag & TMR0_3_IT_CYC_END) tmr0_it(s == ENABLE);
    cost(kRegNs);
}
void TMR0_ClearITFlag(uint8_t flag) {
    if (flag & TMR0_3_IT_CYC_END) tmr0_clear();
    cost(kRegNs);
}

// ---------------------------------------------------------------- chip flash
// The launcher's area holds its version text at 0x1000; everything else reads erased.
uint32_t Chip_Flash_Read_DW(uint32_t addr) {
    cost(kRegNs);
    // Zero-filled, so a text shorter than the area is followed by zero bytes, not by the 0xFF of
    // erased flash.
    uint8_t text[LAUNCHER_VERSION_TEXT_LEN] = {};
    const char *src = cfg.launcher_text[0] ? cfg.launcher_text : "Launcher_R9G_V04.8";
    size_t n = strnlen(src, sizeof cfg.launcher_text);
    // A text that fills the area or is cut here has no terminator after it.
    if (n > LAUNCHER_VERSION_TEXT_LEN) n = LAUNCHER_VERSION_TEXT_LEN;
    std::memcpy(text, src, n);
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t a = addr + i;
        uint8_t b = 0xFF;
        // Tested byte by byte, so the address needs no alignment and a word may straddle the edge:
        // with the default text, a read two bytes before the area gives 0x614CFFFF.
        if (a >= LAUNCHER_VERSION_TEXT_ADDR && a < LAUNCHER_VERSION_TEXT_ADDR + LAUNCHER_VERSION_TEXT_LEN)
            b = text[a - LAUNCHER_VERSION_TEXT_ADDR];
        // Lowest address in the lowest byte: "Laun" reads as 0x6E75614C.
        v |= uint32_t(b) << (8 * i);
    }
    return v;
}

// ---------------------------------------------------------------- interrupt handlers
// The firmware provides its own; these stand in for those it leaves out.
__attribute__((weak)) void SysTick_Handler(void) {}
// Weak symbols give way at link time to an ordinary definition of the same name, which needs C
// linkage to match.
__attribute__((weak)) void HardFault_Handler(void) {}
__attribute__((weak)) void TMR0_IRQHandler(void) {}
__attribute__((weak)) void ETH_IRQHandler(void) {}
// An empty handler reads no UART register, so it does not clear the condition that raised the
// interrupt.
__attribute__((weak)) void UART0_IRQHandler(void) {}
__attribute__((weak)) void UART1_IRQHandler(void) {}
__attribute__((weak)) void UART2_IRQHandler(void) {}
__attribute__((weak)) void UART3_IRQHandler(void) {}

} // extern "C"
