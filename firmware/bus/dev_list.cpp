#include "bus/dev_list.h"

#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "devices/bus_io.h"
#include "devices/bus_music.h"
#include "devices/card_state.h"
#include "devices/thermostat.h"
#include "bus/key_panel.h"
#include "bus/rotary_knob.h"

namespace {

constexpr uint32_t LIST_START = SRAM_Device_List_Start_Addr;
constexpr uint32_t SLOT = SRAM_Device_List_Size;
constexpr uint32_t AREA_END = SRAM_Device_Area_End;

// An end word is a usable bound when it lies in the device area.
bool end_word_valid(uint32_t e) { return e >= LIST_START && e <= SRAM_Device_List_End_Addr; }

// An end word read as a bound for the lookups: out of range means the whole area.
uint32_t lookup_bound(uint32_t end_word_addr) {
    uint32_t e = SRAM_Read_DW(end_word_addr);
    return end_word_valid(e) ? e : SRAM_Device_List_End_Addr;
}

// The floor of a list is the end of the list before it. An out-of-range floor is written
// back as an empty list at the area start, as the lists are built in order.
uint32_t list_floor(uint32_t prev_end_word_addr) {
    uint32_t e = SRAM_Read_DW(prev_end_word_addr);
    if (end_word_valid(e)) return e;
    SRAM_Write_DW(LIST_START, prev_end_word_addr);
    return LIST_START;
}

// The slot for a list's next record: its end word when that lies between its floor and the
// end of the area, else its floor.
uint32_t next_slot(uint32_t floor, uint32_t end_word_addr) {
    uint32_t e = SRAM_Read_DW(end_word_addr);
    return (e >= floor && e < AREA_END) ? e : floor;
}

// The zeros behind the shortest record (a constant: the CPU writes it, the DMA of SPI0
// reaches RAM only).
const uint8_t ZERO_TAIL[SLOT - DEV_HEADER_LEN] = {};

uint8_t append(const char *list, uint32_t slot, uint32_t end_word_addr, Device_Public_Information_G *hdr,
               const uint8_t *priv, uint16_t priv_len) {
    if (priv_len > DEV_PRIVATE_MAX || (priv_len != 0 && priv == nullptr)) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s device %u-%u: private data of %u bytes refused", list,
                    unsigned(hdr->type), unsigned(hdr->addr), unsigned(priv_len));
        return 0;
    }
    // A record must end inside the area: the 79 whole slots are all there is (the last one
    // at 0x009D00; an end word of 0x009F00 passes the range test but leaves no room).
    if (slot + SLOT > AREA_END) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s device %u-%u refused: device area full at %08X", list,
                    unsigned(hdr->type), unsigned(hdr->addr), unsigned(slot));
        return 0;
    }
    // The slot as it is to be, in three writes: the header with its check byte (the sum of
    // the bytes that go into the slot, taken from the copies), the private data, zeros to
    // the end of the slot.
    uint16_t data_len = uint16_t(DEV_HEADER_LEN + priv_len);
    hdr->data_len = data_len;
    hdr->check = 0;
    hdr->check = DoubleData_CheckSum(reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN, priv, priv_len);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN, slot);
    if (priv_len != 0) SRAM_Write_Buff(priv, priv_len, slot + DEV_HEADER_LEN);
    if (data_len < SLOT) SRAM_Write_Buff(ZERO_TAIL, uint16_t(SLOT - data_len), slot + data_len);
    SRAM_Write_DW(slot + SLOT, end_word_addr);
    return 1;
}

} // namespace

// ---------------------------------------------------------------- records

// Records are read into RAM copies by the DMA of SPI0: one transfer whose bytes the CPU does
// not move one by one (the engines read a header at every step that moves to a device).
void Dev_Header_Read(uint32_t rec, Device_Public_Information_G *hdr) {
    SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(hdr), DEV_HEADER_LEN, rec);
}

uint8_t Dev_Header_Check(uint32_t rec, const Device_Public_Information_G *hdr) {
    return Device_Data_Check_Head(rec, reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN);
}

void Dev_Record_Read(uint32_t rec, Device_Public_Information_G *hdr, uint8_t *priv, uint16_t priv_len) {
    Dev_Header_Read(rec, hdr);
    if (priv_len > DEV_PRIVATE_MAX) priv_len = DEV_PRIVATE_MAX;
    if (priv != nullptr && priv_len != 0) SRAM_DMA_Read_Buff(priv, priv_len, rec + DEV_HEADER_LEN);
}

void Dev_Record_Peek(uint32_t rec, uint16_t off, uint8_t *buf, uint16_t len) {
    if (uint32_t(off) + len > DEV_PRIVATE_MAX) {
        std::memset(buf, 0, len);
        return;
    }
    SRAM_DMA_Read_Buff(buf, len, rec + DEV_HEADER_LEN + off);
}

