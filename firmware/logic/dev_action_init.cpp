#include <cstring>

#include "board/snapshot.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "local/nor_dev.h"
#include "logic/action_table.h"
#include "logic/dev_action.h"
#include "logic/dev_registry.h"
#include "logic/logic_file.h"
#include "pctest/pc_test.h"

void KZR_DevAction_AllData_Init(void) {
    KZR_Bus_Ports_Clear();
    std::memset(&NorDevInfoGlobal, 0, sizeof NorDevInfoGlobal);
    std::memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    DevActionGlobal.DimGlobalValue = 100;
    DevActionGlobal.Last_DimGlobalValue = 100;
    SRAM_PowerOn_Restore_ParaInfo();
    // The steps after the loader run whatever it found: after a failure they find nothing.
    LOGIC_FILE_Check();
    DevAction_ReuseFlag_Get();
    Expand_DevDly_Get();
    Dev_Coord_Get(); // needs the input records the first pass found
    DevActionGlobal.DevLockAddr = Find_AllDevice_List_Information(DEV_RS485_WxLock, DevActionGlobal.Lock485Addr);
    DevActionGlobal.pc_addr = Find_Device_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
}
