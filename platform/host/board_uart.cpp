// The four UARTs: 16550-style registers with 8-byte FIFOs, bytes that take 10 bit times at
// the UART's rate, and the far side of each line (bytes scheduled at virtual times).
//
// A THR write while the transmit FIFO is full is dropped, as on the chip: the firmware
// checks TFC or LSR before it writes.
#include <cstdio>
#include <cstring>

#include "board_core.h"
#include "chip.h"

namespace hbc {
namespace {

constexpr uint8_t kLsrErrors = RB_LSR_OVER_ERR | RB_LSR_PAR_ERR | RB_LSR_FRAME_ERR | RB_LSR_BREAK_ERR;
constexpr size_t kLineCap = 65536; // bytes of the far side waiting per line

struct LineByte {
    uint64_t t;    // end of its stop bit
    uint32_t baud; // rate of the far side
    uint8_t v;
};

struct Line {
    LineByte q[kLineCap];
    size_t head, count;
    uint64_t busy_until; // the far side sends its next byte after this
    hb_line_peer peer;
    void *peer_arg;
    bool warned;
};

struct Uart {
    uint8_t ier, fcr, lcr, mcr, div;
    uint32_t baud;
    uint64_t bns; // one byte's time at baud (0 while baud is 0)
    uint8_t rx[UART_FIFO_SIZE], rx_bad[UART_FIFO_SIZE];
    int rx_head, rx_count;
    uint8_t tx[UART_FIFO_SIZE];
    int tx_head, tx_count;
    bool shifting;
    uint8_t shift_v;
    uint64_t shift_end;
    uint32_t shift_baud;
    bool shift_driven;
    bool dir_high;
    uint32_t dir_falls;
    uint8_t lsr_err;
    uint64_t rx_activity; // last arrival or read of the receive FIFO
    bool tout;
    bool thre; // transmitter-empty interrupt condition
};

Uart u[HB_UART_COUNT];
Line lines[HB_UART_COUNT];

// The IRQ of each UART.
const uint32_t kIrqBit[HB_UART_COUNT] = {1u << UART0_IRQn, 1u << UART1_IRQn, 1u << UART2_IRQn, 1u << UART3_IRQn};

// The next event of each UART and its line (uart_next_ns is the earliest).
uint64_t evt[HB_UART_COUNT] = {kNone, kNone, kNone, kNone};

// Direction pin of each UART: port, pin (-1: none).
const int kDirPin[HB_UART_COUNT][2] = {{0, 10}, {-1, -1}, {0, 11}, {-1, -1}};

int trigger_bytes(const Uart &x) {
    static const int kTrig[4] = {1, 2, 4, 7};
    return kTrig[(x.fcr >> 6) & 3];
}

bool baud_mismatch(uint32_t line, uint32_t uart) {
    uint64_t d = line > uart ? line - uart : uart - line;
    return d * 100u > uint64_t(uart) * 3u;
}

// What a receiver makes of a byte sent at the wrong rate: always the same for the same
// byte and rates.
uint8_t garble(uint8_t v, uint32_t line, uint32_t uart) {
    uint32_t h = v * 0x9E3779B1u ^ line * 0x85EBCA6Bu ^ uart * 0xC2B2AE35u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return uint8_t(h);
}

void reset_one(int n) {
    Uart &x = u[n];
    std::memset(&x, 0, sizeof x); // baud 0, and so bns 0
    x.thre = true;
    x.rx_activity = sh ? sh->now_ns : 0;
}

void rx_clear(Uart &x) {
    x.rx_head = x.rx_count = 0;
    x.tout = false;
}

void log_sent(int n, const hb_sent_byte &b) {
    uint64_t &w = sh->log_w[n];
    uint64_t &r = sh->log_r[n];
    if (w - r >= kLogCap) r++; // the oldest byte makes room
    log_mem[size_t(n) * kLogCap + size_t(w % kLogCap)] = b;
    w++;
}

void start_tx(int n) {
    Uart &x = u[n];
    if (x.shifting || x.tx_count == 0 || x.baud == 0) return;
    x.shift_v = x.tx[x.tx_head];
    x.tx_head = (x.tx_head + 1) % UART_FIFO_SIZE;
    x.tx_count--;
    x.shifting = true;
    x.shift_baud = x.baud;
    x.shift_end = sh->now_ns + x.bns;
    x.shift_driven = (x.ier & RB_IER_TXD_EN) != 0;
    if (kDirPin[n][0] >= 0) {
        x.dir_high = gpio_level(kDirPin[n][0], kDirPin[n][1]) != 0;
        x.dir_falls = gpio_fall_count(kDirPin[n][0], kDirPin[n][1]);
    } else {
        x.dir_high = false;
    }
    if (x.tx_count == 0) x.thre = true;
    wake();
}

void finish_tx(int n) {
    Uart &x = u[n];
    x.shifting = false;
    if (x.shift_driven) {
        hb_sent_byte b{};
        b.t_ns = x.shift_end;
        b.baud = x.shift_baud;
        b.value = x.shift_v;
        bool dir = x.dir_high;
        if (dir && gpio_fall_count(kDirPin[n][0], kDirPin[n][1]) != x.dir_falls) dir = false;
        b.dir_high = dir ? 1 : 0;
        log_sent(n, b);
        io_on_tx(n, b.value);
        if (lines[n].peer) lines[n].peer(n, &b, lines[n].peer_arg);
    }
    start_tx(n);
}

void arrive(int n, const LineByte &b) {
    Uart &x = u[n];
    if (x.baud == 0) return; // the receiver is not set up: the byte is lost
    uint8_t v = b.v;
    bool bad = false;
    if (baud_mismatch(b.baud, x.baud)) {
        v = garble(v, b.baud, x.baud);
        bad = true;
    }
    if (x.rx_count == UART_FIFO_SIZE) {
        x.lsr_err |= RB_LSR_OVER_ERR;
        sh->overruns[n]++;
        wake();
        return;
    }
    int i = (x.rx_head + x.rx_count) % UART_FIFO_SIZE;
    x.rx[i] = v;
    x.rx_bad[i] = bad ? 1 : 0;
    x.rx_count++;
    if (bad) x.lsr_err |= RB_LSR_FRAME_ERR;
    x.rx_activity = sh->now_ns;
    x.tout = false;
    wake();
}

uint64_t tout_at(const Uart &x) {
    if (x.rx_count == 0 || x.tout || x.baud == 0) return kNone;
    return x.rx_activity + 4 * x.bns;
}

uint8_t iir_code(const Uart &x) {
    if ((x.ier & RB_IER_LINE_STAT) && (x.lsr_err & kLsrErrors)) return UART_II_LINE_STAT;
    if ((x.ier & RB_IER_RECV_RDY) && x.rx_count >= trigger_bytes(x)) return UART_II_RECV_RDY;
    if ((x.ier & RB_IER_RECV_RDY) && x.rx_count > 0 && x.tout) return UART_II_RECV_TOUT;
    if ((x.ier & RB_IER_THR_EMPTY) && x.thre) return UART_II_THR_EMPTY;
    return UART_II_NO_INTER;
}

uint8_t lsr_value(const Uart &x) {
    uint8_t v = x.lsr_err & kLsrErrors;
    if (x.rx_count) v |= RB_LSR_DATA_RDY;
    if (x.tx_count == 0) v |= RB_LSR_TX_FIFO_EMP;
    if (x.tx_count == 0 && !x.shifting) v |= RB_LSR_TX_ALL_EMP;
    for (int i = 0; i < x.rx_count; ++i)
        if (x.rx_bad[(x.rx_head + i) % UART_FIFO_SIZE]) v |= RB_LSR_ERR_RX_FIFO;
    return v;
}

// The next event of UART n and its line: a byte of the far side arriving, a byte sent
// ending, the receive time-out.
uint64_t event_at(int n) {
    const Uart &x = u[n];
    const Line &l = lines[n];
    uint64_t t = kNone;
    if (l.count && l.q[l.head].t < t) t = l.q[l.head].t;
    if (x.shifting && x.shift_end < t) t = x.shift_end;
    uint64_t to = tout_at(x);
    if (to < t) t = to;
    return t;
}

// The interrupt condition and next event of UART n follow from its state and its line's
// alone: every entry point of this file that changes them calls this before it returns.
void refresh(int n) {
    if (iir_code(u[n]) != UART_II_NO_INTER) uart_irq_bits |= kIrqBit[n];
    else uart_irq_bits &= ~kIrqBit[n];
    evt[n] = event_at(n);
    uint64_t t = evt[0];
    for (int i = 1; i < HB_UART_COUNT; ++i)
        if (evt[i] < t) t = evt[i];
    uart_next_ns = t;
}

void refresh_all() {
    for (int n = 0; n < HB_UART_COUNT; ++n) refresh(n);
}

} // namespace

uint32_t uart_irq_bits;
uint64_t uart_next_ns = kNone;

// A change of state that missed its refresh would deliver an interrupt, or a byte, at the
// wrong time.
void uart_cache_check() {
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        bool line = (uart_irq_bits & kIrqBit[n]) != 0;
        if (line != (iir_code(u[n]) != UART_II_NO_INTER) || evt[n] != event_at(n)) {
            char msg[96];
            snprintf(msg, sizeof msg, "UART%d: interrupt or event cache out of date", n);
            board_fault(msg);
        }
    }
}

