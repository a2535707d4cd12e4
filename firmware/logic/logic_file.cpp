// The stored logic file: its header and MD5 verdict, the frame scan with its handlers, and
// the information reader.
#include "logic/logic_file.h"

#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/md5.h"
#include "board/packed.h"
#include "board/rtc.h"
#include "board/spi_flash.h"
#include "board/watchdog.h"
#include "build_config.h"
#include "chip.h"
#include "devices/voice_map.h"
#include "logic/action_table.h"
#include "logic/dev_registry.h"

namespace {

// GBK texts of the log.
const char TEXT_NOT_FRAME_HEAD[] = "\xb2\xbb\xca\xc7\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xca\xfd\xbe\xdd\xb0\xfc\xcd\xb7! %d - %08x"; // not a frame start
const char TEXT_NOT_FRAME_HEAD_2[] = "\xb2\xbb\xca\xc7\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xca\xfd\xbe\xdd\xb0\xfc\xcd\xb7!%02X %02X";
const char TEXT_LEN_OUT_OF_RANGE[] = "\xb6\xc1\xc8\xa1\xca\xfd\xbe\xdd\xb3\xa4\xb6\xc8\xb2\xbb\xd4\xda\xb7\xb6\xce\xa7\xc4\xda:%08X - %d"; // frame length out of range
const char TEXT_CRC_FAIL[] = "CRC\xd0\xa3\xd1\xe9\xca\xa7\xb0\xdc!%04X %04X";
const char TEXT_CRC_FAIL_2[] = "CRC\xd0\xa3\xd1\xe9\xca\xa7\xb0\xdc!";
const char TEXT_FRAME_COUNT_WRONG[] = "Frame\xd7\xdc\xca\xfd\xb2\xbb\xb6\xd4";    // the frame count differs
const char TEXT_FRAME_SN_WRONG[] = "\xb5\xb1\xc7\xb0" "Frame SN\xb2\xbb\xb6\xd4"; // the serial number is not the next
const char TEXT_DEVICE_LEGAL[] = "\xb8\xc3\xc9\xe8\xb1\xb8\xd3\xd0\xb6\xd4\xd3\xa6\xb4\xa6\xc0\xed\xd0\xad\xd2\xe9--"; // the device has a protocol
const char TEXT_ACTION_SHORT[] = "\xca\xe4\xb3\xf6\xb6\xaf\xd7\xf7\xca\xfd\xb3\xa4\xb6\xc8\xb2\xbb\xb6\xd4:%d - %d"; // outputs do not fit
const char TEXT_FLAG_WRONG[] = "\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xb1\xea\xd6\xbe\xce\xbb\xb2\xbb\xb7\xfb\xa3\xac\xb2\xbb\xd7\xf7\xb4\xa6\xc0\xed:%08X"; // no file flag
const char TEXT_LENGTH_WRONG[] = "\xc2\xdf\xbc\xad\xce\xc4\xbc\xfe\xb3\xa4\xb6\xc8\xb2\xbb\xb6\xd4:%08X"; // file length wrong

// The verdict on the stored data: valid for the header bytes and the count of writes into
// the area it was judged with. The start-up reads the information items eight times and the
// loader once; the server may ask for them at any time.
struct Logic_Verdict {
    uint8_t known;
    uint8_t md5_ok;
    uint8_t head[LOGIC_FILE_HEAD_LEN];
    uint8_t digest[MD5_DIGEST_LEN]; // as computed, for the log
    uint32_t area_writes;
};
Logic_Verdict verdict;

uint16_t frame_len_at(const uint8_t *frame) { return get_u16(frame, Logic_D_Len_L); }

// A frame is read in one access: frame_open reads its start mark and length (the first
// four bytes) into buf and leaves the access open; frame_rest reads the rest of its len
// bytes and ends the access (frame_drop ends it without them). buf is then zero from len
// up to zero_to, and the CRC is tested; *crc_read and *crc_calc receive both values.
// *dirty: how many leading bytes of buf may be non-zero (past them it is zero up to
// zero_to), kept up to date, so that reads one after the other into one buffer clear only
// what the frame before left behind.
constexpr uint16_t FRAME_START_LEN = Logic_D_CRC_L;
void frame_open(uint32_t addr, uint8_t *buf, uint16_t *dirty) {
    Flash_Read_Open(addr);
    Flash_Read_Next(buf, FRAME_START_LEN);
    if (*dirty < FRAME_START_LEN) *dirty = FRAME_START_LEN;
}
void frame_drop(void) { Flash_Read_Close(); }
uint8_t frame_rest(uint16_t len, uint8_t *buf, uint16_t zero_to, uint16_t *dirty, uint16_t *crc_read,
                   uint16_t *crc_calc) {
    Flash_Read_Next(buf + FRAME_START_LEN, uint32_t(len - FRAME_START_LEN));
    Flash_Read_Close();
    uint16_t stale = *dirty < zero_to ? *dirty : zero_to;
    if (len < stale) {
        std::memset(buf + len, 0, stale - len);
        CPU_CHARGE(CPU_COST_FILL_BYTE * (stale - len));
    }
    *dirty = len;
    uint16_t stored = get_u16(buf, Logic_D_CRC_L);
    uint16_t calc = NetCRC16_Data(buf, len, Logic_D_CRC_L);
    if (crc_read) *crc_read = stored;
    if (crc_calc) *crc_calc = calc;
    return stored == calc;
}

// Field table of the information reader: (payload offset, size) per select.
struct Info_Field {
    uint8_t offset;
    uint8_t size;
};
const Info_Field INFO_FIELDS[] = {
    {0, LogicFile_InfoDetails_Len},                     // 0 all details
    {LogicFile_InfoDetails_Author_Offset, 32},          // 1 author
    {LogicFile_Infodetails_SWVersion_Offset, 4},        // 2 tool version
    {LogicFile_Infodetails_ReleaseTime_Offset, 7},      // 3 release date and time
    {LogicFile_Infodetails_HotelName_Offset, 32},       // 4 project name
    {LogicFile_Infodetails_HotelCode_Offset, 4},        // 5 project code
    {LogicFile_Infodetails_HotelGroupName_Offset, 32},  // 6 project group
    {LogicFile_Infodetails_HomeName_Offset, 32},        // 7 room type
    {LogicFile_Infodetails_Version_Offset, 3},          // 8 data version
};
constexpr uint8_t INFO_SELECT_COUNT = sizeof INFO_FIELDS / sizeof INFO_FIELDS[0];

// A text field of a frame for the log: at most n bytes, always terminated.
void text_field(char *out, const uint8_t *p, uint32_t n) {
    std::memcpy(out, p, n);
    out[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------- header and verdict

uint8_t Logic_File_Head_Read(S_Logic_File_Head *head) {
    Flash_Read(reinterpret_cast<uint8_t *>(head), LOGIC_FILE_HEAD_LEN, FLASH_LOGIC_FILE_ADDRESS);
    return KZ_GET(*head, flag) == LOGIC_DataFlag;
}

uint8_t Logic_File_MD5_Match(const S_Logic_File_Head *head, uint8_t computed[16]) {
    const uint8_t *raw = reinterpret_cast<const uint8_t *>(head);
    if (verdict.known && verdict.area_writes == Flash_Logic_Area_Writes() &&
        std::memcmp(verdict.head, raw, LOGIC_FILE_HEAD_LEN) == 0) {
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * LOGIC_FILE_HEAD_LEN);
        if (computed) std::memcpy(computed, verdict.digest, MD5_DIGEST_LEN);
        return verdict.md5_ok;
    }
    uint32_t len = KZ_GET(*head, length);
    uint8_t ok = 0;
    std::memset(verdict.digest, 0, MD5_DIGEST_LEN);
    if (len <= LOGIC_FILE_DATA_MAX) {
        MD5Digest_FLASH(FLASH_LOGIC_DataStart_ADDRESS, len, verdict.digest);
        ok = std::memcmp(verdict.digest, head->md5, MD5_DIGEST_LEN) == 0;
    }
    if (computed) std::memcpy(computed, verdict.digest, MD5_DIGEST_LEN);
    std::memcpy(verdict.head, raw, LOGIC_FILE_HEAD_LEN);
    verdict.area_writes = Flash_Logic_Area_Writes();
    verdict.md5_ok = ok;
    verdict.known = 1;
    return ok;
}

uint8_t Logic_Frame_Read(uint32_t addr, uint8_t *buf, uint16_t max, uint16_t *len, uint16_t *dirty) {
    uint16_t unknown = LOGIC_FRAME_MAX;
    if (dirty == nullptr) dirty = &unknown;
    frame_open(addr, buf, dirty);
    uint16_t n = frame_len_at(buf);
    if (n < LOGIC_FRAME_HEAD_LEN || n > max || n > LOGIC_FRAME_MAX) {
        frame_drop();
        return 0;
    }
    if (!frame_rest(n, buf, LOGIC_FRAME_MAX, dirty, nullptr, nullptr)) return 0;
    *len = n;
    return 1;
}

// ---------------------------------------------------------------- information reader

uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *dest) {
    S_Logic_File_Head head;
    if (!Logic_File_Head_Read(&head)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_FLAG_WRONG, unsigned(KZ_GET(head, flag)));
        return 1;
    }
    uint32_t len = KZ_GET(head, length);
    if (len != 0 && len > LOGIC_FILE_LEN_LIMIT) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_LENGTH_WRONG, unsigned(len));
        return 1;
    }
    uint8_t computed[MD5_DIGEST_LEN];
    if (!Logic_File_MD5_Match(&head, computed)) {
        Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "Logic MD5 computed:", computed, MD5_DIGEST_LEN);
        Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "Logic MD5 stored:", head.md5, MD5_DIGEST_LEN);
        // The data no longer match: from now on the unit runs without a logic file.
        const uint8_t zero[LOGIC_FILE_HEAD_LEN] = {};
        Flash_Write(zero, LOGIC_FILE_HEAD_LEN, FLASH_LOGIC_FILE_ADDRESS);
        return 1;
    }
    // The first frame's start mark and length, and then the rest of it, in one access.
    uint8_t *frame = Temp_Flash_Buff;
    uint16_t dirty = 0; // the frame's own length is all it is read into
    frame_open(FLASH_LOGIC_DataStart_ADDRESS, frame, &dirty);
    uint8_t h0 = frame[Logic_D_Hear_L], h1 = frame[Logic_D_Hear_H];
    if (h0 != 0xCC || h1 != 0xC0) {
        frame_drop();
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NOT_FRAME_HEAD_2, h0, h1);
        return 1;
    }
    if (select >= INFO_SELECT_COUNT) {
        frame_drop();
        return 1;
    }
    const Info_Field field = INFO_FIELDS[select];
    uint16_t flen = frame_len_at(frame);
    // The frame must hold the whole field: nothing is read past its end.
    if (flen > len || flen > LOGIC_FIRST_FRAME_MAX || flen < LOGIC_FRAME_HEAD_LEN + field.offset + field.size) {
        frame_drop();
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Logic info frame length %u does not hold select %u", flen, select);
        return 1;
    }
    if (!frame_rest(flen, frame, flen, &dirty, nullptr, nullptr)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_CRC_FAIL_2);
        return 1;
    }
    if (frame[Logic_D_FrameType] != Logic_FrameType_LogicInfo) return 1;
    std::memcpy(dest, frame + Logic_D_Para + field.offset, field.size);
    CPU_CHARGE(CPU_COST_COPY_BYTE * field.size);
    return 0;
}

