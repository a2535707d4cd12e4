// The chip: peripheral registers, core peripherals and the peripheral-library calls the
// firmware uses. Each backend supplies chip_reg_backend.h, which says how a register
// access is carried out (a volatile memory access on the chip, a simulated one on the host).
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip_reg_backend.h"

extern "C" {

typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;

// ---------------------------------------------------------------- clock, power, delays
typedef enum {
    CLK_SOURCE_LSI = 0,
    CLK_SOURCE_LSE = 1,
    CLK_SOURCE_HSE_32MHz = 2,
    CLK_SOURCE_HSE_16MHz = 3,
    CLK_SOURCE_PLL_32MHz = 4,
} SYS_CLKTypeDef;

#define UNIT_SYS_HSE 0x10 // the external crystal oscillator power unit

void SystemInit(void);
void SetSysClock(SYS_CLKTypeDef sc);
void PWR_UnitModCfg(FunctionalState s, uint8_t unit);
void mDelaymS(uint16_t ms);
void mDelayuS(uint16_t us);

// ---------------------------------------------------------------- core: interrupts
typedef enum {
    TMR0_IRQn = 0,
    GPIO_IRQn = 1,
    SPI0_IRQn = 6,
    ETH_IRQn = 7,
    UART0_IRQn = 10,
    UART1_IRQn = 11,
    UART2_IRQn = 17,
    UART3_IRQn = 18,
} IRQn_Type;

void NVIC_EnableIRQ(IRQn_Type irq);
void NVIC_DisableIRQ(IRQn_Type irq);
void __set_PRIMASK(uint32_t mask); // 1 masks every interrupt but the hard fault
uint32_t __get_PRIMASK(void);
void __NOP(void);
void __WFI(void); // waits for the next interrupt (time passes)

// SysTick and the system-handler priority register 3 (SysTick priority in the top byte).
#define R32_SYSTICK_CTRL CHIP_REG32(0xE000E010)
#define R32_SYSTICK_LOAD CHIP_REG32(0xE000E014)
#define R32_SYSTICK_VAL CHIP_REG32(0xE000E018)
#define R32_SCB_SHPR3 CHIP_REG32(0xE000ED20)
#define SYSTICK_CTRL_ENABLE 0x01
#define SYSTICK_CTRL_TICKINT 0x02
#define SYSTICK_CTRL_CLKSOURCE 0x04

// Interrupt handlers the firmware provides.
void SysTick_Handler(void);
void HardFault_Handler(void);
void TMR0_IRQHandler(void);
void ETH_IRQHandler(void);
void UART0_IRQHandler(void);
void UART1_IRQHandler(void);
void UART2_IRQHandler(void);
void UART3_IRQHandler(void);

// ---------------------------------------------------------------- watchdog and reset
#define R8_WDOG_COUNT CHIP_REG8(0x40001043) // counts up; a write reloads it
void WWDG_ResetCfg(FunctionalState s);     // ENABLE: an overflow resets the chip
[[noreturn]] void SYS_ResetExecute(void);

// ---------------------------------------------------------------- GPIO
#define GPIO_Pin_0 0x00000001u
#define GPIO_Pin_1 0x00000002u
#define GPIO_Pin_2 0x00000004u
#define GPIO_Pin_3 0x00000008u
#define GPIO_Pin_4 0x00000010u
#define GPIO_Pin_5 0x00000020u
#define GPIO_Pin_6 0x00000040u
#define GPIO_Pin_7 0x00000080u
#define GPIO_Pin_8 0x00000100u
#define GPIO_Pin_9 0x00000200u
#define GPIO_Pin_10 0x00000400u
#define GPIO_Pin_11 0x00000800u
#define GPIO_Pin_12 0x00001000u
#define GPIO_Pin_13 0x00002000u
#define GPIO_Pin_14 0x00004000u
#define GPIO_Pin_15 0x00008000u
#define GPIO_Pin_16 0x00010000u
#define GPIO_Pin_17 0x00020000u
#define GPIO_Pin_18 0x00040000u
#define GPIO_Pin_19 0x00080000u
#define GPIO_Pin_20 0x00100000u
#define GPIO_Pin_21 0x00200000u
#define GPIO_Pin_22 0x00400000u
#define GPIO_Pin_23 0x00800000u

typedef enum {
    GPIO_ModeIN_Floating = 0,
    GPIO_ModeIN_PU = 1,
    GPIO_ModeIN_PD = 2,
    GPIO_ModeOut_PP_5mA = 3,
    GPIO_ModeOut_PP_20mA = 4,
} GPIOModeTypeDef;

void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode);
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode);
void GPIOA_SetBits(uint32_t pins);
void GPIOB_SetBits(uint32_t pins);
void GPIOA_ResetBits(uint32_t pins);
void GPIOB_ResetBits(uint32_t pins);
uint32_t GPIOA_ReadPortPin(uint32_t pins); // the pins' input levels, masked
uint32_t GPIOB_ReadPortPin(uint32_t pins);