void uart_chip_reset() {
    for (int n = 0; n < HB_UART_COUNT; ++n) reset_one(n);
    refresh_all();
}

void uart_lines_reset() {
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        lines[n].head = lines[n].count = 0;
        lines[n].busy_until = 0;
        lines[n].peer = nullptr;
        lines[n].peer_arg = nullptr;
        lines[n].warned = false;
    }
    refresh_all();
}

size_t uart_line_pending(int n) { return lines[n].count; }

void uart_process(uint64_t now) {
    if (now < uart_next_ns) return;
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        if (now < evt[n]) continue; // nothing due on this line (a peer's answer starts later)
        Uart &x = u[n];
        Line &l = lines[n];
        // In time order within the line: a byte sent ends before the next one starts.
        for (;;) {
            uint64_t ta = l.count ? l.q[l.head].t : kNone;
            uint64_t tt = x.shifting ? x.shift_end : kNone;
            if (ta <= now && ta <= tt) {
                LineByte b = l.q[l.head];
                l.head = (l.head + 1) % kLineCap;
                l.count--;
                arrive(n, b);
            } else if (tt <= now) {
                finish_tx(n);
            } else {
                break;
            }
        }
        if (tout_at(x) <= now) {
            x.tout = true;
            wake();
        }
        refresh(n);
    }
}

