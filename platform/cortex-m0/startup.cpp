// Start-up code of the Cortex-M0 image: the vector table at the firmware's start address,
// and the reset handler that prepares RAM and enters main().
#include <cstdint>

#include "chip.h"

extern "C" {
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss, _estack;
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
int main(void);
void Reset_Handler(void);
void Default_Handler(void);
}

// An interrupt without its own handler stops here for good instead of returning into the program.
extern "C" void Default_Handler(void) {
    for (;;) {
    }
}

// Handlers the firmware does not define fall back to the default one.
#define WEAK_DEFAULT __attribute__((weak, alias("Default_Handler")))
extern "C" {
// Weak aliases: a function of the same C name defined elsewhere in the firmware takes the slot
// with no change here.
void NMI_Handler(void) WEAK_DEFAULT;
void HardFault_Handler(void) WEAK_DEFAULT;
void SVC_Handler(void) WEAK_DEFAULT;
void PendSV_Handler(void) WEAK_DEFAULT;
void SysTick_Handler(void) WEAK_DEFAULT;
void TMR0_IRQHandler(void) WEAK_DEFAULT;
void GPIO_IRQHandler(void) WEAK_DEFAULT;
void SPI0_IRQHandler(void) WEAK_DEFAULT;
void ETH_IRQHandler(void) WEAK_DEFAULT;
void UART0_IRQHandler(void) WEAK_DEFAULT;
void UART1_IRQHandler(void) WEAK_DEFAULT;
void UART2_IRQHandler(void) WEAK_DEFAULT;
void UART3_IRQHandler(void) WEAK_DEFAULT;
}

typedef void (*vector_fn)(void);

// Entry 0 is the initial stack pointer, not a function. External interrupt n sits at index 16 + n,
// so UART0, number 10, is entry 26; inserting or dropping an entry would shift every later
// handler.
__attribute__((section(".isr_vector"), used)) const vector_fn vector_table[16 + 32] = {
    reinterpret_cast<vector_fn>(&_estack),
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    SVC_Handler,
    nullptr, nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // external interrupts by number
    TMR0_IRQHandler,  // 0
    GPIO_IRQHandler,  // 1
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    SPI0_IRQHandler,  // 6
    ETH_IRQHandler,   // 7
    Default_Handler, Default_Handler,
    UART0_IRQHandler, // 10
    UART1_IRQHandler, // 11
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    UART2_IRQHandler, // 17
    UART3_IRQHandler, // 18
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler,
};

// The order matters: constructors may use initialised and zeroed variables, so .data is copied and
// .bss cleared before they run, and main() comes last.
extern "C" void Reset_Handler(void) {
    uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
    for (void (**ctor)(void) = __init_array_start; ctor < __init_array_end; ++ctor) (*ctor)();
    main();
    // Catches a return from main(), as there is no caller to go back to.
    for (;;) {
    }
}
