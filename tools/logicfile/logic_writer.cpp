/*
 * Builds logic-file data in memory and checks finished files. The payload functions turn plain
 * structs into byte blocks with fixed offsets, Writer::raw queues them as frames, and data() adds
 * heads, CRCs, junk and filler each time it is called. header() and file() both start from data(),
 * so a change to the writer's public fields takes effect on the next call. check_file goes the
 * other way, from bytes to a Check, and relies on the same frame layout, crc16 and md5, so a
 * layout change has to be made on both sides.
 */
#include "logicfile/logic_writer.h"

#include <nettle/md5.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kzlogic {

namespace {

// Low byte first: 0x1234 is stored as 34 12. The put helpers do not grow b, so the caller must
// have sized it beforehand.
void put_u16(Bytes &b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}
void put_u32(Bytes &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}
uint16_t get_u16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t get_u32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// A text field: the first n bytes of s, zero-padded.
void put_text(Bytes &b, size_t off, const std::string &s, size_t n) {
    // The padding comes from the caller's zeroed buffer, as only the text is copied. A text of n
    // bytes or more fills the field with no terminator.
    std::memcpy(&b[off], s.data(), std::min(n, s.size()));
}

// One named bit field: pos is its lowest bit, width its number of bits.
struct CondField {
    const char *name;
    unsigned pos, width;
};
// The room-state word: bit fields counted from bit 0.
const CondField kCondFields[] = {
    {"DevActionOutFlag", 0, 1}, {"RoomState", 1, 3},      {"EleCtrlFlag", 4, 1},    {"EleState", 5, 3},
    {"DndState", 8, 3},         {"CleanState", 11, 3},    {"CallState", 14, 3},     {"WashState", 17, 3},
    {"CheckOutState", 20, 3},   {"WaitState", 23, 3},     {"SosState", 26, 3},      {"RentState", 29, 3},
    {"LockState", 32, 3},       {"LuggageState", 35, 3},  {"StrongState", 38, 3},   {"DoorState", 41, 3},
    {"WarningState", 44, 3},    {"BacklightState", 47, 3}, {"SeasonState", 50, 3},  {"TimeState", 53, 3},
    {"NeightFlag", 56, 1},      {"NeightState", 57, 2},
};

// The index is the type code, so DEV_RS485_SWT is 6. Inserting or reordering names would change
// the codes of the ones after them.
const char *const kTypeNames[] = {
    "Dev_Host_Invalid", "Dev_Host_HVout", "Dev_Host_LVinput", "Dev_Host_LVoutput", "Dev_Host_Service",
    "Dev_NodeCurtain", "DEV_RS485_SWT", "DEV_RS485_TEMP", "DEV_RS485_INFRARED", "DEV_RS485_AirDetect",
    "DEV_RS485_CARD", "DEV_RS485_HEATER", "Dev_RCU_NET", "DEV_RS485_CURTAIN", "DEV_RS485_RELAY",
    "DEV_RS485_IR_SEND", "DEV_RS485_DIMMING", "DEV_RS485_TRAIC", "DEV_RS485_STRIP", "DEV_RS485_CoreCtrl",
    "DEV_RS485_WxLock", "DEV_RS485_MUSIC", "DEV_NET_ROOMSTATE", "Dev_Host_PWMLight", "DEV_RS485_PWM",
    "DEV_PB_LED", "DEV_RCU_POWER", "DEV_RS485_H3_IO_SWT", "DEV_RS485_H3_IO_EXP", "DEV_RS485_H3_IO_POWER",
    "DEV_RS485_RFGatewayCycle", "DEV_RS485_RFGatewayHost", "DEV_RS485_RFGatewayDoor", "DEV_RS485_AirReveal",
    "DEV_RS485_RFGatewayRelayPir", "Dev_Host_TimeCtrl", "Dev_Rs458_MonitorCtrl", "Dev_Rs458_RotaryCtrl",
    "Dev_BUS_N7IO", "Dev_RS485_CardState", "DEV_RS485_FreshAir", "DEV_RS485_FaceMach", "DEV_Center_Control",
    "DEV_Domain_Control", "DEV_RS485_LCD", "DEV_Virtual_NoCard", "DEV_Virtual_Card", "DEV_Virtual_Time",
    "Dev_Rs485_DM60", "Dev_Rs485_DM60_LD", "Dev_Rs485_DM60_LS", "Dev_Rs485_DM60_Relay",
    "DEV_Virtual_ColorTemp", "Dev_485_BLE_Music", "DEV_Carbon_Saved", "Dev_Scene_Restore",
    "Dev_Virtual_GlobalSet", "Dev_Energy_Monitor", "Dev_Virtual_HaWeiAP", "Dev_NOR_ZoneControl",
};

// Base 0 lets strtoul take decimal, 0x hex and leading-zero octal, so "0x10" gives 16 and "010"
// gives 8. Trailing characters are refused, and a number too big for unsigned long comes back as
// ULONG_MAX, which the range test rejects for the callers' limit of 255. *out is set only on
// success.
bool parse_number(const std::string &s, unsigned long max, unsigned long *out) {
    if (s.empty()) return false;
    char *end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (*end != '\0' || v > max) return false;
    *out = v;
    return true;
}

} // namespace