// ---------------------------------------------------------------- frame handlers

void Logic_FrameType_LogicInfo_TempProcessing(const uint8_t *payload, uint16_t len) {
    (void)len; // the buffer is zero past the frame: a short payload reads as 0
    const uint8_t *p = payload;
    char text[33];
    text_field(text, p + LogicFile_InfoDetails_Author_Offset, 32);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Author:%s", text);
    const uint8_t *v = p + LogicFile_Infodetails_SWVersion_Offset;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Tool Version:%d-%d-%d-%d", v[0], v[1], v[2], v[3]);
    const uint8_t *t = p + LogicFile_Infodetails_ReleaseTime_Offset;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Release Time:%d-%d-%d %d:%d:%d", get_u16_be(t, 0), t[2], t[3], t[4], t[5], t[6]);
    text_field(text, p + LogicFile_Infodetails_HotelName_Offset, 32);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Hotel Name:%s", text);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Hotel Code:%u", unsigned(get_u32(p, LogicFile_Infodetails_HotelCode_Offset)));
    text_field(text, p + LogicFile_Infodetails_HotelGroupName_Offset, 32);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Hotel Group:%s", text);
    text_field(text, p + LogicFile_Infodetails_HomeName_Offset, 32);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Room Type:%s", text);
    v = p + LogicFile_Infodetails_Version_Offset;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Logic Version:%d.%d.%d", v[0], v[1], v[2]);
    int16_t tz = int16_t(get_u16(p, LogicFile_Info_TimeZone_Offset));
    KZ_SET(g_time_info, timezone, tz);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Time Zone:%d", tz);
}

