// Simulated bus devices: small pieces of test code that sit on one of the unit's UART lines
// (POLL, ACTIVE or BUS) as real RS-485 devices do.
//
// A device hears the unit's frames the way a real one does: bytes arrive in wire time, a
// frame ends when the line has been idle for the line's gap, and a frame the unit sent at
// another rate than the device's arrives as garbage (Frame::garbled). Every device on a line
// hears every frame, and records it with its time, rate and the direction-pin level. A
// device answers after a delay of its choosing, as one burst at its own rate, or speaks
// unasked at a chosen time; two devices whose bursts overlap collide, and the unit receives
// garbage from both. The unit never hears its own frames, unless the line's echo is on.
//
//   sim::BoardLine poll(USART_0);                 // in-process host board line
//   sim::Device panel(poll, 9600, 0x12);
//   panel.on_frame = [](sim::Device &d, const sim::Frame &f) {
//       if (!f.garbled && sim::bus_frame_to(f.bytes, d.addr)) d.reply(2 * MS, answer);
//   };
//   panel.speak_at(t, key_frame);                  // unasked
//
// The same devices run against the kestrine program through a socket line (tools/
// kestrine-sim-bus), paced by the wall clock; there the rate is the line's own, so neither
// wrong-rate garbage nor collisions with the unit arise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace sim {

constexpr uint64_t US = 1000;
constexpr uint64_t MS = 1000 * US;

// Wire time of one byte (start, 8 data, stop) at a rate.
inline uint64_t byte_ns(uint32_t baud) { return baud ? (10000000000ull + baud / 2) / baud : 0; }

struct Frame {
    uint64_t t_ns = 0;   // end of its last byte
    uint32_t baud = 0;   // rate the unit sent it at
    bool dir_high = false; // the direction pin was high during every byte
    bool garbled = false;  // sent at another rate than the hearing device's
    std::vector<uint8_t> bytes;
};

struct Burst {
    uint64_t t_ns = 0; // start
    std::vector<uint8_t> bytes; // as the device meant them
    bool collided = false;
};

// How a line reaches the unit: the in-process host board, or a socket.
class Transport {
public:
    virtual ~Transport() = default;
    virtual uint64_t now_ns() = 0;
    // Calls fn at time t (never before now). fn must not let board time pass.
    virtual void at(uint64_t t_ns, std::function<void()> fn) = 0;
    // Bytes to the unit starting at t, back to back at the rate.
    virtual void send(uint64_t t_ns, const std::vector<uint8_t> &bytes, uint32_t baud) = 0;
    // A byte of the unit's own back in its receiver as the byte ends (a line with echo).
    virtual void echo(uint8_t value) { (void)value; }
};

class Device;

class Line {
public:
    explicit Line(std::unique_ptr<Transport> t, uint64_t gap_ns = 2 * MS);
    virtual ~Line();
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    uint64_t now_ns() { return tr_->now_ns(); }
    // A byte the unit sent, ending at t (called by the transport).
    void unit_byte(uint64_t t_ns, uint32_t baud, uint8_t value, bool dir_high);
    // Every frame the unit sent on the line, whoever heard it (at the unit's rate).
    std::vector<Frame> sent;
    // An adapter that hears itself: each byte the unit sends comes back into its receiver as
    // it ends. Off unless a test turns it on; the demo keeps it off.
    bool echo = false;

private:
    friend class Device;
    struct Tx {
        Device *dev;
        uint64_t start, end;
        uint32_t baud;
        std::vector<uint8_t> bytes;
    };
    void attach(Device *d) { devs_.push_back(d); }
    void detach(Device *d);
    void transmit(Device *d, uint64_t t_ns, std::vector<uint8_t> bytes);
    void commit(Tx *tx);
    void close_check();

    std::unique_ptr<Transport> tr_;
    uint64_t gap_;
    std::vector<Device *> devs_;
    std::list<Tx> txs_;
    // The frame being received.
    std::vector<uint8_t> rx_;
    std::vector<uint32_t> rx_baud_;
    uint64_t rx_last_ = 0;
    bool rx_dir_ = true;
    bool close_armed_ = false;
};

// A line of the in-process host board (hb_line_set_peer, hb_line_write, hb_schedule).
class BoardLine : public Line {
public:
    explicit BoardLine(int uart, uint64_t gap_ns = 2 * MS);
    ~BoardLine() override;
    const int uart;
};

class Device {
public:
    using Handler = std::function<void(Device &, const Frame &)>;
    Device(Line &line, uint32_t baud, uint8_t addr = 0);
    ~Device();
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    Line &line;
    uint32_t baud;
    uint8_t addr;
    Handler on_frame; // every frame heard, garbled ones too

    // Answers the frame being handled, delay_ns after its end (outside a handler: from now).
    void reply(uint64_t delay_ns, std::vector<uint8_t> bytes);
    // Speaks unasked at a time (now when it is past).
    void speak_at(uint64_t t_ns, std::vector<uint8_t> bytes);

    std::vector<Frame> heard;
    std::vector<Burst> spoken;

private:
    friend class Line;
    void hear(const Frame &f);
    uint64_t handling_end_ = 0;
    bool handling_ = false;
};

// ---------------------------------------------------------------- bus frames
// A frame of the short-length bus layout: [from][type][device type][to][length][checksum]
// [command][parameters], length and checksum filled in.
std::vector<uint8_t> bus_frame(uint8_t from, uint8_t type, uint8_t dev_type, uint8_t to, uint8_t cmd,
                               const std::vector<uint8_t> &params = {});
// 1 when the frame is a well-formed short-layout bus frame (length byte and checksum).
bool bus_frame_ok(const std::vector<uint8_t> &f);
// A well-formed bus frame addressed to addr.
bool bus_frame_to(const std::vector<uint8_t> &f, uint8_t addr);
// The same frame with its checksum broken.
std::vector<uint8_t> with_bad_checksum(std::vector<uint8_t> f);

} // namespace sim
