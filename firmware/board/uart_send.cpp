// Sending: frames go out on the bus ports with the RS-485 direction pin raised for the
// whole frame, and the main loop waits until the transmitter is empty, so that the pin
// drops only after the last stop bit and the device's answer finds the driver listening.
#include "board/cpu_cost.h"
#include "board/heap.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "board/watchdog.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "net/udp_seria_net.h"

namespace {
constexpr uint32_t DIR_PIN_POLL = GPIO_Pin_10;   // PA10, UART0
constexpr uint32_t DIR_PIN_ACTIVE = GPIO_Pin_11; // PA11, UART2

constexpr uint16_t TX_DONE_POLLS = 501;         // at most about 50 ms for the transmitter
constexpr uint16_t TX_DONE_POLL_US = 100;
constexpr uint32_t TX_FIFO_SPACE_POLLS = 50000; // at most about 50 ms for room in the FIFO
constexpr uint16_t DEBUG_FIFO_SPACE_POLLS = 1000; // about 1 ms, some 50 characters at 512000 baud

bool uart1_stalled; // the last debug character found no room in UART1's FIFO

bool tx_fifo_full(uint8_t n) { return R8_UART_TFC(n) >= UART_FIFO_SIZE; }

// Writes the frame into the transmit FIFO as fast as the line takes it. A long frame at a
// slow rate keeps the main loop here for longer than the watchdog period (480 bytes at
// 9600 baud take 500 ms), so every byte placed feeds it. A FIFO that stops draining ends
// the frame.
void fifo_fill(uint8_t n, const uint8_t *data, uint16_t len) {
    for (uint16_t i = 0; i < len; i++) {
        uint32_t polls = 0;
        while (tx_fifo_full(n)) {
            if (++polls > TX_FIFO_SPACE_POLLS) return;
            mDelayuS(1);
        }
        R8_UART_THR(n) = data[i];
        WDT_Feed();
    }
}

// The wait for the last bits of the frame; the direction pin drops at its end whether or
// not the transmitter has finished.
void wait_tx_done(uint8_t n, bool check_fifo_count) {
    for (uint16_t i = 0; i < TX_DONE_POLLS; i++) {
        WDT_Feed();
        bool empty = (R8_UART_LSR(n) & RB_LSR_TX_ALL_EMP) != 0;
        if (empty && check_fifo_count) empty = R8_UART_TFC(n) == 0;
        if (empty) return;
        mDelayuS(TX_DONE_POLL_US);
    }
}

void send_frame(uint8_t n, uint32_t dir_pin, bool check_fifo_count, const uint8_t *data, uint16_t len) {
    if (data == nullptr) len = 0;
    uint16_t mark = 0;
    if (dir_pin != 0) {
        mark = UART_RX_Mark(n);
        GPIOA_SetBits(dir_pin);
    }
    fifo_fill(n, data, len);
    wait_tx_done(n, check_fifo_count);
    if (dir_pin != 0) {
        GPIOA_ResetBits(dir_pin);
        // While the pin was up the receiver could only hear this frame itself.
        UART_RX_Drop_Since(n, mark);
    }
}
} // namespace

void MCU485_SendString(uint8_t port, const uint8_t *data, uint16_t len) {
    switch (port) {
    case PORT_POLL:
        if (Poll485_Info.port_mode == Port_Monitoring_mode) {
            Udp_Internal_SeriaNet_Uploading2(PORT_POLL, Poll485_Info.baud, data, len);
        }
        send_frame(USART_0, DIR_PIN_POLL, true, data, len);
        break;
    case PORT_ACTIVE:
        if (Act485_Info.port_mode == Port_Monitoring_mode) {
            Udp_Internal_SeriaNet_Uploading2(PORT_ACTIVE, Act485_Info.baud, data, len);
        }
        send_frame(USART_2, DIR_PIN_ACTIVE, false, data, len);
        break;
    case PORT_BUS:
        if (BUS485_Info.port_mode == Port_Monitoring_mode) {
            Udp_Internal_SeriaNet_Uploading2(PORT_BUS, BUS485_Info.baud, data, len);
        }
        send_frame(USART_3, 0, false, data, len);
        break;
    default: break; // port 0 is the local list: nothing to send on
    }
}

void MCU485_SendString_0(const uint8_t *data, uint16_t len) { send_frame(USART_0, DIR_PIN_POLL, true, data, len); }

void MCU485_SendString_2(const uint8_t *data, uint16_t len) {
    send_frame(USART_2, DIR_PIN_ACTIVE, false, data, len);
}

void MCU485_SendSRAMData(uint8_t port, uint32_t addr, uint16_t len) {
    uint8_t *buf = static_cast<uint8_t *>(Heap_Malloc(len));
    if (buf == nullptr) return;
    CPU_CHARGE(CPU_COST_FILL_BYTE * len);
    for (uint16_t i = 0; i < len; i++) buf[i] = 0;
    SRAM_DMA_Read_Buff(buf, len, addr);
    MCU485_SendString(port, buf, len);
    Heap_Free(buf);
}

void Uart1_Flush(void) {
    for (uint16_t i = 0; i < TX_DONE_POLLS; i++) {
        if ((R8_UART1_LSR & RB_LSR_TX_ALL_EMP) && R8_UART1_TFC == 0) return;
        mDelayuS(TX_DONE_POLL_US);
    }
}

void Uart1_Send_Byte(uint8_t b) {
    // A UART1 that stopped sending loses text rather than the unit: once a wait has run
    // out, characters are dropped at once until the FIFO has room again.
    uint16_t polls = 0;
    while (tx_fifo_full(USART_1)) {
        if (uart1_stalled || ++polls > DEBUG_FIFO_SPACE_POLLS) {
            uart1_stalled = true;
            return;
        }
        mDelayuS(1);
    }
    uart1_stalled = false;
    R8_UART1_THR = b;
}