uint8_t Dev_Record_Read_Valid(uint32_t rec, Device_Public_Information_G *hdr, uint8_t *priv, uint16_t priv_len) {
    if (priv_len > DEV_PRIVATE_MAX || (priv == nullptr && priv_len != 0)) return 0;
    Dev_Record_Read(rec, hdr, priv, priv_len);
    if (hdr->data_len != DEV_HEADER_LEN + priv_len) return 0;
    return DoubleData_CheckSum(reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN, priv, priv_len) == 0 ? 1 : 0;
}

void Dev_Record_Write(uint32_t rec, Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    if (priv_len > DEV_PRIVATE_MAX) priv_len = DEV_PRIVATE_MAX;
    if (priv == nullptr) priv_len = 0;
    hdr->check = 0;
    hdr->check = DoubleData_CheckSum(reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN, priv, priv_len);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(hdr), DEV_HEADER_LEN, rec);
    if (priv_len != 0) SRAM_Write_Buff(priv, priv_len, rec + DEV_HEADER_LEN);
}

void Dev_Coords_Write(uint32_t rec, uint16_t dev_coord, uint16_t action_coord, uint8_t rest_sum) {
    uint8_t c[4];
    put_u16(c, 0, dev_coord);
    put_u16(c, 2, action_coord);
    uint8_t sum = uint8_t(rest_sum + c[0] + c[1] + c[2] + c[3]);
    SRAM_Write_Buff(c, sizeof c, rec + DEV_OFF_DEVCOORD);
    SRAM_Write_Byte(uint8_t(~sum), rec + DEV_OFF_CHECK);
}

// ---------------------------------------------------------------- lists

uint8_t Add_BUS_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    uint32_t slot = next_slot(LIST_START, SRAM_BUS_Device_List_Addr);
    return append("BUS", slot, SRAM_BUS_Device_List_Addr, hdr, priv, priv_len);
}

uint8_t Add_POLL_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    uint32_t floor = list_floor(SRAM_BUS_Device_List_Addr);
    return append("POLL", next_slot(floor, SRAM_POLL_Device_List_Addr), SRAM_POLL_Device_List_Addr, hdr, priv,
                  priv_len);
}

uint8_t Add_ACT_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    uint32_t floor = list_floor(SRAM_POLL_Device_List_Addr);
    return append("ACTIVE", next_slot(floor, SRAM_ACTIVE_Device_List_Addr), SRAM_ACTIVE_Device_List_Addr, hdr,
                  priv, priv_len);
}

uint8_t Add_Nor_Device_To_List2(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    uint32_t floor = list_floor(SRAM_ACTIVE_Device_List_Addr);
    return append("Local", next_slot(floor, SRAM_NORMAL_Device_List_Addr), SRAM_NORMAL_Device_List_Addr, hdr,
                  priv, priv_len);
}

uint32_t KZR_Bus_Device_Create(Device_Public_Information_G *hdr, const uint8_t *priv, uint16_t priv_len) {
    uint32_t end_word;
    uint8_t ok;
    switch (hdr->port) {
    case Polling_Port:
        end_word = SRAM_POLL_Device_List_Addr;
        ok = Add_POLL_Device_To_List2(hdr, priv, priv_len);
        if (ok) Poll485_Info.device_num++;
        break;
    case Active_Port:
        end_word = SRAM_ACTIVE_Device_List_Addr;
        ok = Add_ACT_Device_To_List2(hdr, priv, priv_len);
        if (ok) Act485_Info.device_num++;
        break;
    case Bus_port:
        end_word = SRAM_BUS_Device_List_Addr;
        ok = Add_BUS_Device_To_List2(hdr, priv, priv_len);
        if (ok) BUS485_Info.device_num++;
        break;
    default: return 0;
    }
    return ok ? SRAM_Read_DW(end_word) - SLOT : 0;
}

uint32_t Find_AllDevice_List_Information(uint8_t type, uint8_t addr) {
    uint32_t bound = lookup_bound(SRAM_NORMAL_Device_List_Addr);
    for (uint32_t slot = LIST_START; slot < bound; slot += SLOT) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint8_t id[2];
        SRAM_Read_Buff(id, 2, slot);
        if (id[0] == type && id[1] == addr && Device_Data_Check(slot) == 0) return slot;
    }
    return 0;
}

uint32_t Find_Device_List_Information(uint8_t type, uint8_t addr) { return Find_AllDevice_List_Information(type, addr); }