uint8_t uart_reg_read(int n, uint32_t off) {
    if (n < 0 || n >= HB_UART_COUNT) return 0;
    Uart &x = u[n];
    switch (off) {
    case 0x00: return x.mcr;
    case 0x01: return x.ier;
    case 0x02: return x.fcr;
    case 0x03: return x.lcr;
    case 0x04: {
        uint8_t code = iir_code(x);
        if (code == UART_II_THR_EMPTY) x.thre = false; // reading the code acknowledges it
        refresh(n);
        return uint8_t(code | ((x.fcr & RB_FCR_FIFO_EN) ? 0xC0 : 0));
    }
    case 0x05: {
        uint8_t v = lsr_value(x);
        x.lsr_err = 0;
        refresh(n);
        return v;
    }
    case 0x08: {
        if (x.rx_count == 0) return 0;
        uint8_t v = x.rx[x.rx_head];
        x.rx_head = (x.rx_head + 1) % UART_FIFO_SIZE;
        x.rx_count--;
        x.rx_activity = sh->now_ns;
        x.tout = false;
        refresh(n);
        wake();
        return v;
    }
    case 0x0A: return uint8_t(x.rx_count);
    case 0x0B: return uint8_t(x.tx_count);
    case 0x0E: return x.div;
    default: return 0;
    }
}

void uart_reg_write(int n, uint32_t off, uint8_t v) {
    if (n < 0 || n >= HB_UART_COUNT) return;
    Uart &x = u[n];
    switch (off) {
    case 0x00: x.mcr = v; break;
    case 0x01:
        if (v & RB_IER_RESET) {
            reset_one(n);
        } else {
            if ((v & RB_IER_THR_EMPTY) && !(x.ier & RB_IER_THR_EMPTY) && x.tx_count == 0) x.thre = true;
            x.ier = v & 0x7F;
        }
        break;
    case 0x02:
        if (v & RB_FCR_RX_FIFO_CLR) rx_clear(x);
        if (v & RB_FCR_TX_FIFO_CLR) {
            x.tx_head = x.tx_count = 0;
            x.thre = true;
        }
        x.fcr = uint8_t(v & ~(RB_FCR_RX_FIFO_CLR | RB_FCR_TX_FIFO_CLR));
        break;
    case 0x03: x.lcr = v; break;
    case 0x08:
        if (x.tx_count == UART_FIFO_SIZE) break; // dropped: the FIFO is full
        x.tx[(x.tx_head + x.tx_count) % UART_FIFO_SIZE] = v;
        x.tx_count++;
        x.thre = false;
        start_tx(n);
        break;
    case 0x0E: x.div = v; break;
    default: break;
    }
    refresh(n);
    wake();
}

