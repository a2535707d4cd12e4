#include "local/color_temp.h"

// The colour-temperature family binds its map here; until it is built there is no record
// of the type, so nothing calls this.
void Dev_ColorTemp_LoopBound(uint32_t rec, const uint8_t *payload, uint16_t len) {
    (void)rec;
    (void)payload;
    (void)len;
}
