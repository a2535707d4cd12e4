#include "bus/key_panel.h"

// The driver fills this in; until then the device-state list reports 0 for the type.
uint8_t Get_Switch_Online_Status(uint32_t rec) {
    (void)rec;
    return 0;
}
