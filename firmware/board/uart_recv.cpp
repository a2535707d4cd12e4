// Receiving: the interrupts gather bytes into each UART's RAM buffer, the main-loop tasks
// close a frame once the line has been idle for the UART's gap and store it in the UART's
// receive ring in the SPI SRAM; the port tasks and the PC-link hand-over take it from there.
// Also the transmit rings that hold pass-through frames for the bus ports.
#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "chip.h"
#include "logic/dev_action.h"
#include "pctest/pc_test.h"

namespace {
constexpr uint8_t TX_SLOT_HEADER = 3; // length u16, reply time-out byte

const IRQn_Type UART_IRQ[USART_NUM] = {UART0_IRQn, UART1_IRQn, UART2_IRQn, UART3_IRQn};
const uint32_t RX_RING_START[USART_NUM] = {SRAM_UART0_RecvBuffer_Start_Addr, SRAM_UART1_RecvBuffer_Start_Addr,
                                           SRAM_UART2_RecvBuffer_Start_Addr, SRAM_UART3_RecvBuffer_Start_Addr};
const uint32_t TX_RING_START[USART_NUM] = {SRAM_UART0_SendBuffer_Start_Addr, SRAM_UART1_SendBuffer_Start_Addr,
                                           SRAM_UART2_SendBuffer_Start_Addr, SRAM_UART3_SendBuffer_Start_Addr};

uint32_t rx_dropped[USART_NUM];
uint32_t tx_dropped[USART_NUM];

// One closed frame on its way to the ring, as the slot will hold it: [length u16][frame].
// The close tasks all run in the main loop, one after the other, so one buffer serves all.
uint8_t close_scratch[SRAM_UART_Slot_Size];

// A slot starts at a whole multiple of the slot size within its ring. Both sizes are powers
// of two, so an offset is a slot's exactly when it has no bits but those that number the
// slots (an address below the ring start wraps to an offset with high bits).
static_assert((SRAM_UART_Slot_Size & (SRAM_UART_Slot_Size - 1)) == 0 &&
                  (SRAM_UART_Ring_Size & (SRAM_UART_Ring_Size - 1)) == 0 && SRAM_UART_Ring_Size > SRAM_UART_Slot_Size,
              "ring and slot sizes are powers of two");
constexpr uint32_t SLOT_NUMBER_BITS = SRAM_UART_Ring_Size - SRAM_UART_Slot_Size;

bool slot_ok(uint32_t ring_start, uint32_t addr) { return ((addr - ring_start) & ~SLOT_NUMBER_BITS) == 0; }

// A ring holds at most three frames: one slot stays free so that a full ring never looks
// empty.
bool ring_full(uint32_t ring_start, uint32_t write, uint32_t read) {
    return UART_Ring_Next(ring_start, write) == read;
}

// Pointers that left their ring or a slot boundary (damaged RAM) would make a reader or
// writer touch other regions of the SRAM: the ring starts again empty. The check runs at
// every look at a ring; the reset, which is rare, stands apart from it.
bool ring_pointers_ok(uint32_t start, uint32_t w, uint32_t r) {
    return __builtin_expect(slot_ok(start, w) && slot_ok(start, r), 1);
}

[[gnu::noinline, gnu::cold]] void ring_pointers_reset(uint8_t n, bool rx, uint32_t w, uint32_t r) {
    Dbg_Println(DBG_BIT_SYS_STATUS, "UART%u %s ring pointers %08X %08X reset", unsigned(n), rx ? "RX" : "TX",
                unsigned(w), unsigned(r));
    UART_t &u = g_Uart[n];
    if (rx) {
        u.RX_Buffer_WriteAddr = RX_RING_START[n];
        u.RX_Buffer_ReadAddr = RX_RING_START[n];
    } else {
        u.TX_Buffer_WriteAddr = TX_RING_START[n];
        u.TX_Buffer_ReadAddr = TX_RING_START[n];
    }
}

void rx_ring_check(uint8_t n) {
    const UART_t &u = g_Uart[n];
    uint32_t w = u.RX_Buffer_WriteAddr, r = u.RX_Buffer_ReadAddr;
    if (!ring_pointers_ok(RX_RING_START[n], w, r)) ring_pointers_reset(n, true, w, r);
}

void tx_ring_check(uint8_t n) {
    const UART_t &u = g_Uart[n];
    uint32_t w = u.TX_Buffer_WriteAddr, r = u.TX_Buffer_ReadAddr;
    if (!ring_pointers_ok(TX_RING_START[n], w, r)) ring_pointers_reset(n, false, w, r);
}

// Moves the receive FIFO into the frame buffer. A frame that would outgrow a slot starts
// again with these bytes, so a stored frame never exceeds UART_FRAME_MAX. Runs in the
// UART's interrupt, or in the main loop with that interrupt held off.
void fifo_to_buffer(uint8_t n) {
    UART_t &u = g_Uart[n];
    uint8_t count = R8_UART_RFC(n);
    if (count == 0) return;
    if (count > UART_FIFO_SIZE) count = UART_FIFO_SIZE;
    uint16_t len = u.recvLen;
    if (len > UART_FRAME_MAX || uint32_t(len) + count > UART_FRAME_MAX) len = 0;
    for (uint8_t i = 0; i < count; i++) u.recvBuffer[len++] = R8_UART_RBR(n);
    u.recvLen = len;
    u.recvIdleTiming = SysTick_1ms;
    u.recvFlag = 1;
}

void uart_irq(uint8_t n) {
    switch (R8_UART_IIR(n) & RB_IIR_INT_MASK) {
    case UART_II_RECV_RDY:
    case UART_II_RECV_TOUT: fifo_to_buffer(n); break;
    case UART_II_LINE_STAT: (void)R8_UART_LSR(n); break; // framing, parity, overrun: acknowledged only
    default: break;
    }
}

bool gap_passed(const UART_t &u) {
    return u.recvFlag == 1 && Time_Passed(SysTick_1ms, u.recvIdleTiming, u.recvTimeout);
}

void rx_ring_store(uint8_t n, uint16_t len) {
    UART_t &u = g_Uart[n];
    rx_ring_check(n);
    uint32_t start = RX_RING_START[n];
    uint32_t w = u.RX_Buffer_WriteAddr;
    if (ring_full(start, w, u.RX_Buffer_ReadAddr)) {
        rx_dropped[n]++;
        Dbg_Println(DBG_BIT_SYS_STATUS, "UART%u RX ring full, frame of %u bytes dropped", unsigned(n), unsigned(len));
        return;
    }
    put_u16(close_scratch, 0, len);
    SRAM_DMA_Write_Buff(close_scratch, uint16_t(len + 2), w);
    u.RX_Buffer_WriteAddr = UART_Ring_Next(start, w);
}

// Closes the frame of UART n once the line has been idle for longer than its gap. Bytes
// still in the FIFO then have arrived since the gap was measured (those of the frame's end
// were handed over by the FIFO's own time-out long before): they join the frame, which
// gets one more gap to end. Closing at once would cut the next frame after its first
// bytes, on every port alike.
[[gnu::noinline]] void take_frame(uint8_t n) {
    UART_t &u = g_Uart[n];
    // The interrupt of this UART is held off only while the frame is taken out of the
    // buffer; bytes that arrive meanwhile wait in the FIFO and begin the next frame.
    NVIC_DisableIRQ(UART_IRQ[n]);
    if (!gap_passed(u)) { // bytes arrived between the test and the hold-off
        NVIC_EnableIRQ(UART_IRQ[n]);
        return;
    }
    u.recvIdleTiming = SysTick_1ms;
    if (R8_UART_LSR(n) & RB_LSR_DATA_RDY) {
        fifo_to_buffer(n);
        NVIC_EnableIRQ(UART_IRQ[n]);
        return;
    }
    uint16_t len = u.recvLen;
    if (len > UART_FRAME_MAX) len = 0;
    CPU_CHARGE(CPU_COST_COPY_BYTE * len);
    std::memcpy(close_scratch + 2, u.recvBuffer, len);
    u.recvLen = 0;
    u.recvFlag = 0;
    NVIC_EnableIRQ(UART_IRQ[n]);

    if (len == 0) return; // an empty frame carries nothing for any reader
    rx_ring_store(n, len);
}

// The close task of each UART runs at every pass of the main loop, and mostly finds no gap
// that has passed: that test stays apart from the work of taking the frame.
void close_frame(uint8_t n) {
    CPU_CHARGE(CPU_COST_TASK);
    if (gap_passed(g_Uart[n])) take_frame(n);
}
} // namespace