// ---------------------------------------------------------------- payloads

Bytes info_payload(const Info &i) {
    // The buffer holds at least 212 bytes while it is filled, so the fixed offsets stay in range
    // even when a shorter payload is asked for; the resize at the end makes the cut.
    Bytes p(std::max<size_t>(i.payload_len, 212), 0);
    put_text(p, 0, i.author, 32);
    std::memcpy(&p[32], i.tool_version.data(), 4);
    p[36] = uint8_t(i.year >> 8);
    p[37] = uint8_t(i.year);
    p[38] = i.month;
    p[39] = i.day;
    p[40] = i.hour;
    p[41] = i.minute;
    p[42] = i.second;
    put_text(p, 43, i.hotel_name, 32);
    put_u32(p, 75, i.project_code);
    put_text(p, 79, i.group_name, 32);
    put_text(p, 111, i.room_type, 32);
    std::memcpy(&p[143], i.data_version.data(), 3);
    // A negative zone is stored in two's complement: -5 becomes 0xFFFB, bytes FB FF.
    put_u16(p, 210, uint16_t(i.timezone));
    p.resize(i.payload_len);
    return p;
}

Bytes device_payload(const Device &d) {
    Bytes p(kDeclarationLen, 0);
    p[0] = d.type;
    p[1] = d.addr;
    p[2] = d.port;
    put_u32(p, 3, d.baud);
    p[7] = d.version;
    p[8] = d.retry;
    put_u16(p, 9, d.wait_ms);
    std::memcpy(&p[11], d.ipaddr.data(), 4);
    p[15] = d.parent_type;
    p[16] = d.parent_addr;
    p[17] = d.parent_port;
    std::memcpy(&p[18], d.lin.data(), 5);
    std::memcpy(&p[23], d.priproperty.data(), 10);
    std::memcpy(&p[33], d.remain.data(), 42);
    // An override changes only the stored count. The tables below are still written from the
    // vectors, so count and contents can be made to disagree.
    put_u16(p, 75, d.input_num.value_or(uint16_t(d.inputs.size())));
    put_u16(p, 77, d.output_num.value_or(uint16_t(d.output_names.size())));
    for (const auto &in : d.inputs) p.insert(p.end(), in.begin(), in.end());
    for (const auto &name : d.output_names) {
        // Each name gets a zeroed 32-byte slot at the old end of the payload. With two inputs, one
        // output name and no family bytes the payload is 79 + 8 + 32 = 119 bytes.
        size_t off = p.size();
        p.resize(off + 32, 0);
        put_text(p, off, name, 32);
    }
    p.insert(p.end(), d.family.begin(), d.family.end());
    return p;
}

