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
#define UART_FRAME_MAX 1022   // a receive slot holds [length u16][frame]
#define UART_TX_DATA_MAX 1021 // a transmit slot holds [length u16][time-out s][data]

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
// The rate a UART really runs at: set only where the UART is opened or its rate changed
// (0 before). The bus ports compare the rate they want with it.
uint32_t UART_Running_Baud(uint8_t uart);
void UART_Rings_Init(void);           // start-up: all eight rings empty
void UART_Rings_Reset(uint8_t uart); // both rings of one UART empty, their drop counts 0

void UART0_RECEIVE(void);
void UART1_RECEIVE(void);
void UART2_RECEIVE(void);
void UART3_RECEIVE(void);

// Sends a frame on a bus port (blocking). On the two RS-485 ports whatever the receiver
// takes in while the direction pin is up is the unit's own frame coming back (a
// half-duplex adapter hears itself): it is dropped, so that an echo never passes for a
// device's answer, while bytes that arrived before the send stay.
void MCU485_SendString(uint8_t port, const uint8_t *data, uint16_t len);
void MCU485_SendSRAMData(uint8_t port, uint32_t addr, uint16_t len);
void MCU485_SendString_0(const uint8_t *data, uint16_t len);
void MCU485_SendString_2(const uint8_t *data, uint16_t len);
void Uart1_Flush(void);
void Uart1_Send_Byte(uint8_t b); // waits while the transmit FIFO is full (debug output)

// Queues one pass-through frame (data cut to UART_TX_DATA_MAX) in a transmit ring; a frame
// for a full ring is dropped and counted.
void Write_Uart_SendBuff(uint8_t id, uint8_t timeout_s, const uint8_t *data, uint16_t len);

// ---- ring access for the port tasks and the PC-link hand-over
// Ring starts in the SPI SRAM of a UART (USART_IDX).
uint32_t UART_RX_Ring_Start(uint8_t uart);
uint32_t UART_TX_Ring_Start(uint8_t uart);
// The next slot after addr, back to ring_start after the last slot.
uint32_t UART_Ring_Next(uint32_t ring_start, uint32_t addr);
// The oldest frame of a receive ring: 1 with its slot address (the frame lies at slot + 2)
// and its length (at most UART_FRAME_MAX), 0 when the ring is empty.
uint8_t UART_RX_Frame_Peek(uint8_t uart, uint32_t *slot, uint16_t *len);
void UART_RX_Frame_Consume(uint8_t uart); // frees the oldest slot (nothing when empty)
// The oldest pass-through frame of a transmit ring: 1 with its slot address (the data lies
// at slot + 3), data length (at most UART_TX_DATA_MAX) and reply time-out in s.
uint8_t UART_TX_Frame_Peek(uint8_t uart, uint32_t *slot, uint16_t *len, uint8_t *timeout_s);
void UART_TX_Frame_Consume(uint8_t uart);
// Frames dropped because their ring was full (since the ring was last emptied).
uint32_t UART_RX_Dropped(uint8_t uart);
uint32_t UART_TX_Dropped(uint8_t uart);

void Data_Receiving_Process(void);

// The own-echo guard of a send: UART_RX_Mark takes the bytes waiting in the receive FIFO
// into the frame buffer and returns its length; UART_RX_Drop_Since drops what arrived
// after that mark (the FIFO and the buffer beyond it).
uint16_t UART_RX_Mark(uint8_t uart);
void UART_RX_Drop_Since(uint8_t uart, uint16_t mark);

// Serial upgrade handshake: 0 = the frame is exactly the command text with CR LF,
// 1 = it is not, 0xFF = longer than the command or no heap memory.
uint8_t Uart_Search_Cmd_from_SRAM(uint32_t addr, uint16_t len);
uint8_t Uart_Jump_Cmd_from_SRAM(uint32_t addr, uint16_t len);
