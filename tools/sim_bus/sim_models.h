// Device models for the socket runner (kestrine-sim-bus): each installs the behaviour of one
// kind of device on a simulated device. A device family adds its model to the table in
// sim_models.cpp, so that a room can be tried by hand with its devices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_bus.h"

namespace sim {

struct Model {
    const char *name;
    const char *help;
    // args: what followed MODEL:ADDR on the command line, split at ':'.
    void (*install)(Device &dev, const std::vector<std::string> &args);
    // A one-line reading of a frame on the device's line (from_unit: the unit sent it), or
    // nullptr: the runner prints the bytes only.
    std::string (*describe)(const Device &dev, const std::vector<uint8_t> &frame, bool from_unit) = nullptr;
    // A key typed on the runner's terminal ('1'..'9'), or nullptr: the model takes no keys.
    void (*key)(Device &dev, char c) = nullptr;
};

const std::vector<Model> &models();
const Model *find_model(const std::string &name);

} // namespace sim