Bytes action_payload(const Action &a) {
    // Sized for the fixed part and all 8-byte output records up front: three outputs give 116 + 24
    // = 140 bytes. Fixed bytes that are not assigned below stay 0.
    Bytes p(kActionFixedLen + 8 * a.outputs.size(), 0);
    p[0] = a.in_type;
    p[1] = a.in_addr;
    put_u16(p, 2, a.event_no);
    put_u16(p, 4, a.in_loop);
    put_u16(p, 6, a.in_event);
    // The 64-bit condition word goes into bytes 8 to 15, lowest byte first, so bit 0 of the word
    // is bit 0 of byte 8.
    for (int b = 0; b < 8; b++) p[8 + b] = uint8_t(a.conditions >> (8 * b));
    p[48] = a.mode;
    put_text(p, 49, a.name, 32);
    put_u16(p, 81, a.number);
    p[115] = a.output_count.value_or(uint8_t(a.outputs.size()));
    for (size_t k = 0; k < a.outputs.size(); k++) {
        const Output &o = a.outputs[k];
        size_t off = kActionFixedLen + 8 * k;
        p[off] = o.dev_type;
        p[off + 1] = o.dev_addr;
        put_u16(p, off + 2, o.loop);
        p[off + 4] = o.way;
        p[off + 5] = o.value;
        p[off + 6] = o.delay;
        p[off + 7] = o.unit;
    }
    return p;
}

// Replaces one field and keeps the other bits. RoomState 5 has pos 1 and width 3: the mask is 0x0E
// and the bits set are 0x0A. A value of 8 does not fit three bits, so the result is false and
// *word stays as it was.
bool cond_set(uint64_t *word, const std::string &field, unsigned value) {
    for (const CondField &f : kCondFields) {
        if (field != f.name) continue;
        if (value >= (1u << f.width)) return false;
        uint64_t mask = ((uint64_t(1) << f.width) - 1) << f.pos;
        *word = (*word & ~mask) | (uint64_t(value) << f.pos);
        return true;
    }
    return false;
}

std::vector<std::string> cond_fields() {
    std::vector<std::string> names;
    for (const CondField &f : kCondFields) names.push_back(f.name);
    return names;
}

// ---------------------------------------------------------------- frames and the file

Frame &Writer::raw(uint8_t type, Bytes payload) {
    frames.push_back(Frame{});
    frames.back().type = type;
    frames.back().payload = std::move(payload);
    return frames.back();
}

// Bitwise and low bit first, hence the right shifts and the reflected polynomial 0xA001. With n ==
// 0 the start value 0xFFFF is returned.
uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

namespace {

// One frame: the CRC covers the stored bytes with its own two taken as 0, and the stored
// length is what the frame claims, whatever its real size.
Bytes frame_bytes(uint8_t type, const Bytes &payload, uint16_t length, uint16_t serial, uint16_t count,
                  bool bad_crc) {
    Bytes f(kFrameHead + payload.size(), 0);
    f[0] = 0xCC;
    f[1] = 0xC0;
    put_u16(f, 2, length);
    put_u16(f, 6, serial);
    put_u16(f, 8, count);
    f[10] = type;
    std::copy(payload.begin(), payload.end(), f.begin() + kFrameHead);
    // Bytes 4 and 5 are still 0 at this point, as the CRC rule requires, so the CRC must be stored
    // after this call.
    uint16_t crc = crc16(f.data(), f.size());
    // Adding one always gives a different value, as 0xFFFF wraps to 0.
    if (bad_crc) crc = uint16_t(crc + 1);
    put_u16(f, 4, crc);
    return f;
}

} // namespace

