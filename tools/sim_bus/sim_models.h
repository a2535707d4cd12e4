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
};

const std::vector<Model> &models();
const Model *find_model(const std::string &name);

} // namespace sim
