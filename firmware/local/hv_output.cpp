/*
 * Creates the relay-output records and changes or reports the on/off state of their channels for
 * the room logic. The output operations read the stored record into one shared working copy, and a
 * change goes back through hv_write, which also brings a record on the ACTIVE port forward in its
 * list. The edits are made to the wanted states, which the relay drivers then carry to the module.
 * Because the working copy is shared, one operation must finish before the next one starts.
 */
#include "local/hv_output.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "bus/dev_fun.h"
#include "bus/port_manage.h"
#include "bus/port_tasks.h"
#include "bus/relay_module.h"
#include "chip.h"

namespace {

constexpr uint16_t PRIV_LEN = sizeof(NOR_HVOUT_INFO);

uint8_t *bytes_of(NOR_HVOUT_INFO *p) { return reinterpret_cast<uint8_t *>(p); }

// The working copy of a relay record for one call at a time (creation and the output
// operations: none calls another), kept off the stack of the start-up and action chains.
struct HV_Work {
    Device_Public_Information_G h;
    NOR_HVOUT_INFO p;
};
HV_Work work;

// A relay record reached through an action's output address: changed only when valid.
uint8_t hv_read(uint32_t rec, Device_Public_Information_G *h, NOR_HVOUT_INFO *p) {
    if (rec == 0) return 0;
    // The type is checked as well as the validity: another device type lays out its private data
    // differently, so editing it as NOR_HVOUT_INFO and writing it back would damage its fields.
    if (!Dev_Record_Read_Valid(rec, h, bytes_of(p), PRIV_LEN) || h->type != Dev_Host_HVout) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "HVout record %08X invalid, left alone", unsigned(rec));
        return 0;
    }
    return 1;
}

// A relay record on the ACTIVE port is served next, so that the change goes out at once.
void hv_write(uint32_t rec, Device_Public_Information_G *h, NOR_HVOUT_INFO *p) {
    if (h->port == Active_Port) KZR_Active_Set_List_Addr(rec);
    Dev_Record_Write(rec, h, bytes_of(p), PRIV_LEN);
}

} // namespace

void KZR_Nor_Dev_HVout_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    (void)payload;
    (void)len;
    CPU_CHARGE(CPU_COST_TASK);
    if (dev->port != Polling_Port && dev->port != Active_Port && dev->port != Bus_port) return;
    Device_Public_Information_G &h = work.h;
    std::memset(&h, 0, sizeof h);
    h.type = dev->type;
    h.addr = dev->addr;
    h.port = dev->port;
    h.baud = KZ_GET(*dev, baud);
    h.Protocol = dev->version;
    // Protocol 1 gets the retry count and wait time that the bus I/O module's own record uses (2
    // and 40 ms), since its relays belong to that module.
    if (h.Protocol == HVOUT_PROTOCOL_N7) {
        h.retry_num = 2;
        h.wait_time = 40;
    } else {
        h.retry_num = 3;
        h.wait_time = 100;
    }
    h.DevFunInfo.Dev_Output_Ctrl = DEV_FUN_ID_HVOUT_CONTROL;
    h.DevFunInfo.Dev_Output_Loop_State_Get = DEV_FUN_ID_HVOUT_LOOP_STATE;
    h.DevFunInfo.Dev_Output_Group_Ctrl = DEV_FUN_ID_HVOUT_GROUP_CTRL;
    h.DevFunInfo.Dev_Output_Loop_Group_State_Get_ptr = DEV_FUN_ID_HVOUT_GROUP_READ;
    NOR_HVOUT_INFO &p = work.p;
    std::memset(&p, 0, sizeof p);
    uint16_t outputs = KZ_GET(*dev, output_num);
    // The limit is tested on the 16-bit count before it is narrowed, so 256 becomes 24 and not 0.
    // A declared count of 0 becomes 1, and 8 stays 8.
    p.HVoutLoopValidNum = outputs > HVOUT_LOOP_MAX ? uint8_t(HVOUT_LOOP_MAX) : outputs == 0 ? 1 : uint8_t(outputs);
    // The protocol's own set-up runs last, on a record whose common fields and channel count are
    // already filled in. A protocol other than 1 or 2 gets no set-up but is still stored.
    if (h.Protocol == HVOUT_PROTOCOL_N7) TQM_RS485_N7RELAY_Data_Init(&h, &p);
    else if (h.Protocol == HVOUT_PROTOCOL_H3) TQM_RS485_H3RELAY_Data_Init(&h, &p);
    KZR_Bus_Device_Create(&h, bytes_of(&p), PRIV_LEN);
}

