// The loader: checks the stored logic file, scans it (the action table and the maps are built
// during the scan), then builds the four device lists in the SPI SRAM in their order, BUS,
// POLL, ACTIVE, local, setting up each bus port at its fixed rate as soon as its list is
// complete, and adds the unit's own records: the PC test device last on the ACTIVE list, the
// day/night device last on the local list (and, in the second build line, a card-state
// device on the POLL and the ACTIVE list).
#include <cstring>

#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/md5.h"
#include "board/packed.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "build_config.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "devices/card_state_dev.h"
#include "local/color_temp.h"
#include "local/nor_dev.h"
#include "local/virtual_time.h"
#include "local/zone_control.h"
#include "logic/action_task.h"
#include "logic/dev_action.h"
#include "logic/dev_registry.h"
#include "logic/logic_file.h"
#include "pctest/pc_test.h"

namespace {

// GBK texts of the log.
const char TEXT_FLAG_WRONG[] = "\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xb1\xea\xd6\xbe\xce\xbb\xb2\xbb\xb7\xfb\xa3\xac\xb2\xbb\xd7\xf7\xb4\xa6\xc0\xed:%08X"; // no file flag
const char TEXT_LENGTH_WRONG[] = "\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xb3\xa4\xb6\xc8\xb2\xbb\xb6\xd4:%08X"; // file length wrong
const char TEXT_MD5_WRONG[] = "MD5\xd0\xa3\xd1\xe9\xb4\xed\xce\xf3\xa3\xac\xb2\xbb\xd7\xf7\xb4\xa6\xc0\xed Len:%08X"; // MD5 mismatch
const char TEXT_MD5_OK[] = "MD5\xd0\xa3\xd1\xe9\xb3\xc9\xb9\xa6!";                                              // MD5 matches
const char TEXT_ADD_PC_TEST[] = "\xc4\xac\xc8\xcf\xcc\xed\xbc\xd3PC\xb5\xf7\xca\xd4\xbd\xd3\xbf\xda ";          // PC test device added
const char TEXT_ADD_DAY_NIGHT[] = "\xc4\xac\xc8\xcf\xcc\xed\xbc\xd3\xb0\xd7\xcc\xec\xba\xda\xd2\xb9\xd0\xe9\xc4\xe2\xca\xb1\xbc\xe4\xc9\xe8\xb1\xb8"; // day/night device added
const char TEXT_NO_COLORTEMP[] = "\xc3\xbb\xd5\xd2\xb5\xbd\xc9\xab\xce\xc2\xc9\xe8\xb1\xb8";                        // no colour-temperature device
const char TEXT_ADD_CARD_POLL[] = "\xc4\xac\xc8\xcf\xcc\xed\xbc\xd3\xc2\xd6\xd1\xaf\xb2\xe5\xbf\xa8\xd7\xb4\xcc\xac\xcd\xac\xb2\xbd\xc9\xe8\xb1\xb8"; // polled card-state device added
const char TEXT_ADD_CARD_ACTIVE[] = "\xc4\xac\xc8\xcf\xcc\xed\xbc\xd3\xd6\xf7\xb6\xaf\xb2\xe5\xbf\xa8\xd7\xb4\xcc\xac\xcd\xac\xb2\xbd\xc9\xe8\xb1\xb8"; // active card-state device added
const char TEXT_NO_ZONECONTROL[] = "\xc3\xbb\xd5\xd2\xb5\xbd\xc7\xf8\xd3\xf2\xbf\xd8\xd6\xc6\xc9\xe8\xb1\xb8 %d";    // no zone-control device

constexpr uint32_t AREA_END = SRAM_Device_Area_End;

// Records the loader adds itself after the file's records of a list: the PC test device, the
// day/night device, and in the second build line a card-state device on the POLL and the
// ACTIVE list. A file record is refused while storing it would leave fewer free slots.
uint8_t own_records_to_come(uint8_t port) {
    uint8_t line2 = Build_Second_Line ? 1 : 0;
    switch (port) {
    case Bus_port:
    case Polling_Port: return uint8_t(2 + 2 * line2);
    case Active_Port: return uint8_t(2 + line2);
    default: return 1;
    }
}

uint32_t end_word_of(uint8_t port) {
    switch (port) {
    case Bus_port: return SRAM_BUS_Device_List_Addr;
    case Polling_Port: return SRAM_POLL_Device_List_Addr;
    case Active_Port: return SRAM_ACTIVE_Device_List_Addr;
    default: return SRAM_NORMAL_Device_List_Addr;
    }
}

// Creates the records of one port's kept declarations, in file order. Each frame is read
// again into Temp_Flash_Buff (cleared, so that bytes past the frame read as 0) and used only
// when its length and CRC still hold and it is a declaration; meanwhile the creation
// functions may neither write the event log nor the flash.
void create_port(uint8_t port, const uint32_t *addrs, uint8_t count) {
    BUFF_TAKE(Temp_Flash_Buff);
    uint16_t dirty = LOGIC_FRAME_MAX; // Temp_Flash_Buff as it comes
    for (uint8_t i = 0; i < count; i++) {
        uint16_t len;
        if (!Logic_Frame_Read(addrs[i], Temp_Flash_Buff, LOGIC_FRAME_MAX, &len, &dirty)) continue;
        if (Temp_Flash_Buff[Logic_D_FrameType] != Logic_FrameType_DeviceExist) continue;
        uint32_t end = SRAM_Read_DW(end_word_of(port));
        uint32_t free_slots = end >= SRAM_Device_List_Start_Addr && end < AREA_END ? (AREA_END - end) / SRAM_Device_List_Size : 0;
        if (free_slots <= own_records_to_come(port)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Device frame %08X refused: %u free slots are kept for the unit's own records",
                        unsigned(addrs[i]), unsigned(free_slots));
            continue;
        }
        Logic_Device_Add_To_List(port, Temp_Flash_Buff + Logic_D_Para, uint16_t(len - LOGIC_FRAME_HEAD_LEN));
    }
    BUFF_GIVE(Temp_Flash_Buff);
}

