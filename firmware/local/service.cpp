/*
 * Keeps the room services as loops of one local record and turns their state changes into events,
 * room-state reports and condition fields. Most controls change only the current state; the
 * periodic pass finds loops that differ from their last state, records an event for each, queues
 * the report and refreshes the shared condition word. Actions then consume the events through the
 * input query. Routines that must not raise events write current and last state together, which
 * hides the change from the pass. All of them share one working copy, so each call reads the
 * record first and writes it back before the next call.
 */
#include "local/service.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/snapshot.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "bus/dev_fun.h"
#include "chip.h"
#include "logic/dev_action.h"
#include "net/room_state.h"
#include "startup.h"

namespace {

constexpr uint16_t PRIV_LEN = sizeof(NOR_SERVICE_INFO);

uint8_t *bytes_of(NOR_SERVICE_INFO *p) { return reinterpret_cast<uint8_t *>(p); }

// The working copy of the service record for one call at a time (creation, controls, the
// change detector, the access routines: none calls another), kept off the stack.
struct Service_Work {
    Device_Public_Information_G h;
    NOR_SERVICE_INFO p;
};
// Each call overwrites this, so nothing in it may be expected to last between calls. A function
// handed a pointer into it, as the condition update is, must not read another service record.
Service_Work work;

const char TEXT_NIGHT_RISE[] = "\xc9\xe8\xb1\xb8\xca\xe4\xb3\xf6\xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6"
                               "2\xa3\xac\xd3\xd0\xb3\xa1\xbe\xb0\xbf\xd8\xd6\xc6\xcb\xaf\xc3\xdf\xa3\xac\xbd\xf8\xc8\xeb\xc6\xf0\xd2\xb9"; // a scene drives sleep: night rise
const char TEXT_POWER_ONLY_FIRST[] = "\xbd\xf6\xc8\xa1\xb5\xe7 \xca\xd7\xb4\xce\xc8\xa1\xb5\xe7";          // power only, first power-on
const char TEXT_POWER_ONLY[] = "\xbd\xf6\xc8\xa1\xb5\xe7 \xb7\xc7\xca\xd7\xb4\xce\xc8\xa1\xb5\xe7";           // power only, not the first
const char TEXT_EVENT_CLEARED[] = "\xb7\xfe\xce\xf1\xd0\xc5\xcf\xa2\xb6\xaf\xd7\xf7 %d - %d \xc7\xe5\xc1\xe3"; // service event %d - %d cleared
const char TEXT_EVENTS_CLEARED[] = "\xb7\xfe\xce\xf1\xd0\xc5\xcf\xa2\xb6\xaf\xd7\xf7\xc7\xe5\xbf\xd5";       // service event cleared
// about to pass the service's state on, loop: state:
const char TEXT_SERVICE_SYNC[] = "\xd7\xbc\xb1\xb8\xcd\xac\xb2\xbd\xb7\xfe\xce\xf1\xd0\xc5\xcf\xa2\xb5\xc4\xd7\xb4\xcc\xac\xa3\xac"
                                 "\xbb\xd8\xc2\xb7:%d \xd7\xb4\xcc\xac:%d";

// The room-state word fields of loops 0..13, in loop order.
constexpr uint8_t LOOP_FIELD_POS[14] = {
    U64COND_EleState_POS,      U64COND_DndState_POS,      U64COND_CleanState_POS, U64COND_CallState_POS,
    U64COND_WashState_POS,     U64COND_CheckOutState_POS, U64COND_WaitState_POS,  U64COND_SosState_POS,
    U64COND_RentState_POS,     U64COND_LockState_POS,     U64COND_LuggageState_POS, U64COND_StrongState_POS,
    U64COND_DoorState_POS,     U64COND_WarningState_POS,
};

// Keeps a stored count from indexing past the Service_Num_MAX entries of the state arrays.
uint8_t loops_of(const NOR_SERVICE_INFO &p) {
    return p.ServiceLoopValidNum > Service_Num_MAX ? uint8_t(Service_Num_MAX) : p.ServiceLoopValidNum;
}

// The service record at rec, read when valid.
uint8_t service_read(uint32_t rec, Device_Public_Information_G *h, NOR_SERVICE_INFO *p) {
    // On a 0 result the caller must not use or write back h and p, which may hold nothing or
    // another type's data.
    if (rec == 0) return 0;
    if (!Dev_Record_Read_Valid(rec, h, bytes_of(p), PRIV_LEN) || h->type != Dev_Host_Service) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Service record %08X invalid, left alone", unsigned(rec));
        return 0;
    }
    return 1;
}

