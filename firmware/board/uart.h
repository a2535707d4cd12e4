// The UART drivers: receive interrupts into a RAM buffer per UART, frames closed at idle
// gaps into rings of 1024-byte slots in the SPI SRAM, blocking sends with the RS-485
// direction pins, pass-through transmit rings, baud changes and the PC-link handshake.
#pragma once

#include <cstdint>

enum USART_IDX { USART_0 = 0, USART_1 = 1, USART_2 = 2, USART_3 = 3, USART_NUM = 4 };

// Port numbers of the device layer.
#define PORT_POLL 1   // UART0
#define PORT_ACTIVE 2 // UART2
#define PORT_BUS 3    // UART3

#define UART_RECV_BUFFER_SIZE 1024
#define UART_FRAME_MAX 1022 // a slot holds [length u16][frame]

struct __attribute__((packed)) UART_t {
    uint8_t sendFlag;   // not used
    uint8_t sendStatus; // not used
    uint8_t recvFlag;   // bytes have arrived since the last frame was closed
    uint8_t recvBuffer[UART_RECV_BUFFER_SIZE];
    uint16_t recvLen;
    uint32_t recvTimeout;    // idle gap in ms that closes a frame
    uint32_t recvIdleTiming; // SysTick_1ms when the last bytes arrived
    uint32_t TX_Buffer_WriteAddr;
    uint32_t TX_Buffer_ReadAddr;
    uint32_t RX_Buffer_WriteAddr;
    uint32_t RX_Buffer_ReadAddr;
};
static_assert(sizeof(UART_t) == 1053, "UART_t layout");

extern UART_t g_Uart[USART_NUM];

void USART_INIT(uint8_t uart, uint32_t baud);
void Set_Uart_recvTimeout(UART_t *u, uint32_t baud);
void UART0_ChangeBaud(uint32_t baud);
void UART2_ChangeBaud(uint32_t baud);
void UART3_ChangeBaud(uint32_t baud);
void UART_Rings_Init(void); // sets the pointers of all eight rings to their starts

void UART0_RECEIVE(void);
void UART1_RECEIVE(void);
void UART2_RECEIVE(void);
void UART3_RECEIVE(void);

void MCU485_SendString(uint8_t port, const uint8_t *data, uint16_t len);
void MCU485_SendSRAMData(uint8_t port, uint32_t addr, uint16_t len);
void MCU485_SendString_0(const uint8_t *data, uint16_t len);
void MCU485_SendString_2(const uint8_t *data, uint16_t len);
void Uart1_Flush(void);
void Uart1_Send_Byte(uint8_t b); // waits while the transmit FIFO is full (debug output)

void Write_Uart_SendBuff(uint8_t id, uint8_t timeout_s, const uint8_t *data, uint16_t len);

// Ring pointer helpers for the port tasks: the next slot after addr, with wrap.
uint32_t UART_Ring_Next(uint32_t ring_start, uint32_t addr);

void Data_Receiving_Process(void);

uint8_t Uart_Search_Cmd_from_SRAM(uint32_t addr, uint16_t len);
uint8_t Uart_Jump_Cmd_from_SRAM(uint32_t addr, uint16_t len);
