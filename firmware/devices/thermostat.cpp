#include "devices/thermostat.h"

uint16_t Dev_Temp_State_Data(const TemState_Struct *temp) {
    return uint16_t((temp->indoor_t & 0x1F) | ((temp->set_t & 0x1F) << 5) | ((temp->valve & 1) << 10) |
                    ((temp->fan & 3) << 11) | ((temp->mode & 3) << 13) | ((temp->on_off & 1) << 15));
}

// The driver fills this in; until then the device-state list reports 0 for the type.
uint8_t Get_KZR485_TEMP_Online_Status(uint32_t rec) {
    (void)rec;
    return 0;
}