#define RB_PIN_UART2 0x0004 // UART2 on PB22/PB23 instead of its default pins
void GPIOPinRemap(FunctionalState s, uint16_t perph);

// ---------------------------------------------------------------- SPI0 (master)
typedef enum {
    Mode0_LowBitINFront = 0,
    Mode0_HighBitINFront = 1,
    Mode3_LowBitINFront = 2,
    Mode3_HighBitINFront = 3,
} ModeBitOrderTypeDef;

void SPI0_MasterDefInit(void); // mode 0, clock = system clock / 4
void SPI0_DataMode(ModeBitOrderTypeDef m);
void SPI0_MasterSendByte(uint8_t d);
uint8_t SPI0_MasterRecvByte(void);
void SPI0_MasterTrans(const uint8_t *buf, uint16_t len);
void SPI0_MasterRecv(uint8_t *buf, uint16_t len);
void SPI0_MasterDMATrans(const uint8_t *buf, uint16_t len);
void SPI0_MasterDMARecv(uint8_t *buf, uint16_t len);

// Byte-level access: a write of the buffer register clocks one byte out and one in;
// RB_SPI_FREE in the interrupt flags says the exchange has finished.
#define R8_SPI0_BUFFER CHIP_REG8(0x40004006)
#define R8_SPI0_INT_FLAG CHIP_REG8(0x40004008)
#define RB_SPI_FREE 0x40
// A wait for RB_SPI_FREE whose only other way out looks at RAM that interrupts change (a
// SysTick count) calls SPI0_WAIT_PASS() after each such look. On the chip it is nothing;
// where the board is simulated, the polls that cannot end the wait pass at once, each with
// its register time, as long as no interrupt could come between them.
#define SPI0_WAIT_PASS() CHIP_SPI0_WAIT_PASS()

// ---------------------------------------------------------------- UART0..UART3
// Each UART: 8-byte receive and transmit FIFOs, 16550-style registers.
#define UART_FIFO_SIZE 8

#define RB_IER_RECV_RDY 0x01
#define RB_IER_THR_EMPTY 0x02
#define RB_IER_LINE_STAT 0x04
#define RB_IER_MODEM_CHG 0x08
#define RB_IER_TXD_EN 0x40 // enables the TX pin output
#define RB_IER_RESET 0x80  // a write resets the UART

#define RB_FCR_FIFO_EN 0x01
#define RB_FCR_RX_FIFO_CLR 0x02
#define RB_FCR_TX_FIFO_CLR 0x04

#define UART_II_NO_INTER 0x01
#define UART_II_THR_EMPTY 0x02
#define UART_II_RECV_RDY 0x04
#define UART_II_LINE_STAT 0x06
#define UART_II_RECV_TOUT 0x0C
#define RB_IIR_INT_MASK 0x0F

#define RB_LSR_DATA_RDY 0x01
#define RB_LSR_OVER_ERR 0x02
#define RB_LSR_PAR_ERR 0x04
#define RB_LSR_FRAME_ERR 0x08
#define RB_LSR_BREAK_ERR 0x10
#define RB_LSR_TX_FIFO_EMP 0x20
#define RB_LSR_TX_ALL_EMP 0x40 // FIFO and shift register both empty
#define RB_LSR_ERR_RX_FIFO 0x80

