/*
 * Turns the build macros into constants that other units link against.
 */
#include "build_config.h"

const char APP_Version_Text[] = KZ_VERSION_TEXT;
const uint32_t Dbg_Switch_Run = KZ_DBG_SWITCH_RUN;
const uint8_t Build_Second_Line = KZ_SECOND_LINE;
const uint8_t Build_Kestrine_6 = KZ_KESTRINE_6;
