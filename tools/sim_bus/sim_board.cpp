// Simulated devices on a line of the in-process host board.
#include <algorithm>
#include <list>

#include "host_board.h"
#include "sim_bus.h"

namespace sim {

namespace {

class BoardTransport;

// Calls waiting on the board. They stay here until the board makes them, so that a line
// that goes first leaves nothing dangling (its calls are cancelled), and a fresh board that
// drops them leaks nothing.
struct Pending {
    BoardTransport *owner;
    std::function<void()> fn;
};
std::list<Pending> pending;

class BoardTransport : public Transport {
public:
    explicit BoardTransport(int uart) : uart_(uart) {}
    ~BoardTransport() override {
        for (Pending &p : pending) {
            if (p.owner == this) {
                p.owner = nullptr;
                p.fn = nullptr;
            }
        }
    }
    uint64_t now_ns() override { return hb_now_ns(); }
    void at(uint64_t t_ns, std::function<void()> fn) override {
        pending.push_back(Pending{this, std::move(fn)});
        hb_schedule(std::max(t_ns, hb_now_ns()), &BoardTransport::run, &pending.back());
    }
    void echo(uint8_t value) override { (void)hb_uart_rx_push(uart_, &value, 1); }
    void send(uint64_t t_ns, const std::vector<uint8_t> &bytes, uint32_t baud) override {
        hb_line_write(uart_, t_ns, bytes.data(), bytes.size(), baud);
    }

private:
    static void run(void *arg) {
        auto *p = static_cast<Pending *>(arg);
        std::function<void()> fn = std::move(p->fn);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (&*it == p) {
                pending.erase(it);
                break;
            }
        }
        if (fn) fn();
    }
    int uart_;
};

} // namespace

BoardLine::BoardLine(int uart_, uint64_t gap_ns) : Line(std::make_unique<BoardTransport>(uart_), gap_ns), uart(uart_) {
    hb_line_set_peer(
        uart,
        [](int, const hb_sent_byte *b, void *arg) {
            static_cast<BoardLine *>(arg)->unit_byte(b->t_ns, b->baud, b->value, b->dir_high != 0);
        },
        this);
}

BoardLine::~BoardLine() { hb_line_set_peer(uart, nullptr, nullptr); }

} // namespace sim
