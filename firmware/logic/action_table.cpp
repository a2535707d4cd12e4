// The action table: the build of each record during the scan, the two passes once the device
// lists exist, and the record reads and writes the action engine shares.
#include "logic/action_table.h"

#include <cstddef>
#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/shared_buffers.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "bus/dev_list.h"
#include "bus/key_panel.h"
#include "chip.h"
#include "logic/dev_dly.h"
#include "logic/logic_index.h"

namespace {

// GBK texts of the log.
const char TEXT_CHECKSUM_LEN[] = "\xb5\xb1\xc7\xb0\xb6\xaf\xd7\xf7\xca\xfd\xbe\xdd\xd0\xa3\xd1\xe9\xb4\xed\xce\xf3" "2\xa3\xac\xb5\xb1\xc7\xb0\xb5\xd8\xd6\xb7:%08X \xb4\xe6\xb4\xa2\xb5\xc4\xb3\xa4\xb6\xc8\xa3\xac%04X"; // action check: length too long
const char TEXT_NO_FOUND[] = "\xb1\xe9\xc0\xfa\xcb\xf9\xd3\xd0\xb6\xaf\xd7\xf7\xa3\xac\xd5\xd2\xb5\xbd\xcf\xe0\xd3\xa6\xb5\xc4\xb3\xa1\xbe\xb0\xb1\xe0\xba\xc5:%d \xb3\xa1\xbe\xb0\xc3\xfb%s"; // scene number found, its name
const char TEXT_TABLE_FULL[] = "\xb6\xaf\xd7\xf7\xcc\xed\xbc\xd3\xb3\xac\xb9\xfd\xb7\xb6\xce\xa7 \xb6\xaf\xd7\xf7\xc9\xcf\xcf\xde: %d"; // more actions than the limit
const char TEXT_ADDED[] = "\xb6\xaf\xd7\xf7\xcc\xed\xbc\xd3\xb3\xc9\xb9\xa6\xa3\xac\xb5\xb1\xc7\xb0\xb6\xaf\xd7\xf7\xb8\xf6\xca\xfd\xa3\xba%d \xb5\xb1\xc7\xb0\xb6\xaf\xd7\xf7\xb5\xd8\xd6\xb7: %08X"; // action added: count, slot
const char TEXT_RESAVE[] = "\xb5\xb1\xc7\xb0\xb6\xaf\xd7\xf7\xd2\xf2\xce\xaa\xb8\xb4\xd3\xc3\xb1\xea\xd6\xbe\xd6\xc3\xce\xbb\xd7\xbc\xb1\xb8\xd6\xd8\xd0\xc2\xb1\xa3\xb4\xe6,\xb5\xd8\xd6\xb7:%08X"; // rewritten after the pass

// Device types whose "open" or "only brightness" outputs make a sleep action drive lights.
bool night_light_open_type(uint8_t t) {
    return t == 1 || t == 18 || t == 24 || t == 48 || t == 49 || t == 50 || t == 51 || t == 52;
}
bool night_light_bright_type(uint8_t t) { return t == 48 || t == 49 || t == 50; }
// Targets that keep the value of a scene-following way as the file gives it.
bool keeps_relate_value(uint8_t t) {
    return t == 4 || t == 11 || t == 52 || t == 53 || t == 54 || t == 55 || t == 57;
}

// The scan's slot image (DevAction_Build_Begin): active while the scan holds
// Global_Large_Buff for it; dirty = the bytes of the image the last record left, beyond which
// the image is zero.
struct Build_Image {
    uint8_t active;
    uint16_t dirty;
};
Build_Image image_state;

uint8_t record_check(const DEV_ACTION_INFO *rec) {
    uint16_t len = KZ_GET(*rec, data_len);
    if (len > DEV_ACTION_INFO_LEN) len = DEV_ACTION_INFO_LEN;
    return CheckSum_Overlook_Check(reinterpret_cast<const uint8_t *>(rec), len, DEV_ACTION_CheckVal_OFFSET);
}

void print_conditions(Dev_Action_U64Cond c) {
    auto f = [c](unsigned pos, unsigned width) { return int(U64Cond_Get(c, pos, width)); };
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "Cond Out:%d Room:%d EleCtrl:%d Ele:%d Dnd:%d Clean:%d Call:%d Wash:%d CheckOut:%d Wait:%d Sos:%d",
                f(0, 1), f(1, 3), f(4, 1), f(5, 3), f(8, 3), f(11, 3), f(14, 3), f(17, 3), f(20, 3), f(23, 3),
                f(26, 3));
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "Cond Rent:%d Lock:%d Luggage:%d Strong:%d Door:%d Warning:%d Backlight:%d Season:%d Time:%d "
                "NeightFlag:%d Neight:%d",
                f(29, 3), f(32, 3), f(35, 3), f(38, 3), f(41, 3), f(44, 3), f(47, 3), f(50, 3), f(53, 3), f(56, 1),
                f(57, 2));
}

