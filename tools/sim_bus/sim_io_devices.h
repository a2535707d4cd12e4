// Simulated output and input modules: the bus I/O module on the BUS line and the H3 relay
// module on the POLL line. Each sits on a sim::Device, answers only the frames addressed to
// it, after its delay, as one burst at the line's rate, and keeps the state a real module
// keeps (relays, outputs, input configuration, clock), so that tests and the socket runner
// see the same behaviour.
//
//   sim::BoardLine bus(USART_3);
//   sim::BusIoSim io(bus, sim::BusIoSim::NXIO);
//   io.set_level(2, 1);      // a dry contact closes
//   io.press_key(6, 1);      // a key event, reported in one reply only
//   ... io.relay[3] ...      // what the unit switched
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim_bus.h"

namespace sim {

class BusIoSim {
public:
    enum Generation { N7IO, NXIO };
    static constexpr uint8_t ADDR = 1;
    static constexpr uint8_t TYPE = 0xF1;

    BusIoSim(Line &line, Generation gen, uint64_t delay_ns = 2 * MS);
    // The module's behaviour on a device that exists already (the socket runner's).
    BusIoSim(Device &device, Generation gen, uint64_t delay_ns = 2 * MS);

private:
    std::unique_ptr<Device> own_;

public:
    Device &dev;
    Generation gen;
    uint64_t delay_ns;

    // State of the module.
    bool relay[24] = {};
    bool dout[5] = {};
    uint8_t di_type[13];      // 1 key, 2 PIR, 3 dry contact (power-on: all dry)
    uint8_t di_trigger[13] = {}; // trigger level as configured (1 low, 2 high)
    uint8_t di_debounce[13] = {};
    uint8_t level[13] = {};   // level code of PIR and dry inputs (0 open, 1 closed)
    uint8_t key_event[13] = {}; // key event for the next reply only
    uint16_t level_word = 0;
    uint8_t version_byte = 0x12;
    uint8_t ac_period = 50;
    uint16_t music_off_ms = 0; // time of the last power-off request

    // Knobs.
    bool silent = false;          // hears, never answers
    uint64_t late_ns = 0;         // added to the reply delay
    int reply_len = 0;            // >0: replies cut to this length (LEN and checksum fit)
    bool n14io_layout = false;    // NXIO generation answering in the 23-byte layout
    int error_replies = 0;        // the next n replies carry result 0xF0
    int result_override = -1;     // >=0: the next reply carries this result
    bool clock_frozen = false;
    bool clock_invalid = false;   // reports a clock the unit must refuse (year 0x23)
    bool clock_zero = false;      // reports year, month and day 0 (no clock)

    // The module forgets its configuration: inputs back to dry contacts, outputs off.
    void reboot();
    void set_level(uint8_t input, uint8_t code) { level[input] = code; }
    void press_key(uint8_t input, uint8_t event) { key_event[input] = event; }
    // The clock: Unix time now (it runs in virtual time unless frozen).
    void set_clock(uint32_t unix_time);
    uint32_t clock_now();

    // Good frames addressed to the module, in order.
    std::vector<Frame> commands() const;
    std::vector<Frame> commands(uint8_t cmd) const;
    // The reply the module would give now to a command (for tests of the decoder).
    std::vector<uint8_t> reply_to(const std::vector<uint8_t> &request);

private:
    void install();
    void apply(const std::vector<uint8_t> &f);
    uint32_t clock_base_ = 1735689600; // 2025-01-01 00:00:00 UTC
    uint64_t clock_set_ns_ = 0;
};

class H3RelaySim {
public:
    static constexpr uint8_t TYPE = 0x0E;

    H3RelaySim(Line &line, uint32_t baud, uint8_t addr, uint8_t channels, uint64_t delay_ns = 5 * MS);
    H3RelaySim(Device &device, uint8_t channels, uint64_t delay_ns = 5 * MS);

private:
    std::unique_ptr<Device> own_;
    void install();

public:
    Device &dev;
    uint8_t channels;
    uint64_t delay_ns;
    uint32_t states = 0; // bit i: channel i on

    // Knobs.
    bool silent = false;
    uint64_t late_ns = 0;
    bool wrong_addr = false;     // replies carry another address
    bool wrong_len = false;      // replies carry a byte too many
    bool bad_checksum = false;
    bool ack_silent = false;     // applies set frames without acknowledging them
    // Called after each set frame was applied (n counts them from 1): a test may switch a
    // channel by hand there, before the query that follows reads it back.
    std::function<void(H3RelaySim &, unsigned n)> after_set;
    unsigned sets = 0;

    void switch_by_hand(uint8_t channel, bool on);
    std::vector<Frame> commands() const;
    std::vector<Frame> commands(uint8_t cmd) const;
};

// An independent encoder of the bus I/O module's command frames, for tests: the frame the
// unit must send for a command with these parameters.
std::vector<uint8_t> n7io_frame(uint8_t type_byte, uint8_t cmd, const std::vector<uint8_t> &params);

} // namespace sim
