#include "logic/logic_file.h"

// No logic-file reader yet: every field reads as missing, so start-up keeps its defaults.
uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *dest) {
    (void)select;
    (void)dest;
    return 1;
}