// The first pass reads the index in windows: the actions that open a multi-press group and
// the delayed outputs while it makes the panel counts and the nodes; then the entries of
// consecutive actions and their outputs (consecutive in the output table); and the nodes
// the delayed outputs got, once they are kept (the picks).
constexpr uint16_t HEAD_WINDOW = 32;
constexpr uint16_t DELAYED_WINDOW = 32;
constexpr uint16_t ENTRY_WINDOW = 24;
constexpr uint16_t OUTPUT_WINDOW = DevCtrlNumMax;
constexpr uint16_t PICK_WINDOW = 64;

// The windows and the first action of each device (Global_Large_Buff, taken for the pass).
struct Pass_Windows {
    uint16_t first_action[LOGIC_DEV_ENTRIES_MAX];
    uint16_t picks[PICK_WINDOW];
    uint32_t picks_first;
    uint16_t picks_count;
    struct Node_Part {
        uint16_t heads[HEAD_WINDOW];
        Logic_Delayed_Output delayed[DELAYED_WINDOW];
        uint8_t dly_map[LOGIC_DLY_MAP_LEN]; // lent to the index while the nodes are made
    };
    struct Record_Part {
        Logic_Action_Entry entries[ENTRY_WINDOW];
        uint16_t entries_first, entries_count;
        Dev_Action_OutCfg outputs[OUTPUT_WINDOW];
        uint16_t outputs_first, outputs_count;
    };
    union {
        Node_Part node; // the panel counts and the nodes
        Record_Part rec; // the records
    };
};
static_assert(sizeof(Pass_Windows) <= GLOBAL_LARGE_BUFF_SIZE, "the pass windows fit Global_Large_Buff");

// The delay nodes the pass makes, by key, so that a delayed output whose node exists already
// and the links of immediate outputs come from RAM: node_keys is an open-addressed table
// (0 empty) whose entries are a node's key in the form node_key gives, or'd with its index,
// filled to at most three quarters. A node whose key has no such form is looked up in the
// SRAM, as every node is when they do not all fit.
constexpr uint32_t NODE_INDEX_MASK = 0x7FFu;
static_assert(DevDlyNumMax <= NODE_INDEX_MASK, "a node index fits the key's low bits");

// The rest of the pass's scratch (Temp_Flash_Buff, taken for the pass): the device table, one
// record buffer (a key panel's record, or an action slot from SceneReuseFlag to its end, as
// the pass writes it), the node keys.
constexpr uint16_t PASS_RECORD_LEN = SRAM_DevAction_List_Size - DEV_ACTION_PASS_FIRST;
static_assert(PASS_RECORD_LEN >= SRAM_Device_List_Size, "a device record fits the pass's record buffer");
struct Pass_Scratch {
    Logic_Dev_Table devices;
    uint8_t record[PASS_RECORD_LEN];
    uint16_t node_keys_count;
    uint8_t node_keys_partial; // a node of this pass is not among node_keys
    uint32_t node_keys[(TEMP_FLASH_BUFF_SIZE - sizeof(Logic_Dev_Table) - PASS_RECORD_LEN - 8) / 4];
};
static_assert(sizeof(Pass_Scratch) <= TEMP_FLASH_BUFF_SIZE, "the pass scratch fits Temp_Flash_Buff");
constexpr uint16_t NODE_KEYS_MAX = sizeof(Pass_Scratch::node_keys) / sizeof(uint32_t);

// A delay node's key (target, loop) as a node_keys entry without the index, or 0 when it has
// no such form: the target is no record (loop of 16 bits), a device record (loop below 256)
// or an action slot. An action slot as target is always the first slot of the number in
// loop (output_target), so the slot alone stands for the key.
uint32_t node_key(uint32_t target, uint16_t loop) {
    if (target == 0) return 1u << 30 | uint32_t(loop) << 11;
    if (target >= SRAM_Device_List_Start_Addr && target < SRAM_Device_Area_End &&
        (target - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0)
        return loop < 256 ? 2u << 30 | Dev_Coord_Of(target) << 19 | uint32_t(loop) << 11 : 0;
    if (target >= SRAM_DevAction_List_Start_Addr && target < SRAM_DevAction_List_End_Addr &&
        (target - SRAM_DevAction_List_Start_Addr) % SRAM_DevAction_List_Size == 0)
        return 3u << 30 | ((target - SRAM_DevAction_List_Start_Addr) / SRAM_DevAction_List_Size) << 11;
    return 0;
}

constexpr uint16_t NODE_KEYS_FILL_MAX = NODE_KEYS_MAX / 4 * 3;

// The first entry of key's probe in node_keys.
uint16_t node_keys_home(uint32_t key) {
    CPU_CHARGE(CPU_COST_SCAN_ITEM);
    return uint16_t((uint64_t(key * 0x9E3779B1u) * NODE_KEYS_MAX) >> 32);
}

// The entry that holds key, or the empty one where it would go.
uint16_t node_keys_probe(const Pass_Scratch *s, uint32_t key) {
    uint16_t i = node_keys_home(key);
    for (;;) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t v = s->node_keys[i];
        if (v == 0 || (v & ~NODE_INDEX_MASK) == key) return i;
        i = uint16_t(i + 1 == NODE_KEYS_MAX ? 0 : i + 1);
    }
}

void node_keys_clear(Pass_Scratch *s) {
    std::memset(s->node_keys, 0, sizeof s->node_keys);
    CPU_CHARGE(CPU_COST_FILL_BYTE * sizeof s->node_keys);
    s->node_keys_count = 0;
}

