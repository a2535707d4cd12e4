// UART set-up and baud changes: pins, line settings, FIFOs and interrupts of the four UARTs.
#include "board/uart.h"

#include <cstring>

#include "chip.h"

UART_t g_Uart[USART_NUM];

namespace {
uint32_t running_baud[USART_NUM];

constexpr uint8_t GPIO_PORT_A = 0;
constexpr uint8_t GPIO_PORT_B = 1;

constexpr uint8_t UART_LCR_8N1 = 0x03;
constexpr uint8_t UART_FCR_FIFO_ON_CLEARED = 0x87;
constexpr uint8_t UART_DIV_1 = 0x01;

// What tells the four UARTs apart: their library calls, interrupt and pins.
struct UartHw {
    void (*baud_cfg)(uint32_t);
    void (*trig_cfg)(UARTByteTRIGTypeDef);
    void (*int_cfg)(FunctionalState, uint8_t);
    void (*reset)(void);
    void (*clr_rx)(void);
    void (*clr_tx)(void);
    IRQn_Type irq;
    uint8_t rx_port;
    uint32_t rx_pin;
    uint8_t tx_port;
    uint32_t tx_pin;
    uint32_t dir_pin; // on GPIOA; 0 when the UART has no RS-485 driver
    uint8_t remap;    // 1: the pins are remapped (UART2 on PB22/PB23)
};

const UartHw UART_HW[USART_NUM] = {
    {UART0_BaudRateCfg, UART0_ByteTrigCfg, UART0_INTCfg, UART0_Reset, UART0_CLR_RXFIFO, UART0_CLR_TXFIFO,
     UART0_IRQn, GPIO_PORT_B, GPIO_Pin_4, GPIO_PORT_B, GPIO_Pin_7, GPIO_Pin_10, 0},
    {UART1_BaudRateCfg, UART1_ByteTrigCfg, UART1_INTCfg, UART1_Reset, UART1_CLR_RXFIFO, UART1_CLR_TXFIFO,
     UART1_IRQn, GPIO_PORT_A, GPIO_Pin_8, GPIO_PORT_A, GPIO_Pin_9, 0, 0},
    {UART2_BaudRateCfg, UART2_ByteTrigCfg, UART2_INTCfg, UART2_Reset, UART2_CLR_RXFIFO, UART2_CLR_TXFIFO,
     UART2_IRQn, GPIO_PORT_B, GPIO_Pin_22, GPIO_PORT_B, GPIO_Pin_23, GPIO_Pin_11, 1},
    {UART3_BaudRateCfg, UART3_ByteTrigCfg, UART3_INTCfg, UART3_Reset, UART3_CLR_RXFIFO, UART3_CLR_TXFIFO,
     UART3_IRQn, GPIO_PORT_A, GPIO_Pin_4, GPIO_PORT_A, GPIO_Pin_5, 0, 0},
};

void pin_mode(uint8_t port, uint32_t pins, GPIOModeTypeDef mode) {
    if (port == GPIO_PORT_A) {
        GPIOA_ModeCfg(pins, mode);
    } else {
        GPIOB_ModeCfg(pins, mode);
    }
}

void pin_high(uint8_t port, uint32_t pins) {
    if (port == GPIO_PORT_A) {
        GPIOA_SetBits(pins);
    } else {
        GPIOB_SetBits(pins);
    }
}

// RX with pull-up; TX latch high before the pin becomes an output, so that the line never
// shows a false start bit.
void line_pins(const UartHw &hw) {
    if (hw.remap) GPIOPinRemap(ENABLE, RB_PIN_UART2);
    pin_high(hw.tx_port, hw.tx_pin);
    pin_mode(hw.rx_port, hw.rx_pin, GPIO_ModeIN_PU);
    pin_mode(hw.tx_port, hw.tx_pin, GPIO_ModeOut_PP_5mA);
}

// Rate, 8N1, FIFOs on and cleared, receive trigger at 7 bytes, TX pin, prescaler, and the
// receive and line-status interrupts.
void line_setup(uint8_t n, uint32_t baud) {
    const UartHw &hw = UART_HW[n];
    hw.baud_cfg(baud);
    R8_UART_FCR(n) = UART_FCR_FIFO_ON_CLEARED;
    R8_UART_LCR(n) = UART_LCR_8N1;
    R8_UART_IER(n) = RB_IER_TXD_EN;
    R8_UART_DIV(n) = UART_DIV_1;
    hw.trig_cfg(UART_7BYTE_TRIG);
    hw.int_cfg(ENABLE, RB_IER_RECV_RDY | RB_IER_LINE_STAT);
    NVIC_EnableIRQ(hw.irq);
}

// A new rate for a bus UART. Everything is masked while the UART is reset, so no receive
// interrupt sees it half set up; the rings and a half-received frame are kept.
void change_baud(uint8_t n, uint32_t baud) {
    const UartHw &hw = UART_HW[n];
    __set_PRIMASK(1);
    hw.reset();
    line_pins(hw);
    line_setup(n, baud);
    hw.clr_rx();
    hw.clr_tx();
    Set_Uart_recvTimeout(&g_Uart[n], baud);
    running_baud[n] = baud;
    __set_PRIMASK(0);
}
} // namespace

void Set_Uart_recvTimeout(UART_t *u, uint32_t baud) {
    if (u == nullptr) return;
    u->recvTimeout = (baud == 115200 || baud == 512000) ? 6 : 10;
}

void USART_INIT(uint8_t uart, uint32_t baud) {
    if (uart >= USART_NUM) return;
    const UartHw &hw = UART_HW[uart];
    // The state first: the receive interrupt enabled below finds an empty frame and rings.
    NVIC_DisableIRQ(hw.irq);
    std::memset(&g_Uart[uart], 0, sizeof(UART_t));
    Set_Uart_recvTimeout(&g_Uart[uart], baud);
    UART_Rings_Reset(uart);

    line_pins(hw);
    if (hw.dir_pin != 0) {
        // The RS-485 driver listens until a send raises the pin.
        GPIOA_ResetBits(hw.dir_pin);
        GPIOA_ModeCfg(hw.dir_pin, GPIO_ModeOut_PP_20mA);
    }
    line_setup(uart, baud);
    running_baud[uart] = baud;
}

uint32_t UART_Running_Baud(uint8_t uart) { return uart < USART_NUM ? running_baud[uart] : 0; }

void UART0_ChangeBaud(uint32_t baud) { change_baud(USART_0, baud); }
void UART2_ChangeBaud(uint32_t baud) { change_baud(USART_2, baud); }
void UART3_ChangeBaud(uint32_t baud) { change_baud(USART_3, baud); }