void service_write(uint32_t rec, Device_Public_Information_G *h, NOR_SERVICE_INFO *p) {
    Dev_Record_Write(rec, h, bytes_of(p), PRIV_LEN);
}

// The one service device of the access routines.
uint32_t service_find(Device_Public_Information_G *h, NOR_SERVICE_INFO *p) {
    uint32_t rec = Find_AllDevice_List_Information(Dev_Host_Service, 0);
    // The address is returned because the caller needs it for the write-back; 0 stands for both no
    // device and an invalid record.
    return service_read(rec, h, p) ? rec : 0;
}

// Changes the current state in the working copy only. The last state is left alone so that the
// next pass sees the difference, and the caller still has to write the record.
void set_loop(NOR_SERVICE_INFO *p, uint8_t loop, uint8_t state) {
    p->DevServiceState[loop] = state;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "SERVICE loop:%d,start:%d", loop, state);
}

} // namespace

void KZR_Nor_Dev_Service_For_Logic_Init(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    (void)payload;
    (void)len;
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    std::memset(&h, 0, sizeof h);
    h.type = Dev_Host_Service;
    h.addr = dev->addr;
    h.port = Normal_Port;
    h.DevFunInfo.Dev_Data_Process = DEV_FUN_ID_SERVICE_DATA_PROCESS;
    h.DevFunInfo.Dev_Input_Type_Get = DEV_FUN_ID_SERVICE_INPUT_TYPE_GET;
    h.DevFunInfo.Dev_Output_Ctrl = DEV_FUN_ID_SERVICE_CONTROL;
    h.DevFunInfo.Dev_Output_Loop_State_Get = DEV_FUN_ID_SERVICE_LOOP_STATE;
    if (h.addr != 0)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Service device at address %d: the room services are found at address 0 only",
                    h.addr);
    NOR_SERVICE_INFO &p = work.p;
    std::memset(&p, 0, sizeof p);
    p.ServiceLoopValidNum = Service_Num_MAX;
    // Loops that are not set here or below keep the 0 of the cleared record.
    for (uint8_t i = 1; i <= 12; i++) p.DevServiceState[i] = SERVICE_OFF;
    p.DevServiceState[Service_Warning] = SERVICE_ON;
    p.DevServiceState[Service_22] = SERVICE_OFF;
    // Room power survives only a software, manual or known watchdog reset with a valid
    // snapshot.
    const uint32_t reason = SRAM_Read_DW(SRAM_Reset_Reason_Addr);
    const bool keep = DevActionGlobal.sram_save_flag == SNAPSHOT_MAGIC &&
                      (reason == RESET_REASON_SOFTWARE || reason == RESET_REASON_MANUAL ||
                       reason == RESET_REASON_WATCHDOG_KNOWN);
    // Without a kept snapshot the room starts with power off, so Last_EleState is used only when
    // both the reset reason and the snapshot mark allow it.
    p.DevServiceState[Service_Ele] = keep ? DevActionGlobal.Last_EleState : uint8_t(SERVICE_OFF);
    // The start-up values count as already reported; otherwise the first pass would raise an event
    // for each loop that differs from 0.
    std::memcpy(p.DevServiceStateLast, p.DevServiceState, Service_Num_MAX);
    CPU_CHARGE(CPU_COST_COPY_BYTE * Service_Num_MAX);
    const uint8_t power = p.DevServiceState[Service_Ele];
    // Current and reported power start equal, so a restored power state does not show up as a
    // difference between the two.
    SRAM_Write_Byte(power, SRAM_PowerChange_Current_Addr(POWERCHANGE_CH_ELE));
    SRAM_Write_Byte(power, SRAM_PowerChange_Reported_Addr(POWERCHANGE_CH_ELE));
    SRAM_Write_DW(SysTick_1ms, SRAM_PowerChange_Stamp_Addr(POWERCHANGE_CH_ELE));
    Add_Nor_Device_To_List2(&h, bytes_of(&p), PRIV_LEN);
}

