// The logic-file writer: builds the room's configuration file as the PC configuration tool
// does, from plain descriptions of the project, the devices, the actions and raw frames.
// Tests of every subsystem use it for their fixtures, and the kzlogic tool turns a room
// description into a file with it.
//
// A file on disk is the 24-byte header (flag 0xCC060001, data length, MD5 of the data; all
// little-endian) followed by the data: frames back to back, each
//   CC C0, length u16 (whole frame), CRC-16/MODBUS u16 (over the frame with these two bytes
//   taken as 0), serial number u16, frame count u16, type, payload.
// The unit stores the data at flash 0x090200 and the header at 0x090000.
//
// Everything can also be written wrong on purpose: a frame's length, serial number, count or
// CRC, junk between frames, short payloads, a wrong flag, length or MD5 in the header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kzlogic {

using Bytes = std::vector<uint8_t>;
using Digest = std::array<uint8_t, 16>;

constexpr uint32_t kFlag = 0xCC060001u;
constexpr size_t kHeaderLen = 24;
constexpr size_t kDataMax = 0x6FE00;   // data bytes the flash area holds (0x090200..0x0FFFFF)
constexpr size_t kFrameHead = 11;      // frame bytes before the payload
constexpr size_t kFrameMax = 1536;     // longest frame the unit's scan accepts
constexpr size_t kFirstFrameMax = 1024; // longest first frame the information reader accepts

enum FrameType : uint8_t {
    FT_LogicInfo = 1,
    FT_Global = 2,
    FT_DeviceExist = 3,
    FT_DeviceAction = 4,
    FT_VoiceMap = 5,
    FT_DevCheckMap = 7,
    FT_VCCondition = 8,
    FT_VCPortInfor = 9,
    FT_ColorTempMap = 10,
    FT_VCProperty = 11,
    FT_ZoneControl = 12,
};

// Ports of a device declaration.
enum Port : uint8_t { ListLocal = 0, ListPoll = 1, ListActive = 2, ListBus = 3 };

// Delay units of an output.
enum DelayUnit : uint8_t { DELAY_NONE = 0, DELAY_MS = 1, DELAY_S = 2, DELAY_MIN = 3, DELAY_HOUR = 4 };

// ---------------------------------------------------------------- the project (LogicInfo)
struct Info {
    std::string author;               // 32 bytes
    std::array<uint8_t, 4> tool_version{};
    uint16_t year = 2024;             // stored big-endian
    uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::string hotel_name;           // 32 bytes
    uint32_t project_code = 0;
    std::string group_name;           // 32 bytes
    std::string room_type;            // 32 bytes
    std::array<uint8_t, 3> data_version{};
    int16_t timezone = 0;             // hours, at payload offset 210
    size_t payload_len = 212;         // shorter cuts the payload (the time zone then reads 0)
};
Bytes info_payload(const Info &info);

// ---------------------------------------------------------------- a device (DeviceExist)
// The common 79-byte declaration, the per-input configurations, the output names, and
// family bytes after them.
struct Device {
    uint8_t type = 0;
    uint8_t addr = 0;
    uint8_t port = ListLocal;
    uint32_t baud = 0;
    uint8_t version = 0;
    uint8_t retry = 0;
    uint16_t wait_ms = 0;
    std::array<uint8_t, 4> ipaddr{};
    uint8_t parent_type = 0, parent_addr = 0, parent_port = 0;
    std::array<uint8_t, 5> lin{};
    std::array<uint8_t, 10> priproperty{};
    std::array<uint8_t, 42> remain{};
    std::vector<std::array<uint8_t, 4>> inputs;  // one 4-byte configuration per input loop
    std::vector<std::string> output_names;       // one 32-byte name per output loop
    Bytes family;                                // bytes after the tables
    std::optional<uint16_t> input_num;           // overrides of the counts (else the sizes)
    std::optional<uint16_t> output_num;
};
constexpr size_t kDeclarationLen = 79;
Bytes device_payload(const Device &dev);