typedef enum {
    UART_1BYTE_TRIG = 0,
    UART_2BYTE_TRIG = 1,
    UART_4BYTE_TRIG = 2,
    UART_7BYTE_TRIG = 3,
} UARTByteTRIGTypeDef;

#define UART_REG_BASE(n) (0x40003000u + 0x400u * (n))
#define R8_UART_RBR(n) CHIP_REG8(UART_REG_BASE(n) + 0x08) // read: receive FIFO
#define R8_UART_THR(n) CHIP_REG8(UART_REG_BASE(n) + 0x08) // write: transmit FIFO
#define R8_UART_MCR(n) CHIP_REG8(UART_REG_BASE(n) + 0x00)
#define R8_UART_IER(n) CHIP_REG8(UART_REG_BASE(n) + 0x01)
#define R8_UART_FCR(n) CHIP_REG8(UART_REG_BASE(n) + 0x02)
#define R8_UART_LCR(n) CHIP_REG8(UART_REG_BASE(n) + 0x03)
#define R8_UART_IIR(n) CHIP_REG8(UART_REG_BASE(n) + 0x04)
#define R8_UART_LSR(n) CHIP_REG8(UART_REG_BASE(n) + 0x05)
#define R8_UART_RFC(n) CHIP_REG8(UART_REG_BASE(n) + 0x0A) // bytes in the receive FIFO
#define R8_UART_TFC(n) CHIP_REG8(UART_REG_BASE(n) + 0x0B) // bytes in the transmit FIFO
#define R8_UART_DIV(n) CHIP_REG8(UART_REG_BASE(n) + 0x0E) // prescaler

#define R8_UART0_RBR R8_UART_RBR(0)
#define R8_UART0_THR R8_UART_THR(0)
#define R8_UART0_IER R8_UART_IER(0)
#define R8_UART0_FCR R8_UART_FCR(0)
#define R8_UART0_LCR R8_UART_LCR(0)
#define R8_UART0_IIR R8_UART_IIR(0)
#define R8_UART0_LSR R8_UART_LSR(0)
#define R8_UART0_RFC R8_UART_RFC(0)
#define R8_UART0_TFC R8_UART_TFC(0)
#define R8_UART0_DIV R8_UART_DIV(0)
#define R8_UART1_RBR R8_UART_RBR(1)
#define R8_UART1_THR R8_UART_THR(1)
#define R8_UART1_IER R8_UART_IER(1)
#define R8_UART1_FCR R8_UART_FCR(1)
#define R8_UART1_LCR R8_UART_LCR(1)
#define R8_UART1_IIR R8_UART_IIR(1)
#define R8_UART1_LSR R8_UART_LSR(1)
#define R8_UART1_RFC R8_UART_RFC(1)
#define R8_UART1_TFC R8_UART_TFC(1)
#define R8_UART1_DIV R8_UART_DIV(1)
#define R8_UART2_RBR R8_UART_RBR(2)
#define R8_UART2_THR R8_UART_THR(2)
#define R8_UART2_IER R8_UART_IER(2)
#define R8_UART2_FCR R8_UART_FCR(2)
#define R8_UART2_LCR R8_UART_LCR(2)
#define R8_UART2_IIR R8_UART_IIR(2)
#define R8_UART2_LSR R8_UART_LSR(2)
#define R8_UART2_RFC R8_UART_RFC(2)
#define R8_UART2_TFC R8_UART_TFC(2)
#define R8_UART2_DIV R8_UART_DIV(2)
#define R8_UART3_RBR R8_UART_RBR(3)
#define R8_UART3_THR R8_UART_THR(3)
#define R8_UART3_IER R8_UART_IER(3)
#define R8_UART3_FCR R8_UART_FCR(3)
#define R8_UART3_LCR R8_UART_LCR(3)
#define R8_UART3_IIR R8_UART_IIR(3)
#define R8_UART3_LSR R8_UART_LSR(3)
#define R8_UART3_RFC R8_UART_RFC(3)
#define R8_UART3_TFC R8_UART_TFC(3)
#define R8_UART3_DIV R8_UART_DIV(3)

