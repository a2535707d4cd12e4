#include "devices/voice_map.h"

// The voice device's family builds the map; until then no entry is stored.
uint32_t Voice_Map_Dev_Add(const uint8_t *payload) {
    (void)payload;
    return 0;
}
