#include "logic/action_engine.h"

#include <cstddef>

#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "logic/dev_action.h"

namespace {

constexpr uint8_t INPUT_TYPES[] = {2, 4, 5, 6, 7, 10, 11, 20, 24, 37, 40, 45, 46, 54, 55};
constexpr uint8_t DRIVEN_TYPES[] = {1, 3, 4, 5, 6, 7, 11, 13, 15, 18, 20, 24, 40, 48, 49, 50, 51, 52, 56, 57, 59};

template <size_t N> bool in_list(uint8_t t, const uint8_t (&list)[N]) {
    for (uint8_t v : list)
        if (v == t) return true;
    return false;
}

// GBK: "准备控制场景 场景号:%d" (a scene request)
const char TEXT_SCENE_REQUEST[] = "\xd7\xbc\xb1\xb8\xbf\xd8\xd6\xc6\xb3\xa1\xbe\xb0 \xb3\xa1\xbe\xb0\xba\xc5:%d";

uint32_t output_slot(uint32_t rec) {
    uint8_t b[4];
    SRAM_Read_Buff(b, 4, rec + uint32_t(offsetof(Device_Public_Information_G, DevFunInfo) +
                                        offsetof(Struct_Dev_Fun_Info, Dev_Output_Ctrl)));
    return get_u32(b, 0);
}

} // namespace

uint8_t DevAction_Is_Input_Type(uint8_t type) { return in_list(type, INPUT_TYPES) ? 1 : 0; }

uint8_t DevActionCtrl(uint8_t *p, uint8_t DataLen) {
    if (p == nullptr || DataLen != DevCtrlLen) return 2;
    if (p[DEVCTRL_TYPE_OFFSET] != 0) return DevAddrCtr(nullptr, p, DataLen);
    DevActionGlobal.ServerCtrl = 1;
    const uint16_t n = get_u16(p, DEVCTRL_LOOP_OFFSET);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SCENE_REQUEST, n);
    // A scene request for the sleep scene always closes it.
    if (n == DevActionGlobal.SleepActionNo) p[DEVCTRL_STATE_OFFSET] = SCENE_CMD_CLOSE;
    DevAction_No_Ctrl(n, SCENE_MODE_CTRL, get_u16(p, DEVCTRL_STATE_OFFSET));
    // A number that no action has leaves the request open; it must not carry over to the
    // next scene run, which would then do the server's sleep bookkeeping.
    DevActionGlobal.ServerCtrl = 0;
    return 2;
}

uint8_t DevAddrCtr(const DEV_ACTION_INFO *info, const uint8_t *p, uint8_t DataLen) {
    (void)DataLen;
    (void)info; // music is driven only for an action record, and every caller gives none
    const uint32_t rec = Find_AllDevice_List_Information(p[DEVCTRL_TYPE_OFFSET], p[DEVCTRL_ADDR_OFFSET]);
    if (rec == 0) return 2;
    const uint8_t type = SRAM_Read_Byte(rec + DEV_OFF_TYPE);
    if (in_list(type, DRIVEN_TYPES)) {
        (void)Dev_Fun_Call_Output_Ctrl(output_slot(rec), 0, 0, rec, get_u16(p, DEVCTRL_LOOP_OFFSET),
                                       get_u16(p, DEVCTRL_STATE_OFFSET));
    }
    return 1;
}

// Scenes by number run once the action table is built; until then no scene exists.
void DevAction_No_Ctrl(uint16_t DevActionNo, uint8_t Mode, uint16_t CtrlState) {
    (void)DevActionNo;
    (void)Mode;
    (void)CtrlState;
}