// Library calls per UART (n = 0..3). The baud configuration sets the divisor for the rate.
void UART0_BaudRateCfg(uint32_t baud);
void UART1_BaudRateCfg(uint32_t baud);
void UART2_BaudRateCfg(uint32_t baud);
void UART3_BaudRateCfg(uint32_t baud);
void UART0_ByteTrigCfg(UARTByteTRIGTypeDef b);
void UART1_ByteTrigCfg(UARTByteTRIGTypeDef b);
void UART2_ByteTrigCfg(UARTByteTRIGTypeDef b);
void UART3_ByteTrigCfg(UARTByteTRIGTypeDef b);
void UART0_INTCfg(FunctionalState s, uint8_t ier_bits); // sets or clears IER bits
void UART1_INTCfg(FunctionalState s, uint8_t ier_bits);
void UART2_INTCfg(FunctionalState s, uint8_t ier_bits);
void UART3_INTCfg(FunctionalState s, uint8_t ier_bits);
void UART0_Reset(void);
void UART1_Reset(void);
void UART2_Reset(void);
void UART3_Reset(void);
void UART0_CLR_RXFIFO(void);
void UART1_CLR_RXFIFO(void);
void UART2_CLR_RXFIFO(void);
void UART3_CLR_RXFIFO(void);
void UART0_CLR_TXFIFO(void);
void UART1_CLR_TXFIFO(void);
void UART2_CLR_TXFIFO(void);
void UART3_CLR_TXFIFO(void);

// ---------------------------------------------------------------- timer 0
#define TMR0_3_IT_CYC_END 0x01
void TMR0_TimerInit(uint32_t cycles); // period in system-clock cycles, starts the timer
void TMR0_ITCfg(FunctionalState s, uint8_t flag);
void TMR0_ClearITFlag(uint8_t flag);

// ---------------------------------------------------------------- CPU time
// CPU_CHARGE(cycles): the firmware's own cost in cycles of the 32 MHz core. On the chip it
// is empty; the host board spends the time, delivering the interrupts that fall due as at
// every board call, and records the charge point. Every main-loop pass and task call
// charges a fixed cost, and every loop whose length depends on data (a scan, a copy, a
// compare, a checksum, a frame build, formatting) charges per byte or item with the named
// costs of board/cpu_cost.h, and so does every later loop of those kinds. A loop whose
// every step is a board call (an SPI byte, a register poll, a delay) is timed by the board
// already. A wait loop that only reads RAM set by an interrupt charges CPU_COST_WAIT_SPIN
// on every spin, so that time runs and the interrupt can come.
#define CPU_CHARGE(cycles) CHIP_CPU_CHARGE(cycles)

// ---------------------------------------------------------------- shared scratch buffers
// A scratch buffer that several modules share is taken before each use and given back
// after it: BUFF_TAKE(buf) ... BUFF_GIVE(buf). On the chip both are empty. The host board
// stops the run when a buffer is taken again before it was given back, or given back when
// it was not taken, naming both places. BUFF_TAKE_OVER(buf) serves a handler that never
// returns to the code it interrupted (the hard fault): that holder is gone for good, so the
// buffer is free again for the handler to take.
#define BUFF_TAKE(buf) CHIP_BUFF_TAKE(buf, #buf)
#define BUFF_GIVE(buf) CHIP_BUFF_GIVE(buf, #buf)
#define BUFF_TAKE_OVER(buf) CHIP_BUFF_TAKE_OVER(buf, #buf)

// ---------------------------------------------------------------- chip flash
// Reads a 32-bit word of the chip's own flash (the launcher's area below 0x5000 included).
uint32_t Chip_Flash_Read_DW(uint32_t addr);

} // extern "C"
