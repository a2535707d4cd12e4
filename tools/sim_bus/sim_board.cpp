// Simulated devices on a line of the in-process host board.
#include <algorithm>

#include "host_board.h"
#include "sim_bus.h"

namespace sim {

namespace {

class BoardTransport : public Transport {
public:
    explicit BoardTransport(int uart) : uart_(uart) {}
    uint64_t now_ns() override { return hb_now_ns(); }
    void at(uint64_t t_ns, std::function<void()> fn) override {
        auto *p = new std::function<void()>(std::move(fn));
        hb_schedule(std::max(t_ns, hb_now_ns()), &BoardTransport::run, p);
    }
    void send(uint64_t t_ns, const std::vector<uint8_t> &bytes, uint32_t baud) override {
        hb_line_write(uart_, t_ns, bytes.data(), bytes.size(), baud);
    }

private:
    static void run(void *arg) {
        auto *p = static_cast<std::function<void()> *>(arg);
        (*p)();
        delete p;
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
