/*
 * Builds key and acknowledgement frames and checks indicator frames; the installed handler ties
 * the two directions together by recording a good indicator frame and answering it. In each frame
 * built here the sum goes on last, as it covers the bytes already present.
 */
#include "sim_panel.h"

namespace sim {

namespace {
uint8_t sum8(const std::vector<uint8_t> &f) {
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    return uint8_t(s);
}
} // namespace

std::vector<uint8_t> panel_key_frame(uint8_t addr, const std::vector<std::pair<uint8_t, uint8_t>> &events,
                                     uint8_t key_bytes) {
    std::vector<uint8_t> f = {addr, 3};
    f.resize(2 + key_bytes, 0);
    for (const auto &[key, ev] : events) {
        if (key / 4 >= key_bytes) continue;
        // Key 5 with event 2 falls in data byte 1 at shift 2, so f[3] gets 0x08. Events of a
        // repeated key are ORed: 1 and 2 together read as 3.
        f[2 + key / 4] = uint8_t(f[2 + key / 4] | ((ev & 3) << (2 * (key % 4))));
    }
    f.push_back(sum8(f));
    return f;
}

std::vector<uint8_t> panel_ack_frame(uint8_t addr, uint8_t data_bytes) {
    std::vector<uint8_t> f = {addr, 6};
    f.resize(2 + data_bytes, 0);
    f.push_back(sum8(f));
    return f;
}

bool panel_led_frame(const std::vector<uint8_t> &f, uint8_t addr, std::vector<bool> *on) {
    if (f.size() < 5 || f[0] != addr || f[1] != 6) return false;
    std::vector<uint8_t> head(f.begin(), f.end() - 1);
    if (sum8(head) != f.back()) return false;
    if (on != nullptr) {
        on->clear();
        for (size_t i = 2; i + 1 < f.size(); i++) {
            for (int b = 0; b < 8; b++) on->push_back(((f[i] >> b) & 1) != 0);
        }
    }
    return true;
}

// The handler keeps the pointer, so state must outlive it.
void install_key_panel(Device &dev, PanelState *state) {
    dev.on_frame = [state](Device &d, const Frame &f) {
        if (f.garbled || !panel_led_frame(f.bytes, d.addr, &state->leds)) return;
        state->led_frames.push_back(f.t_ns);
        if (state->ack) d.reply(state->ack_delay_ns, panel_ack_frame(d.addr));
    };
}

} // namespace sim
