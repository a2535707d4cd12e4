// The readable room description (TOML) that kzlogic turns into a logic file. The format
// is described in tools/README.md; tools/examples/demo_room.toml is an example room.
#pragma once

#include <string>

#include "logicfile/logic_writer.h"

namespace kzlogic {

// Reads a room description into a writer: the project frame first, then the devices, the
// actions and the raw frames, each in the order written. False with "file:line:col: what"
// in *err on the first mistake.
bool room_from_text(const std::string &text, const std::string &source_name, Writer *w, std::string *err);
bool room_from_file(const std::string &path, Writer *w, std::string *err);

} // namespace kzlogic
