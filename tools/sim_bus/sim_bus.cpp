#include "sim_bus.h"

#include <algorithm>


namespace sim {

namespace {

// Two rates farther apart than a UART tolerates (3 %).
bool rates_differ(uint32_t a, uint32_t b) {
    uint64_t d = a > b ? a - b : b - a;
    return d * 100u > uint64_t(b) * 3u;
}

// What a receiver makes of a byte sent at the wrong rate, or of two bursts on top of each
// other: always the same for the same inputs.
uint8_t scramble(uint8_t v, uint32_t k1, uint32_t k2) {
    uint32_t h = v * 0x9E3779B1u ^ k1 * 0x85EBCA6Bu ^ k2 * 0xC2B2AE35u ^ 0x5bd1e995u;
    h ^= h >> 13;
    h *= 0x27d4eb2du;
    h ^= h >> 15;
    return uint8_t(h);
}

} // namespace

// ---------------------------------------------------------------- line

Line::Line(std::unique_ptr<Transport> t, uint64_t gap_ns) : tr_(std::move(t)), gap_(gap_ns) {}

Line::~Line() = default;

void Line::detach(Device *d) { devs_.erase(std::remove(devs_.begin(), devs_.end(), d), devs_.end()); }

void Line::unit_byte(uint64_t t_ns, uint32_t baud, uint8_t value, bool dir_high) {
    if (echo) tr_->echo(value);
    rx_.push_back(value);
    rx_baud_.push_back(baud);
    rx_last_ = t_ns;
    rx_dir_ = rx_dir_ && dir_high;
    if (!close_armed_) {
        close_armed_ = true;
        tr_->at(rx_last_ + gap_, [this] { close_check(); });
    }
}

void Line::close_check() {
    uint64_t due = rx_last_ + gap_;
    if (now_ns() < due) {
        tr_->at(due, [this] { close_check(); });
        return;
    }
    close_armed_ = false;
    Frame f;
    f.t_ns = rx_last_;
    f.baud = rx_baud_.empty() ? 0 : rx_baud_.front();
    f.dir_high = rx_dir_;
    f.bytes = rx_;
    std::vector<uint32_t> bauds = rx_baud_;
    rx_.clear();
    rx_baud_.clear();
    rx_dir_ = true;
    sent.push_back(f);
    // Each device decodes the frame at its own rate.
    std::vector<Device *> devs = devs_;
    for (Device *d : devs) {
        Frame h = f;
        for (size_t i = 0; i < h.bytes.size(); i++) {
            if (rates_differ(bauds[i], d->baud)) {
                h.garbled = true;
                h.bytes[i] = scramble(h.bytes[i], bauds[i], d->baud);
            }
        }
        d->hear(h);
    }
}

void Line::transmit(Device *d, uint64_t t_ns, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    uint64_t start = std::max(t_ns, now_ns());
    Tx tx{d, start, start + bytes.size() * byte_ns(d->baud), d->baud, std::move(bytes)};
    // Old bursts can no longer collide with anything new.
    while (!txs_.empty() && txs_.front().end + 1000 * MS < now_ns()) txs_.pop_front();
    txs_.push_back(std::move(tx));
    Tx *p = &txs_.back();
    d->spoken.push_back(Burst{start, p->bytes, false});
    tr_->at(start, [this, p] { commit(p); });
}

// A burst goes on the wire at its start. Two bursts that overlap in time are garbage for
// the unit, both of them: every burst is registered before the earliest of them starts.
void Line::commit(Tx *tx) {
    bool collided = false;
    for (const Tx &o : txs_) {
        if (&o == tx) continue;
        if (o.start < tx->end && tx->start < o.end) collided = true;
    }
    std::vector<uint8_t> out = tx->bytes;
    if (collided) {
        for (size_t i = 0; i < out.size(); i++) out[i] = scramble(out[i], uint32_t(i), tx->baud);
        for (Burst &b : tx->dev->spoken) {
            if (b.t_ns == tx->start) b.collided = true;
        }
    }
    tr_->send(tx->start, out, tx->baud);
}

// ---------------------------------------------------------------- device

Device::Device(Line &l, uint32_t b, uint8_t a) : line(l), baud(b), addr(a) { line.attach(this); }

Device::~Device() { line.detach(this); }

void Device::hear(const Frame &f) {
    heard.push_back(f);
    if (!on_frame) return;
    handling_ = true;
    handling_end_ = f.t_ns;
    on_frame(*this, f);
    handling_ = false;
}

void Device::reply(uint64_t delay_ns, std::vector<uint8_t> bytes) {
    uint64_t from = handling_ ? handling_end_ : line.now_ns();
    line.transmit(this, from + delay_ns, std::move(bytes));
}

void Device::speak_at(uint64_t t_ns, std::vector<uint8_t> bytes) { line.transmit(this, t_ns, std::move(bytes)); }

// ---------------------------------------------------------------- bus frames

namespace {
uint8_t inverted_sum_without(const std::vector<uint8_t> &f, size_t skip) {
    uint8_t s = 0;
    for (size_t i = 0; i < f.size(); i++) {
        if (i != skip) s = uint8_t(s + f[i]);
    }
    return uint8_t(~s);
}
constexpr size_t CHK = 5;
} // namespace

std::vector<uint8_t> bus_frame(uint8_t from, uint8_t type, uint8_t dev_type, uint8_t to, uint8_t cmd,
                               const std::vector<uint8_t> &params) {
    std::vector<uint8_t> f(7 + params.size(), 0);
    f[0] = from;
    f[1] = type;
    f[2] = dev_type;
    f[3] = to;
    f[6] = cmd;
    for (size_t i = 0; i < params.size(); i++) f[7 + i] = params[i];
    f[4] = uint8_t(f.size());
    f[CHK] = inverted_sum_without(f, CHK);
    return f;
}

bool bus_frame_ok(const std::vector<uint8_t> &f) {
    return f.size() >= 7 && f[4] == f.size() && f[CHK] == inverted_sum_without(f, CHK);
}

bool bus_frame_to(const std::vector<uint8_t> &f, uint8_t addr) { return bus_frame_ok(f) && f[3] == addr; }

std::vector<uint8_t> with_bad_checksum(std::vector<uint8_t> f) {
    if (f.size() > CHK) f[CHK] = uint8_t(f[CHK] ^ 0x5A);
    return f;
}

} // namespace sim