void Logic_FrameType_DeviceExist_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len) {
    stat->device_num = uint16_t(stat->device_num + 1);
    if (len < LOGICFILE_DEVICE_INFO_LEN) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Device declaration of %u bytes, 79 needed: dropped", len);
        return;
    }
    LOGICFILE_DEVICE_INFO dev;
    std::memcpy(&dev, payload, LOGICFILE_DEVICE_INFO_LEN);
    uint16_t in_num = KZ_GET(dev, input_num);
    uint16_t out_num = KZ_GET(dev, output_num);
    uint32_t tables = LOGICFILE_DEVICE_INFO_LEN + LOGIC_DEVICE_INPUT_CFG_LEN * uint32_t(in_num) +
                      LOGIC_DEVICE_OUTPUT_NAME_LEN * uint32_t(out_num);
    if (tables > LOGIC_FRAME_MAX - LOGIC_FRAME_HEAD_LEN) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Device tables of %u inputs and %u outputs cannot fit a frame: dropped", in_num,
                    out_num);
        return;
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Device type:%d addr:%d port:%d baud:%u version:%d retry:%d wait:%d in:%d out:%d",
                dev.type, dev.addr, dev.port, unsigned(KZ_GET(dev, baud)), dev.version, dev.retry,
                KZ_GET(dev, writ_time), in_num, out_num);
    if (tables > len) Dbg_Println(DBG_BIT_LOGIC_STATUS, "Device payload %u bytes, its tables need %u", len, unsigned(tables));
    // The output names, as far as the payload holds them.
    uint32_t names = LOGICFILE_DEVICE_INFO_LEN + LOGIC_DEVICE_INPUT_CFG_LEN * uint32_t(in_num);
    for (uint16_t k = 0; k < out_num && names + LOGIC_DEVICE_OUTPUT_NAME_LEN * (k + 1u) <= len; k++) {
        char name[LOGIC_DEVICE_OUTPUT_NAME_LEN + 1];
        text_field(name, payload + names + LOGIC_DEVICE_OUTPUT_NAME_LEN * k, LOGIC_DEVICE_OUTPUT_NAME_LEN);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "  output %d: %s", k + 1, name);
    }
    if (dev.port > 3 || Logic_DeviceType_Legal_Judgment(&dev) != 0) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s%08X", TEXT_DEVICE_LEGAL, unsigned(addr));
    switch (dev.port) {
    case 0:
        if (stat->Nor_device_num < LOGIC_NOR_DEVICE_MAX) stat->Nor_device_addr[stat->Nor_device_num++] = addr;
        break;
    case 1:
        if (stat->Polling_device_num < LOGIC_POLL_DEVICE_MAX) stat->Polling_device_addr[stat->Polling_device_num++] = addr;
        break;
    case 2:
        if (stat->Active_device_num < LOGIC_ACTIVE_DEVICE_MAX) stat->Active_device_addr[stat->Active_device_num++] = addr;
        break;
    default:
        if (stat->Bus_device_num < LOGIC_BUS_DEVICE_MAX) stat->Bus_device_addr[stat->Bus_device_num++] = addr;
        break;
    }
}