void uart_reset(int n) { uart_reg_write(n, 0x01, RB_IER_RESET); }

void uart_set_baud(int n, uint32_t baud) {
    if (n < 0 || n >= HB_UART_COUNT) return;
    u[n].baud = baud;
    u[n].bns = baud ? byte_ns(baud) : 0;
    start_tx(n);
    refresh(n);
    wake();
}

void uart_set_trigger(int n, uint8_t trig) {
    if (n < 0 || n >= HB_UART_COUNT) return;
    u[n].fcr = uint8_t((u[n].fcr & 0x3F) | ((trig & 3) << 6));
    refresh(n);
    wake();
}

void uart_int_cfg(int n, bool on, uint8_t bits) {
    if (n < 0 || n >= HB_UART_COUNT) return;
    uint8_t ier = on ? uint8_t(u[n].ier | bits) : uint8_t(u[n].ier & ~bits);
    uart_reg_write(n, 0x01, ier);
}

void uart_clear_rx(int n) { uart_reg_write(n, 0x02, uint8_t(u[n].fcr | RB_FCR_RX_FIFO_CLR)); }

void uart_clear_tx(int n) { uart_reg_write(n, 0x02, uint8_t(u[n].fcr | RB_FCR_TX_FIFO_CLR)); }

} // namespace hbc

using namespace hbc;

extern "C" {

void hb_line_write(int uart, uint64_t t_ns, const uint8_t *data, size_t len, uint32_t baud) {
    if (uart < 0 || uart >= HB_UART_COUNT || !data || baud == 0) return;
    Line &l = lines[uart];
    uint64_t start = t_ns;
    if (start < sh->now_ns) start = sh->now_ns;
    if (start < l.busy_until) start = l.busy_until;
    for (size_t i = 0; i < len; ++i) {
        if (l.count == kLineCap) {
            if (!l.warned) fprintf(stderr, "hb_line_write: line %d holds %zu bytes; the rest is lost\n", uart, kLineCap);
            l.warned = true;
            break;
        }
        LineByte b;
        b.t = start + (uint64_t(i + 1) * 10000000000ull + baud / 2) / baud;
        b.baud = baud;
        b.v = data[i];
        l.q[(l.head + l.count) % kLineCap] = b;
        l.count++;
        l.busy_until = b.t;
    }
    refresh(uart);
    wake();
}

size_t hb_line_read(int uart, hb_sent_byte *out, size_t max) {
    if (uart < 0 || uart >= HB_UART_COUNT || !sh) return 0;
    size_t n = 0;
    while (n < max && sh->log_r[uart] < sh->log_w[uart]) {
        out[n++] = log_mem[size_t(uart) * kLogCap + size_t(sh->log_r[uart] % kLogCap)];
        sh->log_r[uart]++;
    }
    return n;
}

void hb_line_set_peer(int uart, hb_line_peer peer, void *arg) {
    if (uart < 0 || uart >= HB_UART_COUNT) return;
    lines[uart].peer = peer;
    lines[uart].peer_arg = arg;
}

size_t hb_uart_rx_push(int uart, const uint8_t *data, size_t len) {
    if (uart < 0 || uart >= HB_UART_COUNT || !data) return 0;
    const size_t room = size_t(UART_FIFO_SIZE - u[uart].rx_count);
    for (size_t i = 0; i < len; ++i) arrive(uart, LineByte{sh->now_ns, u[uart].baud, data[i]});
    refresh(uart);
    return len < room ? len : room;
}

uint32_t hb_uart_baud(int uart) { return uart >= 0 && uart < HB_UART_COUNT ? u[uart].baud : 0; }

uint32_t hb_uart_overruns(int uart) { return uart >= 0 && uart < HB_UART_COUNT && sh ? sh->overruns[uart] : 0; }

} // extern "C"
