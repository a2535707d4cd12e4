/*
 * Two tables steer the way from a declaration to a device record, both narrowed to one build line
 * by row_in_line. While the logic file is scanned, the DeviceExist handler asks LEGAL and keeps
 * the flash address of a declaration that passes. Creation takes the payload again and picks a
 * function from CREATE by port and type alone, so it relies on the version having been judged
 * before. Coordinates come last: they are list positions and action numbers, so the device list
 * and the action tables must be finished by then. That step borrows Temp_Flash_Buff, which the
 * scan also uses for its frames.
 */
#include "logic/dev_registry.h"

#include "bus/key_panel.h"

#include <cstring>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "devices/bus_io.h"
#include "local/hv_output.h"
#include "local/lv_output.h"
#include "local/service.h"
#include "local/nor_dev.h"
#include "logic/dev_action.h"
#include "logic/logic_index.h"

namespace {

const char TEXT_PORT_MISMATCH[] = "\xb6\xcb\xbf\xda\xc0\xe0\xd0\xcd\xd3\xeb\xca\xfd\xbe\xdd\xb6\xcb\xbf\xda\xc0\xe0\xd0\xcd\xb2\xbb\xb7\xfb!"; // declared port differs from the list's

// ---------------------------------------------------------------- legality
// Each (version, port) pair under which a type may be declared. The protocol version alone
// chooses the port.
struct Legal_Pair {
    uint8_t version;
    uint8_t port;
};
// Only the first count pairs hold. The rest of the array is zero-filled and reads as version 0 on
// port 0, which could pass for a real pair, so a new pair needs count raised with it.
struct Legal_Row {
    uint8_t type;
    uint8_t count;
    Legal_Pair pairs[6];
    uint8_t line; // LINE_BOTH, or the one build line the row holds in
};
constexpr uint8_t LINE_BOTH = 0, LINE_FIRST = 1, LINE_SECOND = 2;
constexpr uint8_t L = Normal_Port, P = Polling_Port, A = Active_Port, B = Bus_port;

// One row per type. Take DEV_RS485_SWT: versions 1 and 2 belong on the active port and version 3
// on the polling port, so version 3 declared as active is refused. Being legal does not imply a
// creation row: DEV_RS485_CARD passes here, and creation then only logs that it has none.
const Legal_Row LEGAL[] = {
    {Dev_Host_Invalid, 1, {{0, L}}, LINE_BOTH},
    {Dev_Host_HVout, 3, {{1, B}, {2, P}, {3, A}}, LINE_BOTH},
    {Dev_Host_LVinput, 3, {{1, L}, {2, P}, {3, A}}, LINE_BOTH},
    {Dev_Host_LVoutput, 1, {{1, L}}, LINE_BOTH},
    {Dev_Host_Service, 1, {{1, L}}, LINE_BOTH},
    {Dev_NodeCurtain, 1, {{0, L}}, LINE_BOTH},
    {DEV_RS485_SWT, 3, {{1, A}, {2, A}, {3, P}}, LINE_BOTH},
    {DEV_RS485_TEMP, 4, {{1, P}, {3, P}, {2, A}, {4, A}}, LINE_BOTH},
    {DEV_RS485_CARD, 2, {{1, P}, {2, A}}, LINE_BOTH},
    {DEV_RS485_IR_SEND, 4, {{1, P}, {3, P}, {2, A}, {4, A}}, LINE_FIRST},
    {DEV_RS485_CoreCtrl, 1, {{1, A}}, LINE_BOTH},
    {DEV_RS485_MUSIC, 3, {{1, B}, {2, A}, {6, P}}, LINE_BOTH},
    {DEV_RS485_PWM, 6, {{1, P}, {2, P}, {4, P}, {6, P}, {3, A}, {5, B}}, LINE_BOTH},
    {DEV_RS485_RFGatewayHost, 1, {{1, A}}, LINE_BOTH},
    {DEV_RS485_AirReveal, 1, {{1, A}}, LINE_BOTH},
    {Dev_Rs458_RotaryCtrl, 2, {{1, A}, {2, A}}, LINE_BOTH},
    {Dev_BUS_N7IO, 1, {{1, B}}, LINE_BOTH},
    {Dev_RS485_CardState, 2, {{1, A}, {2, P}}, LINE_SECOND},
    {DEV_Virtual_Card, 1, {{1, L}}, LINE_BOTH},
    {DEV_Virtual_ColorTemp, 1, {{1, L}}, LINE_BOTH},
    {Dev_Scene_Restore, 2, {{1, L}, {2, P}}, LINE_BOTH},
};

// With Build_Second_Line 0, a LINE_FIRST row compares false with false and holds, while a
// LINE_SECOND row compares true with false and drops out.
bool row_in_line(uint8_t line) {
    return line == LINE_BOTH || (line == LINE_SECOND) == (Build_Second_Line != 0);
}

// ---------------------------------------------------------------- creation dispatch
// The low-voltage output view takes only the declared address.
void lvoutput_create(LOGICFILE_DEVICE_INFO *dev, const uint8_t *payload, uint16_t len) {
    (void)payload;
    (void)len;
    KZR_Nor_Dev_LVoutput_Init(dev->addr);
}

// The creation function of each (port, type); a family's issue fills its function in.
struct Create_Row {
    uint8_t port;
    uint8_t type;
    Logic_Create_Fn create; // nullptr: the family is not in this build yet
    // Logged when there is no function to call, so the log tells which creation is absent.
    const char *name;
    uint8_t line;
};

// A (port, type) pair appears once. The version plays no part here, which is why one function can
// serve several ports, as TQM_RS485_Switch_For_Logic_Init does for polling and active.
const Create_Row CREATE[] = {
    {B, Dev_Host_HVout, KZR_Nor_Dev_HVout_For_Logic_Init, "KZR_Nor_Dev_HVout_For_Logic_Init", LINE_BOTH},
    {B, DEV_RS485_MUSIC, nullptr, "KZR_BUS_N7MUSIC_For_Logic_Init", LINE_BOTH},
    {B, DEV_RS485_PWM, nullptr, "TQM_RS485_LED_For_Logic_Init", LINE_BOTH},
    {B, Dev_BUS_N7IO, KZR_BUS_NXIO_For_Logic_Init, "KZR_BUS_NXIO_For_Logic_Init", LINE_BOTH},
    {P, Dev_Host_HVout, KZR_Nor_Dev_HVout_For_Logic_Init, "KZR_Nor_Dev_HVout_For_Logic_Init", LINE_BOTH},
    {P, DEV_RS485_SWT, TQM_RS485_Switch_For_Logic_Init, "TQM_RS485_Switch_For_Logic_Init", LINE_BOTH},
    {P, DEV_RS485_TEMP, nullptr, "TQM_RS485_TempFun_For_Logic_Init", LINE_BOTH},
    {P, DEV_RS485_IR_SEND, nullptr, "RS485_IrSend_Data_For_Logic_Init", LINE_FIRST},
    {P, DEV_RS485_MUSIC, nullptr, "TQM_RS485_Music_Data_Logic_Init", LINE_FIRST},
    {P, DEV_RS485_PWM, nullptr, "TQM_RS485_LED_For_Logic_Init", LINE_BOTH},
    {P, Dev_Scene_Restore, nullptr, "KZR_485_Dev_SceneRestore_For_Logic_Init", LINE_BOTH},
    {A, DEV_RS485_SWT, TQM_RS485_Switch_For_Logic_Init, "TQM_RS485_Switch_For_Logic_Init", LINE_BOTH},
    {A, DEV_RS485_TEMP, nullptr, "TQM_RS485_TempFun_For_Logic_Init", LINE_BOTH},
    {A, DEV_RS485_CoreCtrl, nullptr, "KZR_485_Dev_Lumerio_Logic_Init", LINE_FIRST},
    {A, DEV_RS485_MUSIC, nullptr, "TQM_RS485_Music_Data_Logic_Init", LINE_FIRST},
    {A, DEV_RS485_PWM, nullptr, "TQM_RS485_LED_For_Logic_Init", LINE_BOTH},
    {A, Dev_Rs458_RotaryCtrl, nullptr, "TQM_RS485_Rotary_Switch_For_Logic_Init", LINE_FIRST},
    {L, Dev_Host_LVinput, KZR_BUS_NXIO_DI_For_Logic_Init, "KZR_BUS_NXIO_DI_For_Logic_Init", LINE_BOTH},
    {L, Dev_Host_LVoutput, lvoutput_create, "KZR_Nor_Dev_LVoutput_Init", LINE_BOTH},
    {L, Dev_Host_Service, KZR_Nor_Dev_Service_For_Logic_Init, "KZR_Nor_Dev_Service_For_Logic_Init", LINE_BOTH},
    {L, Dev_NodeCurtain, nullptr, "KZR_Nor_Dev_Curtain_Logic_Init", LINE_BOTH},
    {L, DEV_Virtual_Card, nullptr, "KZR_Nor_Dev_VirtualCard_For_Logic_Init", LINE_BOTH},
    {L, DEV_Virtual_ColorTemp, nullptr, "KZR_Nor_Dev_ColorTemp_Init", LINE_BOTH},
    {L, Dev_Scene_Restore, nullptr, "KZR_Nor_Dev_SceneRestore_For_Logic_Init", LINE_BOTH},
};

// Indexed by port number, so the order must follow the numbering 0 to 3.
const char *PORT_NAMES[] = {"local", "POLL", "ACTIVE", "BUS"};

// SRAM address of the word that changes when a record is appended to the port's list; comparing it
// before and after a creation shows whether one was added.
uint32_t list_end_word(uint8_t port) {
    switch (port) {
    case Polling_Port: return SRAM_POLL_Device_List_Addr;
    case Active_Port: return SRAM_ACTIVE_Device_List_Addr;
    case Bus_port: return SRAM_BUS_Device_List_Addr;
    default: return SRAM_NORMAL_Device_List_Addr;
    }
}

} // namespace

