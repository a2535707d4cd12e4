#include <cstring>

#include "board/snapshot.h"
#include "logic/dev_action.h"

void KZR_DevAction_AllData_Init(void) {
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    DevActionGlobal.DimGlobalValue = 100;
    DevActionGlobal.Last_DimGlobalValue = 100;
    SRAM_PowerOn_Restore_ParaInfo();
}
