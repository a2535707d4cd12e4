/*
 * Registers a day/night device from a zeroed header and two default hours, then seeds the time
 * field that action conditions read.
 */
#include "local/virtual_time.h"

#include <cstring>

#include "board/packed.h"
#include "bus/dev_list.h"
#include "logic/dev_action.h"

uint8_t KZR_Nor_Dev_VirtualTime_Default_Init(void) {
    Device_Public_Information_G hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.type = DEV_Virtual_Time;
    hdr.addr = DEV_VIRTUAL_TIME_ADDR;
    hdr.port = Normal_Port;
    // The device's operations join with its behaviour; until then its slots hold none.
    VIRTUALTIME_STRUCT priv = {6, 18};
    uint8_t stored = Add_Nor_Device_To_List2(&hdr, reinterpret_cast<const uint8_t *>(&priv), sizeof priv);
    // Set even when the record was not stored: an action wanting 2 passes this field's test, one
    // wanting 3 fails.
    DevActionGlobal.DevActionU64Cond =
        U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_TimeState_POS, U64COND_TimeState_WIDTH, 2);
    return stored;
}