void node_keys_note(Pass_Scratch *s, uint32_t target, uint16_t loop, uint16_t node) {
    uint32_t key = node_key(target, loop);
    if (key == 0) return; // looked up in the SRAM
    if (s->node_keys_count == NODE_KEYS_FILL_MAX) {
        s->node_keys_partial = 1;
        return;
    }
    s->node_keys[node_keys_probe(s, key)] = key | node;
    s->node_keys_count++;
}

// The node of (target, loop) among the nodes of this pass, when node_keys holds all of them
// and the key has its form: 1 with *node (0: none), else 0 (the SRAM must tell).
bool node_keys_find(const Pass_Scratch *s, uint32_t target, uint16_t loop, uint32_t *node) {
    uint32_t key = node_key(target, loop);
    if (key == 0 || s->node_keys_partial) return false;
    uint32_t v = s->node_keys[node_keys_probe(s, key)];
    *node = v == 0 ? 0 : DevDly_Node_Addr(uint16_t(v & NODE_INDEX_MASK));
    return true;
}

// The node with the key (target, loop), which exists: from node_keys when it holds the key,
// else from the SRAM.
uint32_t node_held(const Pass_Scratch *s, uint32_t target, uint16_t loop) {
    uint32_t key = node_key(target, loop);
    if (key != 0) {
        uint32_t v = s->node_keys[node_keys_probe(s, key)];
        if (v != 0) return DevDly_Node_Addr(uint16_t(v & NODE_INDEX_MASK));
    }
    return DevDlyAddr_Get(target, loop);
}

// The node of (target, loop) once every node exists: from node_keys when its key has the
// form and the table is whole, else from the SRAM.
uint32_t node_of(const Pass_Scratch *s, uint32_t target, uint16_t loop) {
    uint32_t node;
    if (node_keys_find(s, target, loop, &node)) return node;
    return DevDlyAddr_Get(target, loop);
}

const Logic_Action_Entry &entry_of(Pass_Windows *w, uint16_t i) {
    Pass_Windows::Record_Part &r = w->rec;
    if (i < r.entries_first || i >= r.entries_first + r.entries_count) {
        uint16_t left = uint16_t(DevActionGlobal.DevActionNum - i);
        r.entries_first = i;
        r.entries_count = left < ENTRY_WINDOW ? left : ENTRY_WINDOW;
        Logic_Index_Actions_Read(i, r.entries_count, r.entries);
    }
    return r.entries[i - r.entries_first];
}

// The outputs of an entry whose first one is output `first` of the output table.
const Dev_Action_OutCfg *outputs_of(Pass_Windows *w, const Logic_Action_Entry &e, uint16_t first) {
    Pass_Windows::Record_Part &r = w->rec;
    if (first < r.outputs_first || first + e.outputs > r.outputs_first + r.outputs_count) {
        r.outputs_first = first;
        r.outputs_count = OUTPUT_WINDOW;
        Logic_Index_Outputs_Read(first, OUTPUT_WINDOW, r.outputs);
    }
    return &r.outputs[first - r.outputs_first];
}

// The first pass has linked the immediate outputs as well: the second finds nothing to do.
uint8_t links_done;

// The key panel's count of multi-press actions for one key: the last count the numbering
// walk of the group's first action writes, which keeps only counts of at most 127.
uint8_t panel_multi_count(uint16_t members) {
    uint8_t v = uint8_t(members);
    return v <= 127 ? v : 127;
}

// Writes the count into the key panel's record (found on the ACTIVE list whatever its check
// byte, and written back with a fresh one: from action `at` on it counts as valid).
void panel_multi_set(Pass_Scratch *s, const Logic_Action_Entry &e, uint16_t at) {
    uint32_t rec = Logic_Index_Find_Active(&s->devices, e.in_type, e.in_addr);
    if (rec == 0) return;
    uint16_t key = KZ_GET(e, in_loop);
    if (key >= RS485_SWI_MultiValidNo_LEN) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Multi-press key %u of panel %d beyond its %u keys: no count kept", key,
                    e.in_addr, RS485_SWI_MultiValidNo_LEN);
        return;
    }
    Device_Public_Information_G *hdr = reinterpret_cast<Device_Public_Information_G *>(s->record);
    uint8_t *priv = s->record + DEV_HEADER_LEN;
    Dev_Header_Read(rec, hdr);
    uint16_t data_len = KZ_GET(*hdr, data_len);
    if (data_len < DEV_HEADER_LEN + RS485_SWI_MultiValidNo_OFFSET + RS485_SWI_MultiValidNo_LEN ||
        data_len > SRAM_Device_List_Size)
        return;
    uint16_t priv_len = uint16_t(data_len - DEV_HEADER_LEN);
    Dev_Record_Read(rec, hdr, priv, priv_len);
    uint8_t count = panel_multi_count(KZ_GET(e, prefix));
    priv[RS485_SWI_MultiValidNo_OFFSET + key] = count;
    Dev_Record_Write(rec, hdr, priv, priv_len);
    Logic_Dev_Entry &d = s->devices.e[Dev_Coord_Of(rec)];
    Logic_Index_Device_Rewritten(&d, s->record);
    if (KZ_GET(d, valid_at) == LOGIC_DEV_INVALID) KZ_SET(d, valid_at, uint16_t(at + 1));
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Panel %d key %u multi-press count %d", e.in_addr, key, count);
}

