#include "local/zone_control.h"

// No creation function makes a zone-control record, so the loader finds none to bind.
void KZR_Nor_Dev_ZoneControl_Device_Binding(uint32_t rec, const uint8_t *payload, uint16_t len) {
    (void)rec;
    (void)payload;
    (void)len;
}
