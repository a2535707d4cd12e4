// Compile-time settings that tell the deliverables apart (one object per program).
#pragma once

#include <cstdint>

extern const char APP_Version_Text[];      // the firmware's version text
extern const uint32_t Dbg_Switch_Run;      // debug switch once start-up has finished
extern const uint8_t Build_Second_Line;    // 1: the second build line (Kestrine-5, -6)
extern const uint8_t Build_Kestrine_6;     // 1: Kestrine-6's thermostat control