// The record an output drives: the device record of its type and address, or for a scene
// the first action with that number.
uint32_t output_target(const Pass_Scratch *s, uint8_t type, uint8_t addr, uint16_t loop, uint16_t at) {
    if (type != 0) return Logic_Index_Find_Device(&s->devices, type, addr, at, true);
    return Logic_Index_ActionNo_First(loop);
}
uint32_t output_target(const Pass_Scratch *s, const Dev_Action_OutCfg &o, uint16_t at) {
    return output_target(s, o.DevType, o.DevAddr, KZ_GET(o, DevOutputLoop), at);
}


} // namespace

// ---------------------------------------------------------------- records

uint8_t DevAction_CheckSum(uint32_t slot, uint16_t len) {
    if (len > SRAM_DevAction_List_Size) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_CHECKSUM_LEN, unsigned(slot), len);
        return 1;
    }
    return Dev_CheckSum(slot, len);
}

uint16_t DevAction_ActionNo_Read(uint32_t slot) {
    uint8_t b[2];
    SRAM_Read_Buff(b, 2, slot + DEV_ACTION_ActionNo_OFFSET);
    return get_u16(b, 0);
}

uint32_t DevAction_AddrIn_Read(uint32_t slot) {
    uint8_t b[4];
    SRAM_Read_Buff(b, 4, slot + DEV_ACTION_DevAddrIn_OFFSET);
    return get_u32(b, 0);
}

uint32_t DevAction_No_Get(uint16_t no) {
    for (uint16_t n = 0; n < DevActionGlobal.DevActionNum; n++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = DevAction_Slot_Addr(n);
        if (DevAction_ActionNo_Read(slot) != no) continue;
        char name[33];
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(name), 32, slot + DEV_ACTION_Name_OFFSET);
        name[32] = '\0';
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NO_FOUND, no, name);
        return slot;
    }
    return 0;
}

uint8_t DevAction_Record_Read(uint32_t slot, DEV_ACTION_INFO *rec) {
    uint8_t *p = reinterpret_cast<uint8_t *>(rec);
    SRAM_DMA_Read_Buff(p, DEV_ACTION_HEAD_LEN, slot);
    uint8_t outputs = rec->DevCtrlNum;
    uint16_t len = KZ_GET(*rec, data_len);
    uint8_t ok = outputs <= DevCtrlNumMax && len == DEV_ACTION_HEAD_LEN + DEV_ACTION_OUTPUT_LEN * outputs;
    if (!ok) {
        if (outputs > DevCtrlNumMax) outputs = DevCtrlNumMax;
        if (len > DEV_ACTION_INFO_LEN) len = DEV_ACTION_INFO_LEN;
        if (len < DEV_ACTION_HEAD_LEN) len = DEV_ACTION_HEAD_LEN;
    }
    if (len > DEV_ACTION_HEAD_LEN) SRAM_DMA_Read_Buff(p + DEV_ACTION_HEAD_LEN, uint16_t(len - DEV_ACTION_HEAD_LEN), slot + DEV_ACTION_HEAD_LEN);
    return ok && CheckSum(p, len) == 0;
}

void DevAction_Record_Write(uint32_t slot, DEV_ACTION_INFO *rec) {
    rec->CheckVal = record_check(rec);
    uint16_t len = KZ_GET(*rec, data_len);
    if (len > DEV_ACTION_INFO_LEN) len = DEV_ACTION_INFO_LEN;
    SRAM_DMA_Write_Buff(reinterpret_cast<const uint8_t *>(rec), len, slot);
}

// ---------------------------------------------------------------- the build

namespace {

// Copies one output as the file gives it into o and normalises it: loops from 0, the value
// 100 for the scene-following ways, no unit without a delay. 1 when it qualifies a sleep
// action for the night light.
uint8_t output_take(Dev_Action_OutCfg &o, const uint8_t *src) {
    CPU_CHARGE(CPU_COST_COPY_BYTE * DEV_ACTION_OUTCFG_LEN);
    std::memcpy(&o, src, DEV_ACTION_OUTCFG_LEN);
    uint16_t loop = KZ_GET(o, DevOutputLoop);
    if (o.DevType != 0 && loop != 0) KZ_SET(o, DevOutputLoop, uint16_t(loop - 1));
    uint16_t state = KZ_GET(o, DevCtrlState);
    uint8_t way = uint8_t(state);
    bool relate = way == DEV_CTRLWAY_RELATESCENE || (way == CFG_Dev_CtrlWay_Is_RelateBlink && o.DevType != 7);
    if (relate && !keeps_relate_value(o.DevType)) KZ_SET(o, DevCtrlState, uint16_t(way | 100u << 8));
    if (o.DelayCont == 0) o.DelayWeight = 0;
    return (way == DEV_CTRLWAY_OPEN && night_light_open_type(o.DevType)) ||
           (way == CFG_Dev_CtrlWay_Is_OnlyBright && night_light_bright_type(o.DevType));
}

} // namespace