void Logic_FrameType_DeviceAction_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                 const uint8_t *payload, uint16_t len) {
    (void)addr;
    stat->active_num = uint16_t(stat->active_num + 1);
    uint8_t outputs = payload[DEVACTION_PAYLOAD_OUTNUM_OFFSET];
    uint32_t need = DEVACTION_PAYLOAD_OUT_OFFSET + uint32_t(DEV_ACTION_OUTCFG_LEN) * outputs;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Action in:%d-%d loop:%d event:%d mode:%d no:%d outputs:%d", payload[0], payload[1],
                get_u16(payload, 4), get_u16(payload, 6), payload[DEVACTION_PAYLOAD_MODE_OFFSET],
                get_u16(payload, DEVACTION_PAYLOAD_NO_OFFSET), outputs);
    if (len < need) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_ACTION_SHORT, len, int(need));
        return;
    }
    Logic_DevAction_Add(payload);
}

void Logic_FrameType_VoiceMap_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat, uint8_t *payload,
                                             uint16_t len) {
    (void)addr;
    (void)len;
    stat->voicemap_num = uint16_t(stat->voicemap_num + 1);
    Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "VoiceMap:", payload, 6);
    // The loop of the file counts from 1; the map keeps it from 0 (the high byte stays).
    if (payload[0] != 0 && payload[2] != 0 && payload[4] != 0) payload[4] = uint8_t(payload[4] - 1);
    Voice_Map_Dev_Add(payload);
}