// Applies one control to the current states and leaves the event to the pass, except for a
// power-only control that is not the first. The power-on variants are handled first and return
// early; the others go through the rules that tie some loops to each other.
void TQM_Service_Control_State(uint32_t in_rec, uint16_t in_loop, uint32_t rec, uint16_t loop, uint16_t ctrl) {
    (void)in_rec;
    (void)in_loop;
    CPU_CHARGE(CPU_COST_TASK);
    // The whole word is the control: a non-zero value byte is none of 1..4.
    if (rec == 0 || ctrl < SERVICE_ON || ctrl > SERVICE_POWER_ONLY || loop >= Service_Num_MAX) return;
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    if (!service_read(rec, &h, &p) || loop >= loops_of(p)) return;
    const uint8_t c = uint8_t(ctrl);
    if (c == SERVICE_FIRST_POWER_ON || c == SERVICE_POWER_ONLY) {
        // The first-power-on and power-only codes have a meaning for the power loop alone.
        if (loop != Service_Ele) return;
        if (c == SERVICE_FIRST_POWER_ON) {
            // Already armed, so the record need not be written again. Arming does not switch
            // power; it only decides which event the next switch-on raises.
            if (p.is_first_power_on != 0) return;
            p.is_first_power_on = 1;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "Service_Ele Set first_power_on");
        } else {
            DevActionGlobal.CardInFlag = 1;
            p.DevServiceState[Service_Ele] = SERVICE_ON;
            // The last state is left as it was, so if power was off the pass sees the change,
            // raises SERVICE_FIRST_POWER_ON and clears the flag.
            if (p.is_first_power_on == 1) {
                // The change detector raises the first power-on.
                Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_POWER_ONLY_FIRST);
            } else {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_POWER_ONLY);
                // Setting the last state too stops the pass from replacing the power-only event
                // with an ordinary on event. Since the pass then skips this loop, the condition
                // field and the event have to be set here.
                p.DevServiceStateLast[Service_Ele] = SERVICE_ON;
                DevActionGlobal.DevActionU64Cond =
                    U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_EleState_POS, U64COND_EleState_WIDTH, EleState_On);
                p.DevChangeFlag[Service_Ele] = SERVICE_POWER_ONLY;
            }
        }
        service_write(rec, &h, &p);
        return;
    }
    // Repeating the present state ends here, so it raises no event and does not set CardInFlag
    // again.
    if (p.DevServiceState[loop] == c) return;
    switch (loop) {
    case Service_Ele:
        if (c == SERVICE_ON) DevActionGlobal.CardInFlag = 1;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "SERVICE loop:%d,start:%d\r\n", loop, c);
        LOG_LogicInfo_DebugRecord("DevService:loop:%d,start:%d", loop, c);
        break;
    case Service_Dnd:
        // Do-not-disturb and cleaning exclude each other: switching one on switches the other off,
        // while switching one off leaves the other as it is. The partner goes through the pass
        // like any change and raises its own event if it was not off already.
        if (c == SERVICE_ON) set_loop(&p, Service_Clean, SERVICE_OFF);
        break;
    case Service_Clean:
        if (c == SERVICE_ON) set_loop(&p, Service_Dnd, SERVICE_OFF);
        break;
    case Service_16: {
        if (c != SERVICE_ON) break;
        const Dev_Action_U64Cond w = DevActionGlobal.DevActionU64Cond;
        // The night state moves to NightModeStart only while the night flag is 1; the second test
        // avoids setting and logging it again.
        if (U64Cond_Get(w, U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH) == 1 &&
            U64Cond_Get(w, U64COND_NeightState_POS, U64COND_NeightState_WIDTH) != NightModeStart) {
            DevActionGlobal.DevActionU64Cond = U64Cond_Set(w, U64COND_NeightState_POS, U64COND_NeightState_WIDTH, NightModeStart);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NIGHT_RISE);
        }
        break;
    }
    case Service_24:
        // The warning loop is kept as the inverse of this one: on here makes warning off, and off
        // here makes it on.
        set_loop(&p, Service_Warning, c == SERVICE_ON ? SERVICE_OFF : SERVICE_ON);
        break;
    default: break;
    }
    // The requested loop and any loop tied to it are stored with the one write below, so the next
    // pass handles them together.
    set_loop(&p, uint8_t(loop), c);
    service_write(rec, &h, &p);
}

// Reading an event consumes it. Each loop has one slot, so a newer change replaces an event nobody
// has asked for yet.
uint8_t Dev_Service_InType_Get(uint32_t rec, uint16_t loop, uint16_t type) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    if (!service_read(rec, &h, &p) || loop >= loops_of(p)) return 0;
    // An event of another type stays pending: asking for on while off is pending returns 0 and
    // leaves the off event for a later query.
    if (p.DevChangeFlag[loop] != type) return 0;
    p.DevChangeFlag[loop] = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_EVENT_CLEARED, loop, type);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_EVENTS_CLEARED);
    service_write(rec, &h, &p);
    return 1;
}