extern "C" void UART0_IRQHandler(void) { uart_irq(USART_0); }
extern "C" void UART1_IRQHandler(void) { uart_irq(USART_1); }
extern "C" void UART2_IRQHandler(void) { uart_irq(USART_2); }
extern "C" void UART3_IRQHandler(void) { uart_irq(USART_3); }

uint16_t UART_RX_Mark(uint8_t uart) {
    if (uart >= USART_NUM) return 0;
    NVIC_DisableIRQ(UART_IRQ[uart]);
    fifo_to_buffer(uart);
    uint16_t len = g_Uart[uart].recvLen;
    NVIC_EnableIRQ(UART_IRQ[uart]);
    return len;
}

void UART_RX_Drop_Since(uint8_t uart, uint16_t mark) {
    if (uart >= USART_NUM) return;
    UART_t &u = g_Uart[uart];
    NVIC_DisableIRQ(UART_IRQ[uart]);
    uint8_t count = R8_UART_RFC(uart);
    if (count > UART_FIFO_SIZE) count = UART_FIFO_SIZE;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * count);
    for (uint8_t i = 0; i < count; i++) (void)R8_UART_RBR(uart);
    if (u.recvLen > mark) u.recvLen = mark;
    if (u.recvLen == 0) u.recvFlag = 0;
    NVIC_EnableIRQ(UART_IRQ[uart]);
}