uint8_t Logic_Action_Output_DataGet(DEV_ACTION_INFO *rec, const uint8_t *first_output) {
    uint8_t night = 0;
    for (uint8_t k = 0; k < rec->DevCtrlNum; k++) {
        Dev_Action_Output &out = rec->DevActionOutput[k];
        night |= output_take(out.DevActionOutCfg, first_output + DEV_ACTION_OUTCFG_LEN * k);
        KZ_SET(out, DevActionOutAddr, 0u);
        KZ_SET(out, DevDlyAddr, 0u);
    }
    return night;
}

void Add_DevAction_To_List(uint8_t image[SRAM_DevAction_List_Size], const Dev_Action_OutCfg *staged) {
    if (DevActionGlobal.DevActionNum >= DevActionNumMax) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_TABLE_FULL, int(DevActionNumMax));
        return;
    }
    DEV_ACTION_INFO *rec = reinterpret_cast<DEV_ACTION_INFO *>(image);
    uint16_t n = DevActionGlobal.DevActionNum;
    DevActionGlobal.DevActionNum = uint16_t(n + 1);
    uint32_t slot = DevAction_Slot_Addr(n);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ADDED, DevActionGlobal.DevActionNum, unsigned(slot));
    uint16_t len = KZ_GET(*rec, data_len);
    if (len > DEV_ACTION_INFO_LEN) len = DEV_ACTION_INFO_LEN;
    // The sum of the bytes the passes leave alone, kept for the first pass's CheckVal.
    rec->CheckVal = 0;
    uint8_t head_sum = uint8_t(~CheckSum(image, DEV_ACTION_PASS_FIRST));
    if (image_state.active) {
        // In a scan the first pass writes every byte from SceneReuseFlag to the end of the
        // slot (its fields, the outputs with their links, the zeros after them), and nothing
        // reads a record before it: only the bytes it leaves alone go now.
        SRAM_DMA_Write_Buff(image, DEV_ACTION_PASS_FIRST, slot);
    } else {
        uint8_t rest_sum = uint8_t(~CheckSum(image + DEV_ACTION_PASS_FIRST, uint16_t(len - DEV_ACTION_PASS_FIRST)));
        rec->CheckVal = uint8_t(~(head_sum + rest_sum));
        // The whole slot in one access: the record, then the image's zeros up to the next slot.
        SRAM_DMA_Write_Buff(image, SRAM_DevAction_List_Size, slot);
    }
    if (n == 0) links_done = 0; // a new table: its passes are still to come
    Logic_Index_Add_Action(n, rec, head_sum, staged);
}

void DevAction_Build_Begin(uint8_t *spare, uint16_t spare_len) {
    if (image_state.active) return;
    BUFF_TAKE(Global_Large_Buff);
    std::memset(Global_Large_Buff, 0, SRAM_DevAction_List_Size);
    CPU_CHARGE(CPU_COST_FILL_BYTE * SRAM_DevAction_List_Size);
    image_state.active = 1;
    image_state.dirty = 0;
    // With a stage the outputs go there and the image is the record's head alone: the rest
    // of the buffer serves the index meanwhile.
    if (spare != nullptr)
        Logic_Index_Stage_Begin(spare, spare_len, Global_Large_Buff + DEV_ACTION_HEAD_LEN,
                                uint16_t(GLOBAL_LARGE_BUFF_SIZE - DEV_ACTION_HEAD_LEN));
}

void DevAction_Build_End(void) {
    if (!image_state.active) return;
    Logic_Index_Stage_End();
    image_state.active = 0;
    BUFF_GIVE(Global_Large_Buff);
}