uint16_t Service_Loop_State(uint32_t rec, uint16_t loop) {
    CPU_CHARGE(CPU_COST_TASK);
    if (rec == 0 || loop >= Service_Num_MAX) return 0;
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    if (loop >= loops_of(p)) return 0;
    return p.DevServiceState[loop];
}

// Compares current and last states and carries each difference out once: event, room-state report,
// then the condition word for all loops together. The record is written only if something changed.
void Dev_Service_Dis(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    // Most passes find nothing to do: the states and their last values tell first.
    {
        // One read takes the current states, the last states and the loop count, so these fields
        // must stay next to each other in this order in NOR_SERVICE_INFO; otherwise the test below
        // compares unrelated bytes.
        uint8_t st[2 * Service_Num_MAX + 1];
        Dev_Record_Peek(rec, offsetof(NOR_SERVICE_INFO, DevServiceState), st, sizeof st);
        const uint8_t n = st[2 * Service_Num_MAX] > Service_Num_MAX ? uint8_t(Service_Num_MAX) : st[2 * Service_Num_MAX];
        // Tested apart from the comparison, because the sleep loop can be other than off while its
        // two states agree, for example after a bulk set.
        const bool sleep_due = DevActionGlobal.SleepMode_State != 1 && st[Service_16] != SERVICE_OFF;
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * n);
        if (!sleep_due && std::memcmp(st, st + Service_Num_MAX, n) == 0) return;
    }
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    if (!Dev_Record_Read_Valid(rec, &h, bytes_of(&p), PRIV_LEN)) return;
    bool changed = false;
    // The sleep service stays off while the room is not in sleep mode.
    if (DevActionGlobal.SleepMode_State != 1 && p.DevServiceState[Service_16] != SERVICE_OFF) {
        // Done before the scan so that the forced off raises its event in this same pass. The flag
        // is set here as well, since the scan finds no difference when the last state was already
        // off.
        p.DevServiceState[Service_16] = SERVICE_OFF;
        changed = true;
    }
    const uint8_t n = loops_of(p);
    CPU_CHARGE(CPU_COST_COMPARE_BYTE * n);
    for (uint8_t i = 0; i < n; i++) {
        const uint8_t s = p.DevServiceState[i];
        if (s == p.DevServiceStateLast[i]) continue;
        p.DevServiceStateLast[i] = s;
        // Clearing the flag makes the first power-on event come once per arming; later switch-ons
        // raise plain SERVICE_ON. A switch-off leaves the flag armed.
        if (i == Service_Ele && s == SERVICE_ON && p.is_first_power_on == 1) {
            p.is_first_power_on = 0;
            p.DevChangeFlag[i] = SERVICE_FIRST_POWER_ON;
        } else {
            p.DevChangeFlag[i] = s;
        }
        // Reports number the loops from 1, so loop 0 goes out as 1. They carry the state itself,
        // even where the event is SERVICE_FIRST_POWER_ON.
        Udp_Addtion_Roomstate(h.type, h.addr, uint16_t(i + 1), s);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_SERVICE_SYNC, i, p.DevChangeFlag[i]);
        changed = true;
    }
    if (!changed) return;
    Dev_Action_CondService_Get(&p);
    service_write(rec, &h, &p);
}

// Copies the states of loops 0 to 13 into their 3-bit fields of the shared condition word, and the
// sleep loop into its own global. It works on the caller's copy, so it may run before the record
// is written.
void Dev_Action_CondService_Get(const NOR_SERVICE_INFO *info) {
    CPU_CHARGE(CPU_COST_SCAN_ITEM * 14);
    Dev_Action_U64Cond w = DevActionGlobal.DevActionU64Cond;
    // The old power field must be compared before the loop below overwrites it, or the change
    // would go unnoticed and the time stamp would stay old.
    const uint8_t power = info->DevServiceState[Service_Ele];
    if (U64Cond_Get(w, U64COND_EleState_POS, U64COND_EleState_WIDTH) != (power & 7u))
        SRAM_Write_DW(SysTick_1ms, SRAM_PowerChange_Stamp_Addr(POWERCHANGE_CH_ELE));
    for (uint8_t i = 0; i < 14; i++) w = U64Cond_Set(w, LOOP_FIELD_POS[i], 3, uint8_t(info->DevServiceState[i] & 7u));
    // Stored once after all fields are set in the local word; fields belonging to other conditions
    // keep their values.
    DevActionGlobal.DevActionU64Cond = w;
    DevActionGlobal.Service_16 = info->DevServiceState[Service_16];
    SRAM_Write_Byte(uint8_t(power & 7u), SRAM_PowerChange_Current_Addr(POWERCHANGE_CH_ELE));
}