// The presence detector's tables join with its family; until then their frames are noted.
void Logic_FrameType_VCCondition_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len) {
    (void)stat;
    (void)payload;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCCondition frame %08X (%u bytes): no presence detector in this build",
                unsigned(addr), len);
}

void Logic_FrameType_VCPortInfor_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len) {
    (void)stat;
    (void)payload;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCPortInfor frame %08X (%u bytes): no presence detector in this build",
                unsigned(addr), len);
}

void Logic_FrameType_VCProperty_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                               const uint8_t *payload, uint16_t len) {
    (void)stat;
    (void)payload;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCProperty frame %08X (%u bytes): no presence detector in this build",
                unsigned(addr), len);
}

void Logic_FrameType_ColorTempMap_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                 const uint8_t *payload, uint16_t len) {
    (void)len;
    stat->ColorTemp_Map_Addr = addr;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "ColorTemp map device:%d loops:%d", payload[0], payload[1]);
}

void Logic_FrameType_ZoneControl_TempProcessing(uint32_t addr, LOGICFILE_Content_Of_Statistical *stat,
                                                const uint8_t *payload, uint16_t len) {
    (void)len;
    if (stat->ZoneControl_bind_num >= LOGIC_ZONECONTROL_MAX) return;
    stat->ZoneControl_Map_Addr[stat->ZoneControl_bind_num++] = addr;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "ZoneControl device:%d bindings:%d", payload[0], payload[1]);
}

// ---------------------------------------------------------------- the scan