// Nothing is built: every list empty at the start of the device area, so that no lookup
// finds a record of an earlier start (the end words survive resets).
void lists_reset(void) {
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_Addr);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_ACTIVE_Device_List_Addr);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_NORMAL_Device_List_Addr);
}

void apply_color_temp_map(uint32_t addr) {
    BUFF_TAKE(Temp_Flash_Buff);
    uint16_t len;
    if (Logic_Frame_Read(addr, Temp_Flash_Buff, LOGIC_FRAME_MAX, &len) &&
        Temp_Flash_Buff[Logic_D_FrameType] == Logic_FrameType_ColorTempMap) {
        const uint8_t *payload = Temp_Flash_Buff + Logic_D_Para;
        uint32_t rec = Find_Device_List_Information(DEV_Virtual_ColorTemp, payload[0]);
        if (rec != 0) Dev_ColorTemp_LoopBound(rec, payload, uint16_t(len - LOGIC_FRAME_HEAD_LEN));
        else Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NO_COLORTEMP);
    }
    BUFF_GIVE(Temp_Flash_Buff);
}

void bind_zone_controls(const LOGICFILE_Content_Of_Statistical *stat) {
    if (stat->ZoneControl_bind_num == 0) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Lfile_stat.ZoneControl_bind_num:%d", stat->ZoneControl_bind_num);
    BUFF_TAKE(Temp_Flash_Buff);
    for (uint8_t i = 0; i < stat->ZoneControl_bind_num && i < LOGIC_ZONECONTROL_MAX; i++) {
        uint16_t len;
        if (!Logic_Frame_Read(stat->ZoneControl_Map_Addr[i], Temp_Flash_Buff, LOGIC_FRAME_MAX, &len)) continue;
        if (Temp_Flash_Buff[Logic_D_FrameType] != Logic_FrameType_ZoneControl) continue;
        const uint8_t *payload = Temp_Flash_Buff + Logic_D_Para;
        uint32_t rec = Find_Device_List_Information(Dev_NOR_ZoneControl, payload[0]);
        if (rec != 0) KZR_Nor_Dev_ZoneControl_Device_Binding(rec, payload, uint16_t(len - LOGIC_FRAME_HEAD_LEN));
        else Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NO_ZONECONTROL, payload[0]);
    }
    BUFF_GIVE(Temp_Flash_Buff);
}

} // namespace