void UART0_RECEIVE(void) { close_frame(USART_0); }
void UART1_RECEIVE(void) { close_frame(USART_1); }
void UART2_RECEIVE(void) { close_frame(USART_2); }
void UART3_RECEIVE(void) { close_frame(USART_3); }

uint32_t UART_RX_Ring_Start(uint8_t uart) { return uart < USART_NUM ? RX_RING_START[uart] : 0; }
uint32_t UART_TX_Ring_Start(uint8_t uart) { return uart < USART_NUM ? TX_RING_START[uart] : 0; }

uint32_t UART_Ring_Next(uint32_t ring_start, uint32_t addr) {
    uint32_t next = addr + SRAM_UART_Slot_Size;
    if (next < ring_start || next - ring_start >= SRAM_UART_Ring_Size) next = ring_start;
    return next;
}

void UART_Rings_Reset(uint8_t uart) {
    if (uart >= USART_NUM) return;
    UART_t &u = g_Uart[uart];
    u.RX_Buffer_WriteAddr = RX_RING_START[uart];
    u.RX_Buffer_ReadAddr = RX_RING_START[uart];
    u.TX_Buffer_WriteAddr = TX_RING_START[uart];
    u.TX_Buffer_ReadAddr = TX_RING_START[uart];
    rx_dropped[uart] = 0;
    tx_dropped[uart] = 0;
}

void UART_Rings_Init(void) {
    for (uint8_t n = 0; n < USART_NUM; n++) UART_Rings_Reset(n);
}

namespace {
// The oldest frame's slot and length, once the ring is known to hold one.
[[gnu::noinline]] uint8_t frame_at(uint32_t r, uint32_t *slot, uint16_t *len) {
    uint16_t n = SRAM_Read_Word(r);
    if (n > UART_FRAME_MAX) n = UART_FRAME_MAX;
    if (slot != nullptr) *slot = r;
    if (len != nullptr) *len = n;
    return 1;
}
} // namespace

// Every task that reads a ring looks at every pass of the main loop, and mostly finds it
// empty: that look stays apart from reading the frame.
uint8_t UART_RX_Frame_Peek(uint8_t uart, uint32_t *slot, uint16_t *len) {
    if (uart >= USART_NUM) return 0;
    const UART_t &u = g_Uart[uart];
    uint32_t w = u.RX_Buffer_WriteAddr, r = u.RX_Buffer_ReadAddr;
    if (!ring_pointers_ok(RX_RING_START[uart], w, r)) {
        ring_pointers_reset(uart, true, w, r); // the ring starts again empty
        return 0;
    }
    if (r == w) return 0;
    return frame_at(r, slot, len);
}

