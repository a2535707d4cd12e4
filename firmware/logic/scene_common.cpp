/*
 * Turns the packed bytes of an action record into plain values and finds a target's device
 * operations. Outputs are decoded one at a time into a Scene_Out copy, so callers loop up to
 * Scene_Out_Count without touching the packed layout. Scene_Drive joins a slot lookup to the call
 * itself.
 */
#include "logic/scene_common.h"

#include <cstddef>
#include <cstring>

#include "board/packed.h"
#include "board/spi_sram.h"
#include "bus/dev_fun.h"
#include "bus/dev_list.h"
#include "logic/action_table.h"

namespace {
// fun is a member's offset inside Struct_Dev_Fun_Info; added to the offset of DevFunInfo it
// locates the four bytes in the header. Record 0 yields 0 without a read.
uint32_t slot_of(uint32_t rec, size_t fun) {
    if (rec == 0) return 0;
    uint8_t b[4];
    SRAM_Read_Buff(b, 4, rec + uint32_t(offsetof(Device_Public_Information_G, DevFunInfo) + fun));
    return get_u32(b, 0);
}
} // namespace

uint8_t Scene_Out_Count(const DEV_ACTION_INFO *a) {
    return a->DevCtrlNum > DevCtrlNumMax ? uint8_t(DevCtrlNumMax) : a->DevCtrlNum;
}

Scene_Out Scene_Out_At(const DEV_ACTION_INFO *a, uint8_t k) {
    Scene_Out o{};
    // An index past the array gives an all-zero output, whose target 0 makes the scene routines
    // skip it.
    if (k >= DevCtrlNumMax) return o;
    const Dev_Action_Output &out = a->DevActionOutput[k];
    const Dev_Action_OutCfg &c = out.DevActionOutCfg;
    o.type = c.DevType;
    o.addr = c.DevAddr;
    o.loop = KZ_GET(c, DevOutputLoop);
    o.ctrl = KZ_GET(c, DevCtrlState);
    o.cont = c.DelayCont;
    o.weight = c.DelayWeight;
    o.target = KZ_GET(out, DevActionOutAddr);
    o.node = KZ_GET(out, DevDlyAddr);
    return o;
}

void Scene_Name(const DEV_ACTION_INFO *a, char name[33]) {
    std::memcpy(name, a->DevActionCore.DevActionName, 32);
    name[32] = '\0';
}

uint32_t Scene_Input_Rec(const DEV_ACTION_INFO *a) { return KZ_GET(a->DevActionState, DevAddrIn); }

uint32_t Scene_Output_Slot(uint32_t rec) { return slot_of(rec, offsetof(Struct_Dev_Fun_Info, Dev_Output_Ctrl)); }
uint32_t Scene_State_Slot(uint32_t rec) { return slot_of(rec, offsetof(Struct_Dev_Fun_Info, Dev_Output_Loop_State_Get)); }
uint32_t Scene_Group_Slot(uint32_t rec) { return slot_of(rec, offsetof(Struct_Dev_Fun_Info, Dev_Output_Group_Ctrl)); }
uint32_t Scene_Group_State_Slot(uint32_t rec) {
    return slot_of(rec, offsetof(Struct_Dev_Fun_Info, Dev_Output_Loop_Group_State_Get_ptr));
}

uint8_t Scene_Drive(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    return Dev_Fun_Call_Output_Ctrl(Scene_Output_Slot(rec), in_rec, in_loop, rec, loop, ctrl);
}