Bytes Writer::data() const {
    Bytes out;
    // Counts only the queued frames. Filler frames are not included and carry serial and count 0
    // themselves.
    uint16_t count = uint16_t(frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        const Frame &f = frames[i];
        out.insert(out.end(), f.junk_before.begin(), f.junk_before.end());
        uint16_t len = f.length.value_or(uint16_t(kFrameHead + f.payload.size()));
        Bytes b = frame_bytes(f.type, f.payload, len, f.serial.value_or(uint16_t(i + 1)), f.count.value_or(count),
                              f.bad_crc);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.insert(out.end(), trailing_junk.begin(), trailing_junk.end());
    // Does nothing when the data already reach fill_to; they are never cut down to it.
    while (out.size() < fill_to) {
        size_t room = fill_to - out.size();
        if (room < kFrameHead) {
            out.resize(fill_to, 0);
            break;
        }
        size_t len = std::min(room, kFrameMax);
        // With 1540 bytes left, a full 1536-byte frame would leave 4, too few for a head. The
        // frame is cut to 1529 instead, and the next pass fills the last 11 with a frame that has
        // no payload.
        if (room - len > 0 && room - len < kFrameHead) len = room - kFrameHead; // leave room for a frame head
        Bytes b = frame_bytes(0, Bytes(len - kFrameHead, 0x5A), uint16_t(len), 0, 0, false);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Header Writer::header() const {
    Bytes d = data();
    Header h;
    h.flag = flag.value_or(kFlag);
    h.length = length.value_or(uint32_t(d.size()));
    // The kzlogic:: prefix is needed because the member md5 hides the function of that name.
    h.md5 = md5.value_or(kzlogic::md5(d.data(), d.size()));
    if (wrong_md5) h.md5[0] ^= 0x5A;
    return h;
}

// header() builds the data for itself, and the second build here gives the same bytes because
// nothing in the writer changes in between.
Bytes Writer::file() const {
    Bytes out = header_bytes(header());
    Bytes d = data();
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

Bytes header_bytes(const Header &h) {
    Bytes b(kHeaderLen, 0);
    put_u32(b, 0, h.flag);
    put_u32(b, 4, h.length);
    std::copy(h.md5.begin(), h.md5.end(), b.begin() + 8);
    return b;
}

// On a short input it returns false and leaves *h untouched. The flag is not judged here;
// check_file does that.
bool header_parse(const uint8_t *p, size_t n, Header *h) {
    if (n < kHeaderLen) return false;
    h->flag = get_u32(p);
    h->length = get_u32(p + 4);
    std::copy(p + 8, p + 24, h->md5.begin());
    return true;
}

// ---------------------------------------------------------------- checking

Check check_file(const uint8_t *p, size_t n) {
    Check c;
    c.header_ok = header_parse(p, n, &c.header);
    // Without a full header there is no data to point at, so the other checks keep their false
    // defaults.
    if (!c.header_ok) {
        c.problems.push_back("shorter than the 24-byte header");
        return c;
    }
    const uint8_t *d = p + kHeaderLen;
    size_t size = n - kHeaderLen;
    c.flag_ok = c.header.flag == kFlag;
    if (!c.flag_ok) c.problems.push_back("flag is not 0xCC060001");
    c.length_ok = c.header.length == size && size <= kDataMax;
    if (c.header.length != size) c.problems.push_back("header length differs from the data size");
    if (size > kDataMax) c.problems.push_back("data larger than the flash area (0x6FE00 bytes)");
    c.md5_ok = kzlogic::md5(d, size) == c.header.md5;
    if (!c.md5_ok) c.problems.push_back("MD5 of the data differs from the header's");

    // The unit's scan: a frame start, a length that fits, a good CRC; else one byte on.
    size_t limit = std::min<size_t>(size, c.header.length);
    size_t pos = 0;
    size_t bad_crc = 0;
    while (pos < limit) {
        // Four bytes must remain so that the marker and the length field can both be read.
        if (pos + 4 > limit || d[pos] != 0xCC || d[pos + 1] != 0xC0) {
            c.skipped++;
            pos++;
            continue;
        }
        uint16_t len = get_u16(d + pos + 2);
        // The lower bound also guarantees that the CRC, serial, count and type bytes read below
        // lie inside the frame.
        if (len < kFrameHead || len > kFrameMax || pos + len > limit) {
            c.skipped++;
            pos++;
            continue;
        }
        // Works on a copy because the CRC field has to be zeroed before the sum is taken, and the
        // input is const.
        Bytes f(d + pos, d + pos + len);
        uint16_t stored = get_u16(&f[4]);
        f[4] = f[5] = 0;
        if (crc16(f.data(), f.size()) != stored) {
            // Moves on by one byte, not by len: the length may itself be wrong, and a good frame
            // could start inside the claimed span.
            bad_crc++;
            c.skipped++;
            pos++;
            continue;
        }
        c.frames.push_back(FrameSeen{pos, len, get_u16(d + pos + 6), get_u16(d + pos + 8), d[pos + 10]});
        pos += len;
    }
    // Skipped bytes alone raise no problem, so junk between good frames is counted yet does not
    // make the file faulty.
    if (bad_crc) c.problems.push_back(std::to_string(bad_crc) + " frame start(s) with a bad CRC");
    return c;
}

// ---------------------------------------------------------------- helpers

Digest md5(const uint8_t *p, size_t n) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, n, p);
    Digest d;
    md5_digest(&ctx, d.size(), d.data());
    return d;
}

std::string hex(const Digest &d) {
    // Two digits for each of the 16 bytes plus the terminator. Every snprintf writes its own
    // terminator, which the next one overwrites.
    char s[33];
    for (size_t i = 0; i < d.size(); i++) std::snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// Unknown types, such as the filler's 0, get a placeholder text instead of null, so the result can
// go straight to printf.
const char *frame_type_name(uint8_t type) {
    switch (type) {
    case FT_LogicInfo: return "LogicInfo";
    case FT_Global: return "Global";
    case FT_DeviceExist: return "DeviceExist";
    case FT_DeviceAction: return "DeviceAction";
    case FT_VoiceMap: return "VoiceMap";
    case FT_DevCheckMap: return "DevCheckMap";
    case FT_VCCondition: return "VCCondition";
    case FT_VCPortInfor: return "VCPortInfor";
    case FT_ColorTempMap: return "ColorTempMap";
    case FT_VCProperty: return "VCProperty";
    case FT_ZoneControl: return "ZoneControl";
    default: return "(skipped type)";
    }
}

// Tries the table, then the two names whose codes lie outside it, then a number up to 255. Names
// must match exactly, including case, and *code is untouched on failure.
bool device_type_code(const std::string &name, uint8_t *code) {
    for (size_t i = 0; i < sizeof kTypeNames / sizeof kTypeNames[0]; i++) {
        if (name == kTypeNames[i]) {
            *code = uint8_t(i);
            return true;
        }
    }
    if (name == "Dev_BUS_N7IO_Record") return *code = 0xF1, true;
    if (name == "DEV_PCTEST_TYPE") return *code = 0xF2, true;
    unsigned long v;
    if (!parse_number(name, 255, &v)) return false;
    *code = uint8_t(v);
    return true;
}

bool port_code(const std::string &name, uint8_t *code) {
    // In the order of the Port enum, since the index becomes the code: "poll" gives 1, as ListPoll
    // does.
    static const char *const kPorts[] = {"local", "poll", "active", "bus"};
    for (uint8_t i = 0; i < 4; i++) {
        if (name == kPorts[i]) {
            *code = i;
            return true;
        }
    }
    unsigned long v;
    if (!parse_number(name, 255, &v)) return false;
    *code = uint8_t(v);
    return true;
}

} // namespace kzlogic