uint32_t Find_AllDevice_List_Information2(uint8_t port, uint8_t type, uint8_t addr) {
    uint32_t first = 0;
    if (port == Polling_Port) first = BUS485_Info.device_num;
    if (port == Active_Port) first = uint32_t(BUS485_Info.device_num) + Poll485_Info.device_num;
    uint32_t count = uint32_t(BUS485_Info.device_num) + Poll485_Info.device_num + Act485_Info.device_num;
    if (count > DEV_LIST_SLOTS) count = DEV_LIST_SLOTS;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Find device %u-%u: devices %u, start %u", unsigned(type), unsigned(addr),
                unsigned(count), unsigned(first));
    for (uint32_t i = first; i < count; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = LIST_START + SLOT * i;
        uint8_t id[2];
        SRAM_Read_Buff(id, 2, slot);
        if (id[0] == type && id[1] == addr) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Find device addr:%08X", unsigned(slot));
            return slot;
        }
    }
    return 0;
}

uint8_t Find_The_Number_Of_Device_In_The_List(void) {
    return uint8_t((lookup_bound(SRAM_ACTIVE_Device_List_Addr) - LIST_START) / SLOT);
}

uint8_t Gets_the_state_of_all_devices(uint8_t *items, uint8_t count) {
    if (items == nullptr) return 0;
    uint32_t bound = lookup_bound(SRAM_ACTIVE_Device_List_Addr);
    for (uint32_t i = 0; i < count; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = LIST_START + SLOT * i;
        if (slot >= bound) break;
        if (Device_Data_Check(slot) != 0) return 0xF0;
        uint8_t id[2];
        SRAM_Read_Buff(id, 2, slot);
        uint8_t state = 0;
        switch (id[0]) {
        case DEV_RS485_SWT: state = Get_Switch_Online_Status(slot); break;
        case DEV_RS485_TEMP: state = Get_KZR485_TEMP_Online_Status(slot); break;
        case DEV_RS485_MUSIC: state = Get_BUS_N7MUSIC_Online_Status(slot); break;
        case Dev_Rs458_RotaryCtrl: state = Get_Rotary_Switch_Online_Status(slot); break;
        case DEV_BUS_N7IO_TYPE: state = Get_BUS_N7IO_Online_Status(slot); break;
        case DEV_RS485_CARD:
            if (Build_Second_Line) state = Get_KZR485_CARD_Online_Status(slot);
            break;
        default: break;
        }
        items[3 * i] = id[0];
        items[3 * i + 1] = id[1];
        items[3 * i + 2] = state;
    }
    return 0;
}

// ---------------------------------------------------------------- communication history

void KZR_Communication_Record(KZR_COMM_RECORD_G *comm, uint8_t option, uint8_t result) {
    if (comm == nullptr) return;
    constexpr uint8_t WINDOW = KZR_COMM_RecordNum * 8; // 240 sends
    if (option == KZR_COMM_OPT_SEND) {
        if (comm->num > WINDOW - 1) {
            comm->full_flag = 1;
            comm->num = 0;
        }
        comm->num++;
        comm->continue_fail_num++;
        uint8_t bit = uint8_t(comm->num - 1);
        comm->record[bit / 8] = uint8_t(comm->record[bit / 8] & ~(1u << (bit % 8)));
    } else if (option == KZR_COMM_OPT_REPLY && result == 1) {
        comm->continue_fail_num = 0;
        // A reply before any counted send (panels speak unasked; private data starts
        // zeroed) has no send to mark.
        if (comm->num >= 1 && comm->num <= WINDOW) {
            uint8_t bit = uint8_t(comm->num - 1);
            comm->record[bit / 8] = uint8_t(comm->record[bit / 8] | (1u << (bit % 8)));
        }
    }
}

// ---------------------------------------------------------------- online / offline

void KZR_Dev_Offline_Note_Send(uint8_t type, uint8_t addr, uint8_t threshold, KZR_COMM_RECORD_G *comm,
                               Dev_Online_Track *t) {
    KZR_Communication_Record(comm, KZR_COMM_OPT_SEND, 0);
    if (t == nullptr) return;
    if (t->send_cnt < threshold) {
        t->send_cnt++;
        return;
    }
    if (t->offline != DEV_IS_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Device %u-%u Offline", unsigned(type), unsigned(addr));
        LOG_Device_Online_Record(type, addr, 2);
    }
    t->offline = DEV_IS_OFFLINE;
    if (t->offline_last != DEV_IS_OFFLINE) {
        t->offline_last = DEV_IS_OFFLINE;
        Write_Device_Fault_State(type, addr, In_ErrFun_LineState, 1);
    }
}

void KZR_Dev_Online_Note_Reply(uint8_t type, uint8_t addr, KZR_COMM_RECORD_G *comm, Dev_Online_Track *t) {
    if (t != nullptr) {
        if (t->offline == DEV_IS_OFFLINE) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "Device %u-%u Online", unsigned(type), unsigned(addr));
            LOG_Device_Online_Record(type, addr, 1);
        }
        t->send_cnt = 0;
        t->offline = DEV_IS_ONLINE;
        if (t->offline_last == DEV_IS_OFFLINE) {
            t->offline_last = DEV_IS_ONLINE;
            Write_Device_Fault_State(type, addr, In_ErrFun_LineState, 0);
        }
    }
    KZR_Communication_Record(comm, KZR_COMM_OPT_REPLY, 1);
}