// ---------------------------------------------------------------- access routines

uint8_t ServiceInfo_Get_ALL_Loop_State(uint8_t *bitmap8) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    if (bitmap8 == nullptr || service_find(&h, &p) == 0) return 1;
    const uint8_t n = loops_of(p);
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        // Bits are only ever set, so the caller has to clear the buffer first and size it for all
        // loops. Loop 10 is bit 2 of byte 1, which adds 0x04 there.
        if (p.DevServiceState[i] == SERVICE_ON) bitmap8[i / 8] = uint8_t(bitmap8[i / 8] | (1u << (i % 8)));
    }
    return 0;
}

// Replaces all loop states without raising events: a set bit means on and a clear bit off, current
// and last states are made equal, and events still pending are dropped.
uint8_t ServiceInfo_Set_ALL_Loop_State(const uint8_t *bitmap8) {
    CPU_CHARGE(CPU_COST_TASK);
    if (bitmap8 == nullptr) return 1;
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    const uint32_t rec = service_find(&h, &p);
    if (rec == 0) return 1;
    const uint8_t n = loops_of(p);
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        const uint8_t s = (bitmap8[i / 8] >> (i % 8)) & 1u ? SERVICE_ON : SERVICE_OFF;
        p.DevServiceState[i] = s;
        p.DevServiceStateLast[i] = s;
        p.DevChangeFlag[i] = 0;
    }
    // The pass will see no difference for these loops, so the condition word has to be refreshed
    // here.
    Dev_Action_CondService_Get(&p);
    service_write(rec, &h, &p);
    return 0;
}

uint8_t ServiceInfo_Set_RoomState(uint8_t state) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    const uint32_t rec = service_find(&h, &p);
    if (rec == 0) return 1;
    // A state outside 1 to 4 changes nothing and still returns 0; 1 is returned only when there is
    // no usable service record.
    if (state < 1 || state > 4) return 0;
    // Exactly one of the four neighbouring loops ends up on: state 3 switches on the loop at
    // Service_PMS_Rented + 2 and the other three off. The last states stay, so the pass raises the
    // events.
    for (uint8_t i = 0; i < 4; i++)
        p.DevServiceState[Service_PMS_Rented + i] = (i + 1 == state) ? SERVICE_ON : SERVICE_OFF;
    // These two states arm the first power-on, so the next change of the power loop to on is
    // raised as SERVICE_FIRST_POWER_ON.
    if (state == 1 || state == 2) p.is_first_power_on = 1;
    service_write(rec, &h, &p);
    return 0;
}

uint8_t ServiceInfo_Set_VirtualCard_LoopState(uint8_t port, uint8_t state) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    const uint32_t rec = service_find(&h, &p);
    if (rec == 0) return 1;
    // The checks answer in order: 1 for no service record, 2 for a port outside 1 to 10, 3 for a
    // state that is neither on nor off.
    if (port == 0 || port > 10) return 2;
    if (state != SERVICE_ON && state != SERVICE_OFF) return 3;
    uint8_t loop, s;
    if (port == 1) {
        loop = Service_Door;
        // Port 1 drives the door loop inverted: on at the port is stored as off.
        s = state == SERVICE_ON ? SERVICE_OFF : SERVICE_ON;
    } else {
        // Ports 2 to 10 map to loops 31 to 39 and keep the state as given.
        loop = uint8_t(port + 29);
        s = state;
    }
    p.DevServiceState[loop] = s;
    // With both states equal, the pass raises no event for this loop.
    p.DevServiceStateLast[loop] = s;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s Loop:%d - 0x%x", __func__, loop, s);
    service_write(rec, &h, &p);
    return 0;
}

uint8_t ServiceInfo_Set_first_power_on(uint8_t value) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G &h = work.h;
    NOR_SERVICE_INFO &p = work.p;
    const uint32_t rec = service_find(&h, &p);
    if (rec == 0) return 1;
    // The write is skipped when the value is already stored. Only 1 makes the next power-on the
    // first, while any non-zero value makes the first-power-on control return early.
    if (p.is_first_power_on != value) {
        p.is_first_power_on = value;
        service_write(rec, &h, &p);
    }
    return 0;
}
