#include "sim_models.h"

#include <cstdlib>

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

// Hears and records, never answers.
void install_silent(Device &, const std::vector<std::string> &) {}

const std::vector<Model> MODELS = {
    {"bus-ack", "bus-ack:ADDR[:DELAY_MS]  answers bus frames to ADDR with an acknowledgement", install_bus_ack},
    {"silent", "silent:ADDR  hears every frame, answers none", install_silent},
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