// ---------------------------------------------------------------- device-fault ring

namespace {
constexpr uint32_t FAULT_START = SRAM_DevFault_Start_Addr;
constexpr uint32_t FAULT_WRAP = SRAM_DevFault_Wrap_Addr;

bool fault_pointer_valid(uint32_t p) { return p >= FAULT_START && p <= FAULT_WRAP; }
// Position in the ring; the wrap point is the same place as the start.
uint32_t fault_off(uint32_t p) { return p == FAULT_WRAP ? 0 : p - FAULT_START; }
uint32_t fault_dist(uint32_t from, uint32_t to) {
    return (fault_off(to) + DEVFAULT_RING_BYTES - fault_off(from)) % DEVFAULT_RING_BYTES;
}
uint32_t fault_advance(uint32_t p, uint32_t n) { return FAULT_START + (fault_off(p) + n) % DEVFAULT_RING_BYTES; }

// The ring is full: the write would land on the read pointer and make the full ring read
// as empty. The oldest unreported record gives way instead. The in-flight pointer goes with
// the read pointer when the read pointer passes it (no report in flight, or a stale value),
// so that an acknowledgement cannot move the read pointer back over the ring.
void fault_drop_oldest(uint32_t w, uint32_t r) {
    const uint32_t f = SRAM_Read_DW(SRAM_DevFault_Ackaddr);
    const uint32_t new_r = fault_advance(r, DEVFAULT_RECORD_LEN);
    const bool passed = !fault_pointer_valid(f) || fault_dist(r, f) < DEVFAULT_RECORD_LEN ||
                        fault_dist(r, f) > fault_dist(r, w);
    SRAM_Write_DW(new_r, SRAM_DevFault_Readaddr);
    if (passed) SRAM_Write_DW(new_r, SRAM_DevFault_Ackaddr);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s ring full, oldest record dropped, read %08X", "Write_Device_Fault_State",
                unsigned(new_r));
}
} // namespace

void Write_Device_Fault_State(uint8_t type, uint8_t addr, uint8_t fault_type, uint8_t fault_state) {
    static const char FN[] = "Write_Device_Fault_State";
    uint32_t w = SRAM_Read_DW(SRAM_DevFault_Writeaddr);
    uint32_t r = SRAM_Read_DW(SRAM_DevFault_Readaddr);
    if (!fault_pointer_valid(w) || !fault_pointer_valid(r)) {
        SRAM_Write_DW(FAULT_START, SRAM_DevFault_Writeaddr);
        SRAM_Write_DW(FAULT_START, SRAM_DevFault_Readaddr);
        SRAM_Write_DW(FAULT_START, SRAM_DevFault_Ackaddr);
        w = r = FAULT_START;
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s SRAM addr:%08X", FN, unsigned(w));

    const uint8_t rec[DEVFAULT_RECORD_LEN] = {type, addr, 0, 0, fault_type, fault_state};
    uint32_t fit = DEVFAULT_RECORD_LEN; // bytes before the wrap point
    uint32_t new_w;
    if (w + DEVFAULT_RECORD_LEN <= FAULT_WRAP) {
        new_w = w + DEVFAULT_RECORD_LEN;
    } else {
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep_1 %08X!!!", FN, unsigned(w));
        fit = FAULT_WRAP - w;
        new_w = FAULT_START + (DEVFAULT_RECORD_LEN - fit);
    }
    if (new_w > FAULT_WRAP) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s overstep:%08X", FN, unsigned(new_w));
        new_w = FAULT_START;
    }

    if (fault_off(new_w) == fault_off(r)) fault_drop_oldest(w, r);

    if (fit != 0) SRAM_Write_Buff(rec, uint16_t(fit), w);
    if (fit < DEVFAULT_RECORD_LEN) SRAM_Write_Buff(rec + fit, uint16_t(DEVFAULT_RECORD_LEN - fit), FAULT_START);
    SRAM_Write_DW(new_w, SRAM_DevFault_Writeaddr);
}

// ---------------------------------------------------------------- bus frames

void KZR_Bus_Frame_Seal(uint8_t *frame, uint16_t len, uint16_t chk_pos) {
    if (frame == nullptr || chk_pos >= len) return;
    frame[chk_pos] = CheckSum_Overlook_Check(frame, len, chk_pos);
}

uint8_t KZR_Bus_Frame_Check(const uint8_t *frame, uint16_t len, uint16_t chk_pos) {
    if (frame == nullptr || chk_pos >= len) return 0;
    return CheckSum_Overlook_Check(frame, len, chk_pos) == frame[chk_pos] ? 1 : 0;
}