int LOGIC_FILE_Check(void) {
    LOGICFILE_Content_Of_Statistical stat;
    std::memset(&stat, 0, sizeof stat);
    S_Logic_File_Head head;
    if (!Logic_File_Head_Read(&head)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_FLAG_WRONG, unsigned(KZ_GET(head, flag)));
    } else {
        uint32_t len = KZ_GET(head, length);
        if (len != 0 && len >= LOGIC_FILE_LEN_LIMIT) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_LENGTH_WRONG, unsigned(len));
            lists_reset();
            return 1;
        }
        uint8_t computed[MD5_DIGEST_LEN];
        if (!Logic_File_MD5_Match(&head, computed)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MD5_WRONG, unsigned(len));
            Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "Logic MD5 computed:", computed, MD5_DIGEST_LEN);
            Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "Logic MD5 stored:", head.md5, MD5_DIGEST_LEN);
            lists_reset();
            return 1;
        }
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_MD5_OK);
        // The frame under work sits in Temp_Flash_Buff until its handler returns.
        BUFF_TAKE(Temp_Flash_Buff);
        LOGIC_FILE_Analysis(&stat, len);
        BUFF_GIVE(Temp_Flash_Buff);
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "DeviceExist:%d BUS:%d POLL:%d ACTIVE:%d local:%d DeviceAction:%d VoiceMap:%d",
                stat.device_num, stat.Bus_device_num, stat.Polling_device_num, stat.Active_device_num,
                stat.Nor_device_num, stat.active_num, stat.voicemap_num);

    KZR_Bus_Ports_Clear();
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
    create_port(Bus_port, stat.Bus_device_addr, stat.Bus_device_num);
    Dbg_Println(DBG_BIT_SYS_STATUS, "BUS device num:%d", BUS485_Info.device_num);
    KZR_BUS_Port_Setup();

    uint32_t end = SRAM_Read_DW(SRAM_BUS_Device_List_Addr);
    Poll485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_POLL_Device_List_Addr);
    TempPrompt_Fun_Init(); // the BUS list is complete: the bus music module can be found
    create_port(Polling_Port, stat.Polling_device_addr, stat.Polling_device_num);
    if (Build_Second_Line) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ADD_CARD_POLL);
        TQM_RS485_CardState_AddTo_PollingPort();
    }
    Dbg_Println(DBG_BIT_SYS_STATUS, "POLL device num:%d", Poll485_Info.device_num);
    KZR_POLL_Port_Setup();

    end = SRAM_Read_DW(SRAM_POLL_Device_List_Addr);
    Act485_Info.Last_list_addr = end;
    SRAM_Write_DW(end, SRAM_ACTIVE_Device_List_Addr);
    Act485_Info.device_num = 0;
    create_port(Active_Port, stat.Active_device_addr, stat.Active_device_num);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ADD_PC_TEST);
    if (KZR_PC_DEVICE_TEST_Init()) Act485_Info.device_num = uint8_t(Act485_Info.device_num + 1);
    if (Build_Second_Line) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ADD_CARD_ACTIVE);
        TQM_RS485_CardState_AddTo_ActivePort();
    }
    Dbg_Println(DBG_BIT_SYS_STATUS, "ACTIVE device num:%d list end:%08X", Act485_Info.device_num,
                unsigned(SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr)));
    KZR_ACTIVE_Port_Setup();

    SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr), SRAM_NORMAL_Device_List_Addr);
    create_port(Normal_Port, stat.Nor_device_addr, stat.Nor_device_num);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ADD_DAY_NIGHT);
    if (KZR_Nor_Dev_VirtualTime_Default_Init()) NorDevInfoGlobal.NorDeviceNum = uint8_t(NorDevInfoGlobal.NorDeviceNum + 1);

    if (stat.ColorTemp_Map_Addr != 0) apply_color_temp_map(stat.ColorTemp_Map_Addr);
    if (Build_Second_Line) bind_zone_controls(&stat);

    DevActionGlobal.DevNum = uint8_t(BUS485_Info.device_num + Poll485_Info.device_num + Act485_Info.device_num +
                                     NorDevInfoGlobal.NorDeviceNum);
    Dbg_Println(DBG_BIT_SYS_STATUS, "Devices BUS:%d POLL:%d ACTIVE:%d local:%d", BUS485_Info.device_num,
                Poll485_Info.device_num, Act485_Info.device_num, NorDevInfoGlobal.NorDeviceNum);
    SRAM_Dev_Data_Check();
    return 0;
}
