#include "sim_models.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim_io_devices.h"
#include "sim_panel.h"

namespace sim {

namespace {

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
std::vector<std::unique_ptr<H3RelaySim>> h3_relays;

// The bus I/O module (its address is always 1). Args: [n7io|nxio, default nxio].
void install_bus_io(Device &dev, const std::vector<std::string> &args) {
    BusIoSim::Generation g = (!args.empty() && args[0] == "n7io") ? BusIoSim::N7IO : BusIoSim::NXIO;
    dev.addr = BusIoSim::ADDR;
    bus_io_modules.push_back(std::make_unique<BusIoSim>(dev, g));
}

// An H3 relay module. Args: [channels, default 8].
void install_h3_relay(Device &dev, const std::vector<std::string> &args) {
    uint8_t ch = args.empty() ? 8 : uint8_t(std::strtoul(args[0].c_str(), nullptr, 0));
    h3_relays.push_back(std::make_unique<H3RelaySim>(dev, ch));
}

// Hears and records, never answers.
void install_silent(Device &, const std::vector<std::string> &) {}

// A key panel: acknowledges the unit's indicator frames 3 ms after them; a typed digit
// presses that key (from 1). Args: [keys (default 6)].
void install_key_panel(Device &dev, const std::vector<std::string> &) {
    static PanelState state; // one panel per runner is enough for the demo
    sim::install_key_panel(dev, &state);
}

void key_panel_press(Device &dev, char c) {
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
     install_bus_io},
    {"h3-relay", "h3-relay:ADDR[:CHANNELS]  an H3 relay module: set frames, acknowledgements, read-back",
     install_h3_relay},
    {"keypanel", "keypanel:ADDR  a key panel: acknowledges indicator frames; typed digits press its keys",
     install_key_panel, describe_key_panel, key_panel_press},
};

} // namespace

const std::vector<Model> &models() { return MODELS; }

const Model *find_model(const std::string &name) {
    for (const Model &m : MODELS) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

} // namespace sim
