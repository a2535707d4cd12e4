#include <cstring>

#include "board/snapshot.h"
#include "bus/port_manage.h"
#include "logic/dev_action.h"

void KZR_DevAction_AllData_Init(void) {
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    DevActionGlobal.DimGlobalValue = 100;
    DevActionGlobal.Last_DimGlobalValue = 100;
    SRAM_PowerOn_Restore_ParaInfo();
    // Until the logic-file loader builds the device lists, the lists stay empty and the
    // three bus ports are set up without devices.
    KZR_Bus_Ports_Start_Empty();
}
