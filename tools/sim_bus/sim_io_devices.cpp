/*
 * Plays two bus modules on a simulated device: an I/O module with relays, outputs, typed inputs
 * and a clock, and a plain relay module. Each puts a handler on its device that drops garbled,
 * malformed or foreign frames, applies the command to the module's public state and then answers
 * from that state, so a reply shows the result of the command it answers. The handlers hold the
 * module's address, so a module must neither move nor die while its device can still hear frames.
 */
#include "sim_io_devices.h"

#include <ctime>

namespace sim {

namespace {

// Reads two-bit field n, lowest bits first: with base 7, n = 5 is bits 2 and 3 of byte 8. Past the
// end of the frame it gives 0, which the set commands take as no change.
uint8_t get2(const std::vector<uint8_t> &f, size_t base, unsigned n) {
    size_t at = base + n / 4;
    return at < f.size() ? uint8_t((f[at] >> (2 * (n % 4))) & 3u) : 0;
}
void put2(std::vector<uint8_t> &f, size_t base, unsigned n, uint8_t v) {
    f[base + n / 4] = uint8_t(f[base + n / 4] | ((v & 3u) << (2 * (n % 4))));
}
uint8_t bcd(int v) { return uint8_t(((v / 10) << 4) | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

// Byte 5 is cleared first to keep it out of its own sum, as bus_frame_ok expects. Needs at least 6
// bytes, and any later change to the frame breaks the checksum.
void seal(std::vector<uint8_t> &f) {
    f[4] = uint8_t(f.size());
    f[5] = 0;
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    f[5] = uint8_t(~s);
}

std::vector<Frame> frames_to(const Device &d, int cmd) {
    std::vector<Frame> out;
    for (const Frame &f : d.heard) {
        if (f.garbled || !bus_frame_to(f.bytes, d.addr)) continue;
        if (cmd >= 0 && f.bytes[6] != cmd) continue;
        out.push_back(f);
    }
    return out;
}

} // namespace

std::vector<uint8_t> n7io_frame(uint8_t type_byte, uint8_t cmd, const std::vector<uint8_t> &params) {
    return bus_frame(0, type_byte, 0xF1, 1, cmd, params);
}

// ---------------------------------------------------------------- bus I/O module

BusIoSim::BusIoSim(Line &line, Generation g, uint64_t delay)
    : own_(std::make_unique<Device>(line, 115200, ADDR)), dev(*own_), gen(g), delay_ns(delay) {
    install();
}

BusIoSim::BusIoSim(Device &device, Generation g, uint64_t delay) : dev(device), gen(g), delay_ns(delay) { install(); }

void BusIoSim::install() {
    for (uint8_t &t : di_type) t = 3;
    clock_set_ns_ = dev.line.now_ns();
    dev.on_frame = [this](Device &d, const Frame &f) {
        if (f.garbled || !bus_frame_to(f.bytes, d.addr) || f.bytes[2] != TYPE) return;
        // Applied before the silence check, so a silent module still switches.
        apply(f.bytes);
        if (silent) return;
        d.reply(delay_ns + late_ns, reply_to(f.bytes));
    };
}

void BusIoSim::reboot() {
    for (uint8_t &t : di_type) t = 3;
    for (bool &r : relay) r = false;
    for (bool &o : dout) o = false;
    for (uint8_t &e : key_event) e = 0;
}

void BusIoSim::set_clock(uint32_t unix_time) {
    clock_base_ = unix_time;
    clock_set_ns_ = dev.line.now_ns();
}

uint32_t BusIoSim::clock_now() {
    // The start time does not move while frozen, so clearing the flag makes the clock jump ahead
    // by the time spent frozen.
    if (clock_frozen) return clock_base_;
    return clock_base_ + uint32_t((dev.line.now_ns() - clock_set_ns_) / 1000000000ull);
}

void BusIoSim::apply(const std::vector<uint8_t> &f) {
    const uint8_t cmd = f[6];
    const size_t len = f.size();
    switch (cmd) {
    case 0x21: {
        // 24 two-bit fields take 6 bytes after the 7-byte header, hence 13; a shorter frame
        // carries 20 relays in 5.
        unsigned n = len >= 13 ? 24 : 20;
        for (unsigned i = 0; i < n; i++) {
            uint8_t m = get2(f, 7, i);
            if (m == 1) relay[i] = false;
            else if (m == 2) relay[i] = true;
            else if (m == 3) relay[i] = !relay[i];
        }
        break;
    }
    case 0x23:
        for (unsigned i = 0; i < 5; i++) {
            uint8_t m = get2(f, 7, i);
            if (m == 1) dout[i] = false;
            else if (m == 2) dout[i] = true;
            else if (m == 3) dout[i] = !dout[i];
        }
        break;
    case 0x25: {
        // Types, triggers and debounce bytes follow each other, sized by the slots: with 8 they
        // start at 7, 9 and 11, with 16 at 7, 11 and 15.
        const bool longf = len >= 35;
        const unsigned slots = longf ? 16 : 8;
        const unsigned n = gen == N7IO ? 7 : 13;
        for (unsigned i = 0; i < n && i < slots; i++) {
            uint8_t t = get2(f, 7, i);
            if (t == 0) continue; // not carried
            di_type[i] = t;
            di_trigger[i] = get2(f, 7 + slots / 4, i);
            di_debounce[i] = f[7 + slots / 2 + i];
        }
        break;
    }
    case 0x27: {
        std::tm t{};
        t.tm_year = 100 + from_bcd(f[7]);
        t.tm_mon = from_bcd(f[8]) - 1;
        t.tm_mday = from_bcd(f[9]);
        t.tm_hour = from_bcd(f[10]);
        t.tm_min = from_bcd(f[11]);
        t.tm_sec = from_bcd(f[12]);
        // The frame carries UTC+8 wall time: timegm reads it as UTC and 28800 s come off, so
        // 2025-01-01 08:00:00 becomes 1735689600.
        set_clock(uint32_t(timegm(&t)) - 28800u);
        break;
    }
    case 0x28: music_off_ms = len >= 9 ? uint16_t(f[7] | (f[8] << 8)) : 0; break;
    default: break;
    }
}

// Building a reply uses up state: pending key events, the result override and one error reply are
// gone afterwards, also when a test calls this directly.
std::vector<uint8_t> BusIoSim::reply_to(const std::vector<uint8_t> &req) {
    const bool n7 = gen == N7IO;
    const bool n14 = !n7 && n14io_layout;
    const size_t full = n7 ? 17 : n14 ? 23 : 32;
    std::vector<uint8_t> r(full, 0);
    r[0] = ADDR;
    r[1] = uint8_t(req[1] & 0x0F);
    r[2] = TYPE;
    r[3] = 0;
    r[6] = 0xA0;
    r[7] = uint8_t(req[6] - 0x20);
    if (result_override >= 0) {
        r[7] = uint8_t(result_override);
        result_override = -1;
    }
    // Checked after the override, so 0xF0 wins when both are set, and both are used up.
    if (error_replies > 0) {
        r[7] = 0xF0;
        error_replies--;
    }
    const unsigned inputs = n7 ? 7 : 13;
    const size_t types = 8, states = n7 ? 10 : 12;
    for (unsigned i = 0; i < inputs; i++) {
        put2(r, types, i, di_type[i]);
        // Key inputs report their event, other types their level. The event is cleared either way,
        // so one set on a non-key input is lost with the next reply.
        uint8_t s = di_type[i] == 1 ? key_event[i] : level[i];
        put2(r, states, i, s);
        key_event[i] = 0;
    }
    uint32_t rb = 0;
    for (unsigned i = 0; i < 24; i++) rb |= relay[i] ? 1u << i : 0;
    uint16_t db = 0;
    for (unsigned i = 0; i < 5; i++) db = uint16_t(db | (dout[i] ? 1u << i : 0));
    if (n7) {
        r[12] = uint8_t(level_word);
        r[13] = uint8_t(db);
        r[14] = uint8_t(rb);
        r[15] = uint8_t(rb >> 8);
        r[16] = uint8_t(rb >> 16);
    } else {
        r[16] = uint8_t(level_word);
        r[17] = uint8_t(level_word >> 8);
        r[18] = uint8_t(db);
        r[19] = uint8_t(db >> 8);
        r[20] = uint8_t(rb);
        r[21] = uint8_t(rb >> 8);
        r[22] = uint8_t(rb >> 16);
        if (!n14) {
            r[23] = version_byte;
            std::time_t t = std::time_t(clock_now()) + 28800;
            std::tm tm{};
            gmtime_r(&t, &tm);
            // Skipping the date leaves its three bytes 0 from the initial fill; the time of day is
            // still sent.
            if (!clock_zero) {
                r[24] = clock_invalid ? 0x23 : bcd(tm.tm_year - 100);
                r[25] = bcd(tm.tm_mon + 1);
                r[26] = bcd(tm.tm_mday);
            }
            r[27] = bcd(tm.tm_hour);
            r[28] = bcd(tm.tm_min);
            r[29] = bcd(tm.tm_sec);
            r[30] = bcd(tm.tm_wday);
            r[31] = ac_period;
        }
    }
    // Cut before sealing, so length and checksum describe the short frame.
    if (reply_len > 0 && size_t(reply_len) < r.size()) r.resize(size_t(reply_len));
    seal(r);
    return r;
}

std::vector<Frame> BusIoSim::commands() const { return frames_to(dev, -1); }
std::vector<Frame> BusIoSim::commands(uint8_t cmd) const { return frames_to(dev, cmd); }

// ---------------------------------------------------------------- H3 relay module

H3RelaySim::H3RelaySim(Line &line, uint32_t baud, uint8_t addr, uint8_t ch, uint64_t delay)
    : own_(std::make_unique<Device>(line, baud, addr)), dev(*own_), channels(ch), delay_ns(delay) {
    install();
}

H3RelaySim::H3RelaySim(Device &device, uint8_t ch, uint64_t delay) : dev(device), channels(ch), delay_ns(delay) {
    install();
}

void H3RelaySim::install() {
    dev.on_frame = [this](Device &d, const Frame &f) {
        if (f.garbled || !bus_frame_to(f.bytes, d.addr) || f.bytes[2] != TYPE) return;
        const uint8_t cmd = f.bytes[6];
        std::vector<uint8_t> r;
        if (cmd == 0x20 && f.bytes.size() >= 12) {
            for (unsigned i = 0; i < 20 && i < channels; i++) {
                uint8_t m = get2(f.bytes, 7, i);
                if (m == 1) states &= ~(1u << i);
                else if (m == 2) states |= 1u << i;
            }
            sets++;
            // Runs before the acknowledgement is built, and also when ack_silent or silent is set.
            if (after_set) after_set(*this, sets);
            if (ack_silent) return;
            r = {d.addr, f.bytes[1], TYPE, 0, 7, 0, 0x30};
        } else if (cmd == 0x24) {
            // 8 channels give the mask 0xFF. The case for 32 and more avoids a shift by the full
            // width, which is undefined.
            uint32_t s = states & (channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u));
            r = {d.addr, f.bytes[1], TYPE, 0, 10, 0, 0x34, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16)};
        } else {
            return;
        }
        if (silent) return;
        // These two faults go in before seal, so length byte and checksum still fit the frame; the
        // bad checksum has to come after it, or seal would repair it.
        if (wrong_addr) r[0] = uint8_t(d.addr + 1);
        if (wrong_len) r.push_back(0);
        seal(r);
        if (bad_checksum) r = with_bad_checksum(r);
        d.reply(delay_ns + late_ns, r);
    };
}

// No frame goes out: the unit sees the change at its next query.
void H3RelaySim::switch_by_hand(uint8_t channel, bool on) {
    if (on) states |= 1u << channel;
    else states &= ~(1u << channel);
}

std::vector<Frame> H3RelaySim::commands() const { return frames_to(dev, -1); }
std::vector<Frame> H3RelaySim::commands(uint8_t cmd) const { return frames_to(dev, cmd); }

} // namespace sim