// Weak, so a definition linked in by a test build replaces it without touching this file. The null
// returned here leads the dispatch to its "not in this build" line.
__attribute__((weak)) Logic_Create_Fn Logic_Create_Test_Entry(uint8_t port, uint8_t type) {
    (void)port;
    (void)type;
    return nullptr;
}

uint8_t Logic_DeviceType_Legal_Judgment(const LOGICFILE_DEVICE_INFO *dev) {
    for (const Legal_Row &r : LEGAL) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        if (r.type != dev->type || !row_in_line(r.line)) continue;
        for (uint8_t i = 0; i < r.count; i++)
            if (r.pairs[i].version == dev->version && r.pairs[i].port == dev->port) return 0;
        // The first row of the type in this build line decides. A second row for the same type
        // would never be reached, so further versions go into the existing row.
        return 1;
    }
    return 1;
}

void Logic_Device_Add_To_List(uint8_t port, const uint8_t *payload, uint16_t len) {
    if (len < LOGICFILE_DEVICE_INFO_LEN) return;
    LOGICFILE_DEVICE_INFO dev;
    // The creation function gets this copy through a non-const pointer and can change it, while
    // the payload stays as read.
    std::memcpy(&dev, payload, LOGICFILE_DEVICE_INFO_LEN);
    // The caller chose the list from the port kept at the scan. A declaration that now names
    // another port would end up in the wrong list and the wrong count, so it is dropped.
    if (dev.port != port) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_PORT_MISMATCH);
        return;
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s device type:%d addr:%d", port < 4 ? PORT_NAMES[port] : "?", dev.type, dev.addr);
    const Create_Row *row = nullptr;
    for (const Create_Row &r : CREATE) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        // The scan runs on after a match, so the last matching row would win; this makes no
        // difference while the pairs are unique.
        if (r.port == port && r.type == dev.type && row_in_line(r.line)) row = &r;
    }
    if (row == nullptr) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "No creation for type %d on the %s list", dev.type, PORT_NAMES[port]);
        return;
    }
    // The row's own function has precedence; the test entry is asked only when the row holds none.
    Logic_Create_Fn create = row->create != nullptr ? row->create : Logic_Create_Test_Entry(port, dev.type);
    if (create == nullptr) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s: not in this build, type %d addr %d not created", row->name, dev.type, dev.addr);
        return;
    }
    // The voice device and the local families do not count their records: count what they
    // really appended.
    bool counts_here = port == Normal_Port || (port == Active_Port && dev.type == DEV_RS485_CoreCtrl);
    // Must be read before create runs. The 0 for families that count themselves is never compared,
    // because the test after the call returns first for them.
    uint32_t end_before = counts_here ? SRAM_Read_DW(list_end_word(port)) : 0;
    create(&dev, payload, len);
    // An unchanged end word means that the creation appended nothing, and the count must not grow
    // then.
    if (!counts_here || SRAM_Read_DW(list_end_word(port)) == end_before) return;
    if (port == Normal_Port) NorDevInfoGlobal.NorDeviceNum = uint8_t(NorDevInfoGlobal.NorDeviceNum + 1);
    else Act485_Info.device_num = uint8_t(Act485_Info.device_num + 1);
}