// ---------------------------------------------------------------- an action (DeviceAction)
struct Output {
    uint8_t dev_type = 0;  // 0: a scene
    uint8_t dev_addr = 0;
    uint16_t loop = 0;     // from 1 for devices; the scene number for a scene
    uint8_t way = 0;       // control way (low byte of the state)
    uint8_t value = 0;     // high byte of the state
    uint8_t delay = 0;     // count; 0 = at once
    uint8_t unit = DELAY_NONE;
};

struct Action {
    uint8_t in_type = 0;
    uint8_t in_addr = 0;
    uint16_t event_no = 0;
    uint16_t in_loop = 0;  // from 1
    uint16_t in_event = 0;
    uint64_t conditions = 0;
    uint8_t mode = 0;
    std::string name;      // 32 bytes
    uint16_t number = 0;
    std::vector<Output> outputs;
    std::optional<uint8_t> output_count; // override of byte 115 (else the number of outputs)
};
constexpr size_t kActionFixedLen = 116;
Bytes action_payload(const Action &act);

// Room-state word fields by name ("RoomState", "EleState", "DndState", ... "NeightState"):
// false when the name is unknown or the value does not fit the field.
bool cond_set(uint64_t *word, const std::string &field, unsigned value);
// The field names in bit order, for messages.
std::vector<std::string> cond_fields();

// ---------------------------------------------------------------- frames and the file
struct Frame {
    uint8_t type = 0;
    Bytes payload;
    std::optional<uint16_t> length;  // written length (else 11 + payload)
    std::optional<uint16_t> serial;  // else the position in the file, from 1
    std::optional<uint16_t> count;   // else the number of frames
    bool bad_crc = false;            // store the CRC plus one
    Bytes junk_before;               // bytes placed before the frame
};

struct Header {
    uint32_t flag = kFlag;
    uint32_t length = 0;
    Digest md5{};
};
Bytes header_bytes(const Header &h);
bool header_parse(const uint8_t *p, size_t n, Header *h);

class Writer {
public:
    Frame &info(const Info &i) { return raw(FT_LogicInfo, info_payload(i)); }
    Frame &device(const Device &d) { return raw(FT_DeviceExist, device_payload(d)); }
    Frame &action(const Action &a) { return raw(FT_DeviceAction, action_payload(a)); }
    Frame &raw(uint8_t type, Bytes payload);

    // The data: every frame (with its junk), then the trailing junk, then the filler.
    Bytes data() const;
    // The header for the data, with the overrides below.
    Header header() const;
    // Header and data: the file as the download stores it and kzlogic writes it.
    Bytes file() const;

    std::vector<Frame> frames;
    Bytes trailing_junk;
    // Fill the data up to this many bytes with frames of type 0 (skipped by the unit), the
    // last one cut to fit; a remainder below one frame head is junk bytes 0.
    size_t fill_to = 0;
    // Header overrides.
    std::optional<uint32_t> flag;
    std::optional<uint32_t> length;
    std::optional<Digest> md5;
    bool wrong_md5 = false; // the right digest with its first byte changed
};

// ---------------------------------------------------------------- checking a file
struct FrameSeen {
    size_t offset = 0;   // in the data
    uint16_t length = 0;
    uint16_t serial = 0;
    uint16_t count = 0;
    uint8_t type = 0;
};

struct Check {
    bool header_ok = false; // 24 bytes present
    Header header;
    bool flag_ok = false;
    bool length_ok = false; // equals the data size and fits the area
    bool md5_ok = false;
    std::vector<FrameSeen> frames;  // frames with a good CRC, as the unit's scan finds them
    size_t skipped = 0;             // data bytes the scan stepped over
    std::vector<std::string> problems;
    bool ok() const { return header_ok && flag_ok && length_ok && md5_ok && problems.empty(); }
};
// Checks a whole file (header and data) the way the unit reads it.
Check check_file(const uint8_t *p, size_t n);

// ---------------------------------------------------------------- helpers
uint16_t crc16(const uint8_t *p, size_t n); // CRC-16/MODBUS
Digest md5(const uint8_t *p, size_t n);
std::string hex(const Digest &d);
const char *frame_type_name(uint8_t type);

// Device types by their names in the firmware (e.g. "DEV_RS485_SWT"), or by number.
bool device_type_code(const std::string &name, uint8_t *code);
bool port_code(const std::string &name, uint8_t *code);

} // namespace kzlogic