void Logic_DevAction_Add(const uint8_t *payload) {
    static_assert(GLOBAL_LARGE_BUFF_SIZE >= SRAM_DevAction_List_Size, "a slot image fits Global_Large_Buff");
    uint8_t *image = Global_Large_Buff;
    bool own = !image_state.active;
    if (own) {
        BUFF_TAKE(Global_Large_Buff);
        std::memset(image, 0, SRAM_DevAction_List_Size);
        CPU_CHARGE(CPU_COST_FILL_BYTE * SRAM_DevAction_List_Size);
        image_state.dirty = 0;
    }
    // Every byte of the record up to its data_len is set below: the fields up to SceneState
    // from the payload, zeros up to the outputs, the outputs whole. In a scan only the bytes
    // up to SceneStateLast go to the slot and the outputs go to the index alone.
    DEV_ACTION_INFO *rec = reinterpret_cast<DEV_ACTION_INFO *>(image);
    uint16_t zeros = own ? DEV_ACTION_HEAD_LEN - DEV_ACTION_SceneState_OFFSET : DEV_ACTION_PASS_FIRST - DEV_ACTION_SceneState_OFFSET;
    std::memset(image + DEV_ACTION_SceneState_OFFSET, 0, zeros);
    CPU_CHARGE(CPU_COST_FILL_BYTE * zeros);

    uint16_t no = get_u16(payload, DEVACTION_PAYLOAD_NO_OFFSET);
    KZ_SET(rec->DevActionCore, ActionNo, no);
    std::memcpy(rec->DevActionCore.DevActionName, payload + DEVACTION_PAYLOAD_NAME_OFFSET, 32);
    rec->DevActionInput.DevType = payload[DEVACTION_PAYLOAD_INTYPE_OFFSET];
    rec->DevActionInput.DevAddr = payload[DEVACTION_PAYLOAD_INADDR_OFFSET];
    uint16_t in_loop = get_u16(payload, DEVACTION_PAYLOAD_INLOOP_OFFSET);
    KZ_SET(rec->DevActionInput, inAddr, uint16_t(in_loop != 0 ? in_loop - 1 : 0));
    KZ_SET(rec->DevActionInput, inType, get_u16(payload, DEVACTION_PAYLOAD_INEVENT_OFFSET));
    Dev_Action_U64Cond cond = uint64_t(get_u32(payload, DEVACTION_PAYLOAD_COND_OFFSET)) |
                              uint64_t(get_u32(payload, DEVACTION_PAYLOAD_COND_OFFSET + 4)) << 32;
    KZ_SET(rec->DevActionCond, DevActionU64Cond, cond);
    rec->SceneExcute = payload[DEVACTION_PAYLOAD_MODE_OFFSET];
    CPU_CHARGE(CPU_COST_COPY_BYTE * DEV_ACTION_SceneState_OFFSET);
    print_conditions(cond);

    if (rec->SceneExcute == LIGHT_SCENE_SLEEP && DevActionGlobal.SleepActionNo == 0) {
        DevActionGlobal.SleepActionNo = no;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "SleepActionNo:%d", no);
    }
    uint8_t outputs = payload[DEVACTION_PAYLOAD_OUTNUM_OFFSET];
    rec->DevCtrlNum = outputs > DevCtrlNumMax ? uint8_t(DevCtrlNumMax) : outputs;
    // During a scan the outputs are normalised straight into the index's stage.
    Dev_Action_OutCfg *staged = own ? nullptr : Logic_Index_Outputs_Room(rec->DevCtrlNum);
    uint8_t night = 0;
    if (staged != nullptr) {
        for (uint8_t k = 0; k < rec->DevCtrlNum; k++)
            night |= output_take(staged[k], payload + DEVACTION_PAYLOAD_OUT_OFFSET + DEV_ACTION_OUTCFG_LEN * k);
    } else {
        night = Logic_Action_Output_DataGet(rec, payload + DEVACTION_PAYLOAD_OUT_OFFSET);
    }
    if (rec->SceneExcute == LIGHT_SCENE_SLEEP && night) {
        DevActionGlobal.DevActionU64Cond =
            U64Cond_Set(DevActionGlobal.DevActionU64Cond, U64COND_NeightFlag_POS, U64COND_NeightFlag_WIDTH, 1);
    }
    uint16_t len = uint16_t(DEV_ACTION_HEAD_LEN + DEV_ACTION_OUTPUT_LEN * rec->DevCtrlNum);
    KZ_SET(*rec, data_len, len);
    // The image holds the outputs: what the previous record left past this one's end goes
    // back to zero. (Staged, the image ends with the head.)
    if (staged == nullptr) {
        if (image_state.dirty > len) {
            std::memset(image + len, 0, image_state.dirty - len);
            CPU_CHARGE(CPU_COST_FILL_BYTE * (image_state.dirty - len));
        }
        image_state.dirty = len;
    }
    Add_DevAction_To_List(image, staged);
    if (own) BUFF_GIVE(Global_Large_Buff);
}

// ---------------------------------------------------------------- first pass