void LOGIC_FILE_Analysis(LOGICFILE_Content_Of_Statistical *stat, uint32_t data_len) {
    uint32_t pos = FLASH_LOGIC_DataStart_ADDRESS;
    uint32_t counter = 0;
    uint16_t last_sn = 0, last_count = 0;
    uint8_t *frame = Temp_Flash_Buff; // the frame sits here until its handler returns
    uint16_t dirty = LOGIC_SCAN_ZERO_REACH; // what Temp_Flash_Buff holds is not known yet
    // The action records are built in their slot image meanwhile, and their index gathers
    // in the part of Temp_Flash_Buff that no frame reaches.
    static_assert(LOGIC_SCAN_ZERO_REACH <= LOGIC_FRAME_MAX && LOGIC_FRAME_MAX < TEMP_FLASH_BUFF_SIZE,
                  "the scan's frame leaves the end of Temp_Flash_Buff free");
    DevAction_Build_Begin(Temp_Flash_Buff + LOGIC_FRAME_MAX, uint16_t(TEMP_FLASH_BUFF_SIZE - LOGIC_FRAME_MAX));
    while (counter < data_len) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        frame_open(pos, frame, &dirty);
        if (frame[Logic_D_Hear_L] != 0xCC || frame[Logic_D_Hear_H] != 0xC0) {
            frame_drop();
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_NOT_FRAME_HEAD, int(counter), unsigned(pos));
            pos++;
            counter++;
            continue;
        }
        uint16_t len = frame_len_at(frame);
        // A frame shorter than its head carries no type: it is never handed on.
        if (counter + len > data_len || len > LOGIC_FRAME_MAX || len < LOGIC_FRAME_HEAD_LEN) {
            frame_drop();
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_LEN_OUT_OF_RANGE, unsigned(pos), len);
            pos++;
            counter++;
            continue;
        }
        uint16_t crc_read, crc_calc;
        if (!frame_rest(len, frame, LOGIC_SCAN_ZERO_REACH, &dirty, &crc_read, &crc_calc)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_CRC_FAIL, crc_read, crc_calc);
            pos++;
            counter++;
            continue;
        }
        WDT_Feed();
        uint16_t sn = get_u16(frame, Logic_D_Frame_L);
        uint16_t count = get_u16(frame, Logic_D_FrameNum_L);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Frame SN:%d Count:%d", sn, count);
        if (last_count != 0 && count != last_count) Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_FRAME_COUNT_WRONG);
        if (last_sn != 0 && sn != uint16_t(last_sn + 1)) Dbg_Println(DBG_BIT_LOGIC_STATUS, TEXT_FRAME_SN_WRONG);
        last_sn = sn;
        last_count = count;

        uint8_t *payload = frame + Logic_D_Para;
        uint16_t plen = uint16_t(len - LOGIC_FRAME_HEAD_LEN);
        switch (frame[Logic_D_FrameType]) {
        case Logic_FrameType_LogicInfo: Logic_FrameType_LogicInfo_TempProcessing(payload, plen); break;
        case Logic_FrameType_Global: Dbg_Println(DBG_BIT_LOGIC_STATUS, "Logic_FrameType_Global_TempProcessing"); break;
        case Logic_FrameType_DeviceExist: Logic_FrameType_DeviceExist_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_DeviceAction: Logic_FrameType_DeviceAction_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_VoiceMap:
            // The second build line has no voice device: its map frames are skipped.
            if (!Build_Second_Line) Logic_FrameType_VoiceMap_TempProcessing(pos, stat, payload, plen);
            break;
        case Logic_FrameType_VCCondition: Logic_FrameType_VCCondition_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_VCPortInfor: Logic_FrameType_VCPortInfor_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_ColorTempMap: Logic_FrameType_ColorTempMap_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_VCProperty: Logic_FrameType_VCProperty_TempProcessing(pos, stat, payload, plen); break;
        case Logic_FrameType_ZoneControl:
            if (Build_Second_Line) Logic_FrameType_ZoneControl_TempProcessing(pos, stat, payload, plen);
            break;
        default: break; // DevCheckMap (7) and unknown types are skipped
        }
        pos += len;
        counter += len;
    }
    WDT_Feed(); // the end of the build writes what its RAM still holds
    DevAction_Build_End();
}
