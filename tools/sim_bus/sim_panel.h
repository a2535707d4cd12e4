// A simulated key panel: the panel side of the panel short frame ([address][command][data]
// [sum], sum = plain 8-bit sum of the bytes before it). Its encoder and decoder are written
// from the frame layout alone, apart from the firmware's, so that tests hold the two
// against each other.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim_bus.h"

namespace sim {

// A key frame (command 3) with key_bytes bytes of 2-bit key states (4 keys a byte, key k in
// byte k / 4 at bits 2 (k mod 4)); events are (key, event 1 press, 2 release, 3 hold).
std::vector<uint8_t> panel_key_frame(uint8_t addr, const std::vector<std::pair<uint8_t, uint8_t>> &events,
                                     uint8_t key_bytes = 3);
// An acknowledgement (command 6) with data_bytes bytes of data.
std::vector<uint8_t> panel_ack_frame(uint8_t addr, uint8_t data_bytes = 3);
// 1 when f is an indicator frame to addr with a right sum; *on gets one entry per bitmap bit.
bool panel_led_frame(const std::vector<uint8_t> &f, uint8_t addr, std::vector<bool> *on = nullptr);

// The panel's behaviour: answers each indicator frame to its address with an
// acknowledgement after ack_delay (or never), and keeps the indicator states it was sent.
struct PanelState {
    bool ack = true;
    uint64_t ack_delay_ns = 3 * MS;
    std::vector<bool> leds;            // the last indicator states received
    std::vector<uint64_t> led_frames;  // end times of the indicator frames heard
};
void install_key_panel(Device &dev, PanelState *state);

} // namespace sim