// What the walk of every record over every other gives, from the indexes: DevAddrIn, the
// shared-input flag, the multi-press numbers (a group of k leading multi-press panel actions
// on one key is numbered 1..k in slot order, its first record holds k, the panel keeps k for
// the key), every output's target and delay node, and also the node of each immediate
// output's target loop. The delay nodes are created first, in the order of the walk, so
// that each record is written once with all of it.
void DevAction_ReuseFlag_Get(void) {
    uint16_t num = DevActionGlobal.DevActionNum;
    if (num == 0) return;
    BUFF_TAKE(Temp_Flash_Buff);
    BUFF_TAKE(Global_Large_Buff);
    Pass_Scratch *s = reinterpret_cast<Pass_Scratch *>(Temp_Flash_Buff);
    Pass_Windows *w = reinterpret_cast<Pass_Windows *>(Global_Large_Buff);
    w->picks_count = 0;
    node_keys_clear(s);
    s->node_keys_partial = DevActionGlobal.DevDlyNum != 0; // nodes of before are not in the table
    Logic_Index_Devices_Build(&s->devices, s->record);
    for (uint16_t &f : w->first_action) f = LOGIC_NO_ACTION;

    // Key panel counts: the actions that open a multi-press group of two or more. Each
    // panel's check byte counts as made at its action (valid_at), whatever comes first here.
    uint16_t heads = Logic_Index_Heads_Count();
    for (uint16_t h = 0; h < heads; h += HEAD_WINDOW) {
        uint16_t m = uint16_t(heads - h < HEAD_WINDOW ? heads - h : HEAD_WINDOW);
        Logic_Index_Heads_Read(h, m, w->node.heads);
        for (uint16_t k = 0; k < m; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            uint16_t i = w->node.heads[k];
            if (i >= num) continue;
            Logic_Action_Entry e;
            Logic_Index_Actions_Read(i, 1, &e);
            if (KZ_GET(e, pos) == 0 && KZ_GET(e, prefix) >= 2) panel_multi_set(s, e, i);
        }
    }
    // Delay nodes, in slot and output order.
    // The record buffer is free until the records: the new nodes gather there.
    if (DevActionGlobal.DevDlyNum == 0) Logic_Index_Dly_Map_Begin(w->node.dly_map, s->record, PASS_RECORD_LEN);
    uint32_t picked = 0;
    constexpr uint32_t NO_PICKS = 0xFFFFFFFFu;
    uint32_t picks_from = NO_PICKS; // the first delayed output whose node is kept
    uint16_t delayed = Logic_Index_Delayed_Count();
    for (uint16_t d = 0; d < delayed; d += DELAYED_WINDOW) {
        uint16_t m = uint16_t(delayed - d < DELAYED_WINDOW ? delayed - d : DELAYED_WINDOW);
        Logic_Index_Delayed_Read(d, m, w->node.delayed);
        for (uint16_t k = 0; k < m; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            const Logic_Delayed_Output &dl = w->node.delayed[k];
            uint16_t i = KZ_GET(dl, action);
            uint16_t loop = KZ_GET(dl, DevOutputLoop);
            uint32_t target = output_target(s, dl.DevType, dl.DevAddr, loop, i);
            // A node of this pass with the key is what the list gives while it has room; a key
            // the table does not hold gets a new node.
            uint32_t node;
            if (DevActionGlobal.DevDlyNum >= DevDlyNumMax || !node_keys_find(s, target, loop, &node) || node == 0) {
                uint16_t nodes_before = DevActionGlobal.DevDlyNum;
                node = Add_DevDly_To_List(dl.DevType, target, loop);
                if (DevActionGlobal.DevDlyNum != nodes_before) node_keys_note(s, target, loop, nodes_before);
            }
            // While node_keys is whole and the list has room, the node a delayed output got is
            // the one with its key, found again by the records; from then on it is kept.
            if (picks_from == NO_PICKS && (s->node_keys_partial || DevActionGlobal.DevDlyNum >= DevDlyNumMax))
                picks_from = picked;
            if (picked >= picks_from) {
                if (w->picks_count == PICK_WINDOW) {
                    Logic_Index_Dly_Picks_Write(picked - picks_from - PICK_WINDOW, PICK_WINDOW, w->picks);
                    w->picks_count = 0;
                }
                w->picks[w->picks_count++] = node ? uint16_t((node - SRAM_DevDly_List_Start_Addr) / DevDlyStructLen) : LOGIC_INDEX_NONE;
            }
            picked++;
        }
    }
    if (picks_from != NO_PICKS) Logic_Index_Dly_Picks_Write(picked - picks_from - w->picks_count, w->picks_count, w->picks);
    Logic_Index_Dly_Map_End();

    // Each slot once, from SceneReuseFlag to its end: the record's fields and outputs, then
    // zeros. The bytes gather in s->record, which is zero past the last record's bytes.
    std::memset(s->record, 0, PASS_RECORD_LEN);
    CPU_CHARGE(CPU_COST_FILL_BYTE * PASS_RECORD_LEN);
    uint16_t dirty = 0;
    w->rec.entries_count = w->rec.outputs_count = 0;
    w->rec.entries_first = w->rec.outputs_first = 0;
    w->picks_first = 0;
    w->picks_count = 0;
    uint32_t pick = 0;
    uint16_t out_first = 0; // the record's first output in the output table
    for (uint16_t i = 0; i < num; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = DevAction_Slot_Addr(i);
        const Logic_Action_Entry e = entry_of(w, i);
        const Dev_Action_OutCfg *cfg = outputs_of(w, e, out_first);
        out_first = uint16_t(out_first + e.outputs);
        uint8_t *t = s->record; // t[x] is slot byte 51 + x
        std::memset(t, 0, DEV_ACTION_HEAD_LEN - DEV_ACTION_PASS_FIRST);
        uint32_t in_rec = Logic_Index_Find_Device(&s->devices, e.in_type, e.in_addr, i, false);
        if (in_rec != 0 && w->first_action[Dev_Coord_Of(in_rec)] == LOGIC_NO_ACTION)
            w->first_action[Dev_Coord_Of(in_rec)] = i;
        uint16_t pos = KZ_GET(e, pos);
        bool numbered = pos != LOGIC_INDEX_NONE && (pos > 0 || KZ_GET(e, prefix) >= 2);
        t[51 - DEV_ACTION_PASS_FIRST] = e.shared;                                   // SceneReuseFlag
        t[52 - DEV_ACTION_PASS_FIRST] = numbered ? 1 : 0;                           // MultiSetFlag
        t[53 - DEV_ACTION_PASS_FIRST] = numbered ? uint8_t(pos + 1) : 0;            // MultiNumber
        t[54 - DEV_ACTION_PASS_FIRST] = numbered && pos == 0 ? uint8_t(KZ_GET(e, prefix)) : 0; // MultiValidNo
        put_u32(t, DEV_ACTION_DevAddrIn_OFFSET - DEV_ACTION_PASS_FIRST, in_rec);
        uint16_t data_len = uint16_t(DEV_ACTION_HEAD_LEN + DEV_ACTION_OUTPUT_LEN * e.outputs);
        put_u16(t, DEV_ACTION_DataLen_OFFSET - DEV_ACTION_PASS_FIRST, data_len);
        t[DEV_ACTION_DevCtrlNum_OFFSET - DEV_ACTION_PASS_FIRST] = e.outputs;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %08X input record:%08X outputs:%d", unsigned(slot), unsigned(in_rec),
                    e.outputs);
        if (e.shared) Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %08X shares its input", unsigned(slot));
        if (numbered) Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %08X multi-press number %d", unsigned(slot), pos + 1);

        uint16_t used = DEV_ACTION_HEAD_LEN - DEV_ACTION_PASS_FIRST; // record bytes in t
        static_assert(DEV_ACTION_INFO_LEN - DEV_ACTION_PASS_FIRST <= PASS_RECORD_LEN, "a whole record fits the buffer");
        for (uint8_t k = 0; k < e.outputs; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            const Dev_Action_OutCfg &o = cfg[k];
            uint8_t *out = t + used;
            used = uint16_t(used + DEV_ACTION_OUTPUT_LEN);
            uint16_t loop = KZ_GET(o, DevOutputLoop);
            uint32_t target = output_target(s, o, i);
            uint32_t node = 0;
            if (o.DelayCont != 0 && pick < picks_from) {
                pick++;
                node = node_held(s, target, loop);
            } else if (o.DelayCont != 0) {
                uint32_t kept = pick++ - picks_from;
                if (kept >= w->picks_first + w->picks_count) {
                    w->picks_first = kept;
                    w->picks_count = picked - pick + 1 < PICK_WINDOW ? uint16_t(picked - pick + 1) : PICK_WINDOW;
                    Logic_Index_Dly_Picks_Read(kept, w->picks_count, w->picks);
                }
                uint16_t n = w->picks[kept - w->picks_first];
                if (n != LOGIC_INDEX_NONE) node = DevDly_Node_Addr(n);
            } else if (DevActionGlobal.DevDlyNum != 0) {
                node = node_of(s, target, loop); // the second pass's link, known already
            }
            std::memcpy(out, &o, DEV_ACTION_OUTCFG_LEN);
            put_u32(out, DEV_ACTION_OUTCFG_LEN, target);
            put_u32(out, DEV_ACTION_OUTCFG_LEN + 4, node);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "  output %d target:%08X delay node:%08X", k, unsigned(target),
                        unsigned(node));
        }
        CPU_CHARGE(CPU_COST_COPY_BYTE * DEV_ACTION_OUTPUT_LEN * e.outputs);
        // CheckVal: the pass leaves bytes 0..50 as built; their sum is in the index.
        t[DEV_ACTION_CheckVal_OFFSET - DEV_ACTION_PASS_FIRST] = uint8_t(CheckSum(t, used) - e.head_sum);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_RESAVE, unsigned(slot));
        // What the record before left past this one's bytes goes back to zero.
        if (dirty > used) {
            std::memset(t + used, 0, dirty - used);
            CPU_CHARGE(CPU_COST_FILL_BYTE * (dirty - used));
        }
        dirty = used;
        SRAM_DMA_Write_Buff(t, PASS_RECORD_LEN, slot + DEV_ACTION_PASS_FIRST);
    }
    Logic_Index_Devices_Save(&s->devices);
    Logic_Index_First_Actions_Save(w->first_action);
    links_done = 1;
    BUFF_GIVE(Global_Large_Buff);
    BUFF_GIVE(Temp_Flash_Buff);
}