// ---------------------------------------------------------------- coordinates

void Dev_Coord_Get(void) {
    uint8_t num = DevActionGlobal.DevNum;
    // Leaves before the buffer is taken. From BUFF_TAKE to BUFF_GIVE there is no return, and an
    // added one would have to give the buffer back.
    if (num == 0) return;
    BUFF_TAKE(Temp_Flash_Buff);
    struct Coord_Scratch {
        Logic_Dev_Table devices;
        uint16_t first_action[LOGIC_DEV_ENTRIES_MAX];
        Device_Public_Information_G hdr;
        uint8_t priv[DEV_PRIVATE_MAX];
    };
    // The struct is laid over the shared buffer, so growing any member must keep it within that
    // size.
    static_assert(sizeof(Coord_Scratch) <= TEMP_FLASH_BUFF_SIZE, "the coordinate scratch fits Temp_Flash_Buff");
    Coord_Scratch *s = reinterpret_cast<Coord_Scratch *>(Temp_Flash_Buff);
    // The first pass left the tables when there were actions; without any, take them now.
    if (DevActionGlobal.DevActionNum != 0) {
        Logic_Index_Devices_Load(&s->devices);
        Logic_Index_First_Actions_Load(s->first_action);
    } else {
        // The header member serves as the work buffer of the build; no record has been read into
        // it yet.
        Logic_Index_Devices_Build(&s->devices, reinterpret_cast<uint8_t *>(&s->hdr));
        // With no action known, each record keeps the ActionCoord it already has.
        for (uint16_t &f : s->first_action) f = LOGIC_NO_ACTION;
    }
    // Looked up once ahead of the loop, since each relay view receives the same value.
    uint32_t n7io = Logic_Index_Find_Device(&s->devices, DEV_BUS_N7IO_TYPE, 0, LOGIC_INDEX_NONE, true);
    for (uint8_t i = 0; i < num && i < LOGIC_DEV_ENTRIES_MAX; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        // Slots have a fixed size, so index and address convert directly: record 3 starts three
        // slot sizes after the list start, and its DevCoord is 3.
        uint32_t rec = SRAM_Device_List_Start_Addr + uint32_t(i) * SRAM_Device_List_Size;
        // A record the table knows gets its two coordinates and check byte in place; a relay
        // that takes the bus I/O module's address is written whole.
        if (i < s->devices.count) {
            const Logic_Dev_Entry &e = s->devices.e[i];
            // The protocol byte costs an SRAM access and is fetched only once type and address
            // already fit.
            bool relay = e.type == Dev_Host_HVout && e.addr == 0 &&
                         SRAM_Read_Byte(rec + DEV_OFF_PROTOCOL) == 1;
            if (!relay) {
                // Without a first action, the coordinate from the table entry is written back, so
                // the record's value is not lost.
                uint16_t action = s->first_action[i] != LOGIC_NO_ACTION ? s->first_action[i] : KZ_GET(e, action_coord);
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "Record %08X type:%d addr:%d DevCoord:%d ActionCoord:%d",
                            unsigned(rec), e.type, e.addr, i, action);
                Dev_Coords_Write(rec, i, action, e.rest_sum);
                continue;
            }
        }
        uint8_t dl[2];
        SRAM_Read_Buff(dl, 2, rec + DEV_OFF_DATA_LEN);
        uint16_t data_len = get_u16(dl, 0);
        // A length below the header would wrap the subtraction that follows, and one above the
        // slot size would reach into the next record. Either is treated as a record with no
        // private part.
        if (data_len < DEV_HEADER_LEN || data_len > SRAM_Device_List_Size) data_len = DEV_HEADER_LEN;
        uint16_t priv_len = uint16_t(data_len - DEV_HEADER_LEN);
        Dev_Record_Read(rec, &s->hdr, s->priv, priv_len);
        KZ_SET(s->hdr, DevCoord, uint16_t(i));
        // As on the short path, a record that is no action's input keeps the ActionCoord just
        // read.
        if (s->first_action[i] != LOGIC_NO_ACTION) KZ_SET(s->hdr, ActionCoord, s->first_action[i]);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Record %08X type:%d addr:%d DevCoord:%d ActionCoord:%d", unsigned(rec),
                    s->hdr.type, s->hdr.addr, i, KZ_GET(s->hdr, ActionCoord));
        // Tested again on the record itself, because records past the end of the table also come
        // this way. The length test makes sure that the four address bytes lie inside the private
        // part.
        if (s->hdr.type == Dev_Host_HVout && s->hdr.Protocol == 1 && s->hdr.addr == 0 &&
            priv_len >= NOR_HVOUT_DevN7IOAddr_OFFSET + 4) {
            put_u32(s->priv, NOR_HVOUT_DevN7IOAddr_OFFSET, n7io);
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "Relay %08X bus I/O module %08X", unsigned(rec), unsigned(n7io));
        }
        // Written back once, after all changes, with the same private length as was read.
        Dev_Record_Write(rec, &s->hdr, s->priv, priv_len);
    }
    BUFF_GIVE(Temp_Flash_Buff);
}

void SRAM_Dev_Data_Check(void) {
    // A dump of the headers: nothing to read when neither of its classes is on.
    if ((Dbg_Switch & ((1u << DBG_BIT_LOGIC_STATUS) | (1u << DBG_BIT_NET_STATUS))) == 0) return;
    // The dump reads the same slots in the same order as the coordinate pass, so i is the DevCoord
    // written there.
    for (uint8_t i = 0; i < DevActionGlobal.DevNum && i < LOGIC_DEV_ENTRIES_MAX; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint32_t rec = SRAM_Device_List_Start_Addr + uint32_t(i) * SRAM_Device_List_Size;
        uint8_t hdr[DEV_HEADER_LEN];
        SRAM_Read_Buff(hdr, DEV_HEADER_LEN, rec);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Record %d: %08X type:%d addr:%d", i, unsigned(rec), hdr[DEV_OFF_TYPE],
                    hdr[DEV_OFF_ADDR]);
        Dbg_Print_Buff(DBG_BIT_NET_STATUS, "BUS_Public Data:", hdr, DEV_HEADER_LEN);
    }
}
