// Random frames (lengths 0 to 1100, random bytes) land in the receive and transmit rings of
// the three bus ports, whose engines serve lists of test devices in every port mode, with
// time moving on between steps. Whatever arrives, the firmware writes only into the device
// area, the UART rings, the device-fault ring and the event log, and the lists and their
// counts stay as built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/debug.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "board_fixture.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "chip.h"
#include "net/room_state.h"
#include "port_run.h"
#include "test_family.h"

namespace {

__attribute__((no_sanitize("coverage"))) void check(bool ok) {
    if (!ok) std::abort();
}

struct Input {
    const uint8_t *p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    // The next len bytes into out, zeros once the input has run out.
    void take(uint8_t *out, size_t len) {
        size_t k = len < n ? len : n;
        std::memcpy(out, p, k);
        std::memset(out + k, 0, len - k);
        p += k;
        n -= k;
    }
};

// The watch runs for every byte the firmware writes into the SRAM: it carries no coverage
// counters or comparison hooks of its own (its branches say nothing about the firmware).
#define KZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

KZ_NO_COVERAGE bool write_allowed(uint32_t a) {
    return a <= SRAM_Device_List_End_Addr ||
           (a >= SRAM_UART0_RecvBuffer_Start_Addr && a < SRAM_UART3_SendBuffer_Start_Addr + SRAM_UART_Ring_Size) ||
           (a >= SRAM_DevFault_WritePtr_Addr && a <= SRAM_DevFault_End_Addr) ||
           (a >= SRAM_LOG_Current_Addr && a <= SRAM_LOG_DATA_End_Addr);
}

KZ_NO_COVERAGE void on_sram_write(uint32_t addr, void *) { check(write_allowed(addr)); }

// A frame placed straight into a ring slot, as the receive task or the serial-net command
// leaves it: the length word as given, the bytes cut at the slot's end.
void place(uint8_t uart, bool tx, uint16_t len, Input &in) {
    UART_t &u = g_Uart[uart];
    uint32_t start = tx ? UART_TX_Ring_Start(uart) : UART_RX_Ring_Start(uart);
    uint32_t w = tx ? u.TX_Buffer_WriteAddr : u.RX_Buffer_WriteAddr;
    uint32_t r = tx ? u.TX_Buffer_ReadAddr : u.RX_Buffer_ReadAddr;
    uint32_t next = UART_Ring_Next(start, w);
    if (next == r) return; // full
    uint8_t *s = hb_sram() + w;
    s[0] = uint8_t(len);
    s[1] = uint8_t(len >> 8);
    uint32_t head = tx ? 3 : 2;
    if (tx) s[2] = in.u8() % 4; // reply time-out in s
    uint32_t room = SRAM_UART_Slot_Size - head;
    in.take(s + head, len < room ? len : room);
    if (tx) {
        u.TX_Buffer_WriteAddr = next;
    } else {
        u.RX_Buffer_WriteAddr = next;
    }
}

// Time moves on by the tick counters alone, without simulating every interrupt on the way.
void advance_ms(uint32_t ms) {
    uint32_t before = SysTick_1ms;
    SysTick_1ms = before + ms;
    SysTick_1s = SysTick_1s + (uint32_t(before % 1000u) + ms) / 1000u;
}

uint32_t end_words[4];
uint8_t counts[3];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    static bool ready = false;
    if (!ready) {
        if (!board_with_memories()) return 0;
        // The engines read records and frames byte by byte from the SRAM: without the bus
        // time of each byte, a wait on the exchange ends at its first look.
        hb_spi_instant(1);
        Dbg_Switch = 0;
        Test_Dev_Log_Enable(false);
        Ports_Start(0xFFFFFF00u, 0xFFFFFFF0u);
        DevFault_Ring_Reset();
        auto setups = [](int n, uint32_t baud) {
            std::vector<Test_Dev_Setup> v;
            for (int i = 0; i < n; i++) {
                Test_Dev_Setup s;
                s.addr = uint8_t(i + 1);
                s.baud = (i == 1) ? 19200 : baud;
                s.wait_time = uint16_t(5 + 7 * i);
                s.retry_num = uint8_t(i % 3);
                // Polls that claim a send without wire time keep the engines moving through
                // their reply waits; one real send per port keeps the send path in.
                s.poll_mode = i == 0 ? TEST_POLL_COUNTED : (i % 2 ? TEST_POLL_CLAIM : TEST_POLL_NEVER);
                s.poll_left = 2;
                s.accept_mode = uint8_t((i + 1) % 3);
                s.refuse_code = uint8_t(1 + 3 * i);
                s.threshold = 2;
                s.stop_on_reply = i == 2;
                s.stop_ms = 30;
                s.with_processing = i != 3;
                v.push_back(s);
            }
            return v;
        };
        Ports_Build_Lists(setups(4, 115200), setups(4, 9600), setups(4, 9600));
        for (int i = 0; i < 4; i++) end_words[i] = sram_dw(4u * i);
        counts[0] = BUS485_Info.device_num;
        counts[1] = Poll485_Info.device_num;
        counts[2] = Act485_Info.device_num;
        hb_sram_set_write_watch(on_sram_write, nullptr);
        ready = true;
    }

    // Port modes for this input (pass-through, monitor or normal) and their time limits.
    uint8_t modes = in.u8();
    BUS485_Info.port_mode = uint8_t(1 + modes % 3);
    Poll485_Info.port_mode = uint8_t(1 + (modes >> 2) % 3);
    Act485_Info.port_mode = uint8_t(1 + (modes >> 4) % 3);
    BUS485_Info.mode_tick = Poll485_Info.mode_tick = Act485_Info.mode_tick = SysTick_1s;
    BUS485_Info.mode_outtime = Poll485_Info.mode_outtime = Act485_Info.mode_outtime = in.u8() % 4;
    if (modes & 0x40) Act485_Info.baud = 19200; // a rate set by the PC tool
    if (modes & 0x80) BUS485_Info.baud = 9600;

    static const uint8_t uarts[3] = {USART_0, USART_2, USART_3};
    while (in.n > 0) {
        uint8_t op = in.u8();
        uint8_t uart = uarts[op % 3];
        switch ((op >> 2) % 4) {
        case 0: {
            uint16_t len = uint16_t((in.u8() | (in.u8() << 8)) % 1101);
            place(uart, false, len, in);
            break;
        }
        case 1:
            // Pass-through frames of up to 2 bytes: the unit sends each one and waits for
            // the line to carry it, which costs its wire time (8 bytes at 9600 baud take
            // 8 ms of board time); the send path is the same for any length, and the
            // 480-byte cap has its own test.
            place(uart, true, uint16_t(in.u8() % 3), in);
            break;
        case 2: advance_ms(uint32_t(in.u8()) * 4); break; // time passes
        default: break;
        }
        if (op & 0x40) {
            Ports_Pass(0);
            advance_ms(1);
        }
    }
    for (int k = 0; k < 2; k++) {
        Ports_Pass(0);
        advance_ms(25);
    }

    for (int i = 0; i < 4; i++) check(sram_dw(4u * i) == end_words[i]);
    check(BUS485_Info.device_num == counts[0] && Poll485_Info.device_num == counts[1] &&
          Act485_Info.device_num == counts[2]);
    for (uint8_t u : uarts) {
        uint32_t start = UART_RX_Ring_Start(u);
        check(g_Uart[u].RX_Buffer_ReadAddr - start < SRAM_UART_Ring_Size);
        UART_Rings_Reset(u); // the next input starts with empty rings
    }
    return 0;
}