// ---------------------------------------------------------------- second pass

void Expand_DevDly_Get(void) {
    uint16_t num = DevActionGlobal.DevActionNum;
    if (num == 0) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Delay links of %d actions from %08X", num, unsigned(SRAM_DevAction_List_Start_Addr));
    // The first pass wrote the links with the records; without a delay node none can exist.
    if (links_done || DevActionGlobal.DevDlyNum == 0) return;
    BUFF_TAKE(Temp_Flash_Buff);
    DEV_ACTION_INFO *rec = reinterpret_cast<DEV_ACTION_INFO *>(Temp_Flash_Buff);
    for (uint16_t i = 0; i < num; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t slot = DevAction_Slot_Addr(i);
        DevAction_Record_Read(slot, rec);
        uint8_t linked = 0;
        for (uint8_t k = 0; k < rec->DevCtrlNum; k++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            Dev_Action_Output &out = rec->DevActionOutput[k];
            if (out.DevActionOutCfg.DelayCont != 0) continue;
            uint32_t node = DevDlyAddr_Get(KZ_GET(out, DevActionOutAddr), KZ_GET(out.DevActionOutCfg, DevOutputLoop));
            KZ_SET(out, DevDlyAddr, node);
            if (node != 0) {
                linked = 1;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "  output %d linked to delay node %08X", k, unsigned(node));
            }
        }
        if (linked) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action %08X rewritten with its delay links", unsigned(slot));
            DevAction_Record_Write(slot, rec);
        }
    }
    BUFF_GIVE(Temp_Flash_Buff);
}