void UART_RX_Frame_Consume(uint8_t uart) {
    if (uart >= USART_NUM) return;
    rx_ring_check(uart);
    uint32_t r = g_Uart[uart].RX_Buffer_ReadAddr;
    if (r == g_Uart[uart].RX_Buffer_WriteAddr) return;
    g_Uart[uart].RX_Buffer_ReadAddr = UART_Ring_Next(RX_RING_START[uart], r);
}

uint8_t UART_TX_Frame_Peek(uint8_t uart, uint32_t *slot, uint16_t *len, uint8_t *timeout_s) {
    if (uart >= USART_NUM) return 0;
    tx_ring_check(uart);
    uint32_t r = g_Uart[uart].TX_Buffer_ReadAddr;
    if (r == g_Uart[uart].TX_Buffer_WriteAddr) return 0;
    uint8_t head[TX_SLOT_HEADER];
    SRAM_Read_Buff(head, TX_SLOT_HEADER, r);
    uint16_t n = get_u16(head, 0);
    if (n > UART_TX_DATA_MAX) n = UART_TX_DATA_MAX;
    if (slot != nullptr) *slot = r;
    if (len != nullptr) *len = n;
    if (timeout_s != nullptr) *timeout_s = head[2];
    return 1;
}

void UART_TX_Frame_Consume(uint8_t uart) {
    if (uart >= USART_NUM) return;
    tx_ring_check(uart);
    uint32_t r = g_Uart[uart].TX_Buffer_ReadAddr;
    if (r == g_Uart[uart].TX_Buffer_WriteAddr) return;
    g_Uart[uart].TX_Buffer_ReadAddr = UART_Ring_Next(TX_RING_START[uart], r);
}

uint32_t UART_RX_Dropped(uint8_t uart) { return uart < USART_NUM ? rx_dropped[uart] : 0; }
uint32_t UART_TX_Dropped(uint8_t uart) { return uart < USART_NUM ? tx_dropped[uart] : 0; }

void Write_Uart_SendBuff(uint8_t id, uint8_t timeout_s, const uint8_t *data, uint16_t len) {
    uint8_t n;
    switch (id) {
    case 0:
    case 1: n = USART_0; break; // both name the POLL port's ring
    case 2: n = USART_2; break;
    case 3: n = USART_3; break;
    default: return;
    }
    if (data == nullptr) len = 0;
    if (len > UART_TX_DATA_MAX) len = UART_TX_DATA_MAX;

    UART_t &u = g_Uart[n];
    tx_ring_check(n);
    uint32_t start = TX_RING_START[n];
    uint32_t w = u.TX_Buffer_WriteAddr;
    if (ring_full(start, w, u.TX_Buffer_ReadAddr)) {
        tx_dropped[n]++;
        Dbg_Println(DBG_BIT_SYS_STATUS, "UART%u TX ring full, pass-through frame of %u bytes dropped", unsigned(n),
                    unsigned(len));
        return;
    }
    uint8_t head[TX_SLOT_HEADER];
    put_u16(head, 0, len);
    head[2] = timeout_s;
    SRAM_Write_Buff(head, TX_SLOT_HEADER, w);
    if (len != 0) SRAM_DMA_Write_Buff(data, len, w + TX_SLOT_HEADER);
    u.TX_Buffer_WriteAddr = UART_Ring_Next(start, w);
}

void Data_Receiving_Process(void) {
    CPU_CHARGE(CPU_COST_TASK);
    uint32_t slot;
    uint16_t len;
    if (!UART_RX_Frame_Peek(USART_1, &slot, &len)) return;
    Dbg_Println(DBG_BIT_SYS_STATUS, "USART_1 Revice Len:%d", int(len));
    uint32_t pc_addr = DevActionGlobal.pc_addr;
    if (pc_addr != 0) {
        KZR_PC_DEVICE_TEST_Data_Processing(pc_addr, slot + 2, len);
    } else {
        Dbg_Println(DBG_BIT_SYS_STATUS, "UART1 Data Len Fail");
    }
    UART_RX_Frame_Consume(USART_1);
}