void TQM_HVout_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    (void)in_rec;
    (void)in_loop;
    CPU_CHARGE(CPU_COST_TASK);
    if (ctrl != 1 && ctrl != 2) return;
    Device_Public_Information_G &h = work.h;
    NOR_HVOUT_INFO &p = work.p;
    // The channel count is at most 24 after HVout_Loops, so this test also keeps the index inside
    // the 32-slot state arrays.
    if (!hv_read(rec, &h, &p) || loop >= HVout_Loops(p)) return;
    const uint8_t wanted = ctrl == 1 ? 1 : 0;
    // Repeating the state already wanted ends without a write unless HVSwitchFlag is 1, so it
    // neither rewrites the record nor moves it forward in the ACTIVE list.
    if (p.DevHVoutState[loop] == wanted) {
        if (p.HVSwitchFlag != 1) return;
        p.HVSwitchCtrlFlag = 1;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "HVDevSendBuf loop:%d,start:%d", loop, wanted);
    } else {
        // DevHVoutStateLast is left alone on purpose: it holds what the driver last handled, and
        // overwriting it here would hide the change.
        p.DevHVoutState[loop] = wanted;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "HVOUT loop:%d,start:%d", loop, wanted);
    }
    hv_write(rec, &h, &p);
}

uint16_t HVout_Loop_State(uint32_t rec, uint16_t loop) {
    CPU_CHARGE(CPU_COST_TASK);
    if (rec == 0 || loop >= HVOUT_LOOP_MAX) return 0;
    Device_Public_Information_G &h = work.h;
    NOR_HVOUT_INFO &p = work.p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    // The first test only knows the general limit of 24; this one applies the record's own count.
    // With 8 channels, loop 10 passes the first and returns 0 here.
    if (loop >= HVout_Loops(p)) return 0;
    return p.DevHVoutState[loop] == 1 ? 1 : 2;
}

void TQM_HVout_Group_Ctrl(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint32_t mask, uint8_t num,
                          const uint16_t *states) {
    (void)in_rec;
    (void)in_loop;
    CPU_CHARGE(CPU_COST_TASK);
    if (states == nullptr) return;
    Device_Public_Information_G &h = work.h;
    NOR_HVOUT_INFO &p = work.p;
    if (!hv_read(rec, &h, &p)) return;
    // With n at most 24, the shift in 1u << j stays within the 32-bit mask and the index within
    // the state arrays. The caller's states array must hold at least n entries.
    const uint8_t n = num < HVout_Loops(p) ? num : HVout_Loops(p);
    uint8_t changed = 0;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t j = 0; j < n; j++) {
        if (!(mask & (1u << j))) continue;
        uint8_t wanted;
        // A target other than 1 or 2 leaves its channel as it is, even when the mask selects it.
        if (states[j] == 1) wanted = 1;
        else if (states[j] == 2) wanted = 0;
        else continue;
        // Only real differences count. With mask 0x5, targets on for channel 0 and off for channel
        // 2, and all channels off, changed ends at 1.
        if (p.DevHVoutState[j] != wanted) {
            p.DevHVoutState[j] = wanted;
            changed++;
        }
    }
    bool flag_set = false;
    if (changed == 0 && p.HVSwitchFlag == 1) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "HVDevSendBuf loopCtrl");
        if (p.HVSwitchCtrlFlag != 1) {
            p.HVSwitchCtrlFlag = 1;
            flag_set = true;
        }
    }
    // The whole group costs at most one record write, and a group that alters nothing causes none.
    if (changed != 0 || flag_set) hv_write(rec, &h, &p);
}

uint16_t TQM_HVout_Group_Read(uint32_t rec, uint8_t type, uint32_t mask, uint8_t num, uint16_t *states) {
    CPU_CHARGE(CPU_COST_TASK);
    if (rec == 0 || states == nullptr || (type != 1 && type != 2)) return 0;
    Device_Public_Information_G &h = work.h;
    NOR_HVOUT_INFO &p = work.p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    const uint8_t n = num < HVout_Loops(p) ? num : HVout_Loops(p);
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t j = 0; j < n; j++) {
        if (!(mask & (1u << j))) continue;
        // The comparison uses DevHVoutState, so a change just requested already counts here,
        // before the module has confirmed it.
        const bool on = p.DevHVoutState[j] == 1;
        // Say channels 0 and 1 are masked with targets on and off, and both are on. Type 1 returns
        // 2 at channel 1, while type 2 ignores the off target and ends with 2 because channel 0 is
        // on.
        if (type == 1 && ((states[j] == 1 && !on) || (states[j] == 2 && on))) return 2;
        if (type == 2 && states[j] == 1 && !on) return 1;
    }
    // Reached when no channel decided the result. An empty mask therefore gives 1 for type 1 and 2
    // for type 2.
    return type == 1 ? 1 : 2;
}
