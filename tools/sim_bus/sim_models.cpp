/*
 * Offers device behaviours by name: a table ties each name to a help text, an installer and, for
 * some, functions that put a frame into words or send a typed key. A model is looked up by name
 * and installed on a device that already exists; its describer then takes raw frame bytes with a
 * flag for their direction and keeps no state between calls. The I/O and relay modules live in
 * file-level lists, since the device handlers point at them.
 */
#include "sim_models.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim_io_devices.h"
#include "sim_panel.h"

namespace sim {

namespace {

// Base 0 lets the argument be decimal, 0x hex or octal. Text that is no number gives 0 ms; the
// default applies just to a missing argument.
uint64_t arg_ms(const std::vector<std::string> &args, size_t i, uint64_t dflt) {
    return i < args.size() ? uint64_t(std::strtoul(args[i].c_str(), nullptr, 0)) * MS : dflt * MS;
}

// Answers every good bus frame addressed to it with a frame of the same command and
// sequence from its address to the unit. Args: [reply delay in ms, default 2].
void install_bus_ack(Device &dev, const std::vector<std::string> &args) {
    uint64_t delay = arg_ms(args, 0, 2);
    dev.on_frame = [delay](Device &d, const Frame &f) {
        if (f.garbled || !bus_frame_to(f.bytes, d.addr)) return;
        d.reply(delay, bus_frame(d.addr, f.bytes[1], f.bytes[2], 0, f.bytes[6]));
    };
}

// The modules live as long as the runner.
std::vector<std::unique_ptr<BusIoSim>> bus_io_modules;
// Held by pointer, so growth of the list does not move a module whose handler has captured its
// address.
std::vector<std::unique_ptr<H3RelaySim>> h3_relays;

// The bus I/O module (its address is always 1). Args: [n7io|nxio, default nxio].
void install_bus_io(Device &dev, const std::vector<std::string> &args) {
    // Anything but n7io, misspellings included, gives NXIO.
    BusIoSim::Generation g = (!args.empty() && args[0] == "n7io") ? BusIoSim::N7IO : BusIoSim::NXIO;
    // The handler matches frames against dev.addr while replies carry ADDR, so the two must agree.
    dev.addr = BusIoSim::ADDR;
    bus_io_modules.push_back(std::make_unique<BusIoSim>(dev, g));
}

// An H3 relay module. Args: [channels, default 8].
void install_h3_relay(Device &dev, const std::vector<std::string> &args) {
    uint8_t ch = args.empty() ? 8 : uint8_t(std::strtoul(args[0].c_str(), nullptr, 0));
    h3_relays.push_back(std::make_unique<H3RelaySim>(dev, ch));
}

// An empty list gives an empty string, which joined then leaves out. Items 1 and 4 after "relays
// on:" read "relays on: 1, 4".
std::string list_of(const std::string &what, const std::vector<unsigned> &items) {
    if (items.empty()) return "";
    std::string s = what;
    for (size_t i = 0; i < items.size(); i++) s += (i ? ", " : " ") + std::to_string(items[i]);
    return s;
}

// Two-bit fields from byte `at` (item n in byte n / 4): the items, from 1, whose field is v.
std::vector<unsigned> items_with(const std::vector<uint8_t> &f, size_t at, unsigned n, unsigned v) {
    // Byte 0x06 holds 2 in its first field and 1 in its second: v = 2 gives item 1, v = 1 gives
    // item 2. Fields past the frame's end are skipped.
    std::vector<unsigned> out;
    for (unsigned i = 0; i < n && at + i / 4 < f.size(); i++)
        if (((f[at + i / 4] >> (2 * (i % 4))) & 3u) == v) out.push_back(i + 1);
    return out;
}
std::vector<unsigned> bits_set(uint32_t v, unsigned n) {
    // 0x5 gives 1 and 3. n may be at most 32, the width of v.
    std::vector<unsigned> out;
    for (unsigned i = 0; i < n; i++)
        if (v & (1u << i)) out.push_back(i + 1);
    return out;
}
std::string joined(std::vector<std::string> parts, const std::string &none) {
    std::string s;
    for (const std::string &p : parts)
        if (!p.empty()) s += (s.empty() ? "" : "; ") + p;
    return s.empty() ? none : s;
}

std::string describe_bus_io(const Device &, const std::vector<uint8_t> &f, bool from_unit) {
    // This also guarantees 7 bytes, so f[6] can be read.
    if (!bus_frame_ok(f)) return "not a bus frame";
    const uint8_t cmd = f[6];
    if (from_unit) {
        const unsigned relays = f.size() >= 13 ? 24 : 20, outs = 5;
        switch (cmd) {
        case 0x20: return "inquire";
        case 0x21:
            return joined({list_of("relays on:", items_with(f, 7, relays, 2)), list_of("off:", items_with(f, 7, relays, 1)),
                           list_of("toggled:", items_with(f, 7, relays, 3))},
                          "relays: no change");
        case 0x22: return "relay inching";
        case 0x23:
            return joined({list_of("outputs on:", items_with(f, 7, outs, 2)), list_of("off:", items_with(f, 7, outs, 1)),
                           list_of("toggled:", items_with(f, 7, outs, 3))},
                          "outputs: no change");
        case 0x24: return "output inching";
        case 0x25: return "input configuration";
        case 0x27:
            if (f.size() < 14) return "clock";
            {
                char t[64];
                // The bytes are BCD, so printing them in hex shows the decimal digits: 0x25 reads
                // as 2025.
                std::snprintf(t, sizeof t, "clock 20%02x-%02x-%02x %02x:%02x:%02x", f[7], f[8], f[9], f[10], f[11], f[12]);
                return t;
            }
        case 0x28: return f.size() >= 9 ? "music power off " + std::to_string(f[7] | f[8] << 8) + " ms" : "music power off";
        default: return "command " + std::to_string(cmd);
        }
    }
    if (cmd != 0xA0 || f.size() < 17) return "reply";
    // A length of 17 marks the N7IO layout, with outputs at byte 13 and relays from 14; longer
    // replies have them from 18 and 20. A field the frame is too short for counts as 0.
    const bool n7 = f.size() == 17;
    const uint32_t relays = n7 ? uint32_t(f[14] | f[15] << 8 | f[16] << 16)
                               : (f.size() >= 23 ? uint32_t(f[20] | f[21] << 8 | f[22] << 16) : 0);
    const uint32_t outs = n7 ? f[13] : (f.size() >= 20 ? uint32_t(f[18] | f[19] << 8) : 0);
    return "result " + std::to_string(f[7]) + ": " +
           joined({list_of("relays on:", bits_set(relays, 24)), list_of("outputs on:", bits_set(outs, 5))}, "all off");
}

std::string describe_h3_relay(const Device &dev, const std::vector<uint8_t> &f, bool from_unit) {
    if (!bus_frame_ok(f)) return "not a bus frame";
    const uint8_t cmd = f[6];
    if (from_unit) {
        if (cmd == 0x24) return "query";
        if (cmd != 0x20) return "command " + std::to_string(cmd);
        return joined({list_of("set, on:", items_with(f, 7, 20, 2)), list_of("off:", items_with(f, 7, 20, 1))}, "set");
    }
    // Frames of other devices on the line get no text.
    if (f[0] != dev.addr) return "";
    if (cmd == 0x30) return "acknowledgement";
    if (cmd == 0x34 && f.size() >= 10)
        return joined({list_of("channels on:", bits_set(uint32_t(f[7] | f[8] << 8 | f[9] << 16), 24))}, "all channels off");
    return "reply";
}

// Hears and records, never answers.
void install_silent(Device &, const std::vector<std::string> &) {}

// A key panel: acknowledges the unit's indicator frames 3 ms after them; a typed digit
// presses that key (from 1). Args: [keys (default 6)].
void install_key_panel(Device &dev, const std::vector<std::string> &) {
    static PanelState state; // one panel per runner is enough for the demo
    // The qualifier is needed: without it the name finds this function itself, which takes a
    // vector and not a state pointer.
    sim::install_key_panel(dev, &state);
}

void key_panel_press(Device &dev, char c) {
    // The characters 1 to 9 stand for key indexes 0 to 8; others are ignored.
    if (c < '1' || c > '9') return;
    dev.speak_at(dev.line.now_ns(), panel_key_frame(dev.addr, {{uint8_t(c - '1'), 1}}, 3));
}

std::string describe_key_panel(const Device &dev, const std::vector<uint8_t> &f, bool from_unit) {
    std::vector<bool> on;
    if (from_unit) {
        if (!panel_led_frame(f, dev.addr, &on)) return "not an indicator frame";
        std::string s = "indicators on:";
        bool any = false;
        for (size_t i = 0; i < on.size(); i++) {
            if (!on[i]) continue;
            s += " " + std::to_string(i + 1);
            any = true;
        }
        return any ? s : s + " none";
    }
    if (f.size() < 5 || f[0] != dev.addr) return "";
    if (f[1] == 6) return "acknowledgement";
    if (f[1] != 3) return "";
    static const char *const EVENT[] = {"", "press", "release", "hold"};
    std::string s;
    // Two-bit fields run from byte 2 up to the last byte, which is left out: 5 bytes hold keys 1
    // to 8. With f[2] = 0x09 and f[3] = 0 the text is "key 1 press, key 2 release".
    for (size_t k = 0; k < 4 * (f.size() - 3); k++) {
        const unsigned e = (f[2 + k / 4] >> (2 * (k % 4))) & 3u;
        if (e != 0) s += (s.empty() ? "key " : ", key ") + std::to_string(k + 1) + " " + EVENT[e];
    }
    return s.empty() ? "no key event" : s;
}

const std::vector<Model> MODELS = {
    {"bus-ack", "bus-ack:ADDR[:DELAY_MS]  answers bus frames to ADDR with an acknowledgement", install_bus_ack},
    {"silent", "silent:ADDR  hears every frame, answers none", install_silent},
    {"bus-io", "bus-io:1[:n7io|nxio]  the bus I/O module (BUS line, 115200 baud): relays, outputs, inputs, clock",
     install_bus_io, describe_bus_io},
    {"h3-relay", "h3-relay:ADDR[:CHANNELS]  an H3 relay module: set frames, acknowledgements, read-back",
     install_h3_relay, describe_h3_relay},
    {"keypanel", "keypanel:ADDR  a key panel: acknowledges indicator frames; typed digits press its keys",
     install_key_panel, describe_key_panel, key_panel_press},
};

} // namespace

// The table is built during static initialisation, so another file's static initialiser must not
// call this: the order between files is not fixed.
const std::vector<Model> &models() { return MODELS; }

// Exact match, first row wins, null for an unknown name. The pointer stays valid, as the table
// does not change.
const Model *find_model(const std::string &name) {
    for (const Model &m : MODELS) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

} // namespace sim
