// What the tests of the bus I/O module, its views, the relay drivers and the service device
// share: logic-file declarations, readers of the room-state ring, the fault ring and the
// event log, and observers of the PC-test reports.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "board/event_log.h"
#include "board/sram_map.h"
#include "board_fixture.h"
#include "bus/dev_list.h"
#include "logic/logic_file.h"
#include "net/room_state.h"
#include "net/udp_pc_test.h"
#include "pctest/pc_test.h"

// The common part of a device declaration.
inline LOGICFILE_DEVICE_INFO io_decl(uint8_t type, uint8_t addr, uint8_t port, uint8_t version, uint16_t inputs = 0,
                                     uint16_t outputs = 0, uint32_t baud = 0) {
    LOGICFILE_DEVICE_INFO d;
    std::memset(&d, 0, sizeof d);
    d.type = type;
    d.addr = addr;
    d.port = port;
    d.baud = baud;
    d.version = version;
    d.input_num = inputs;
    d.output_num = outputs;
    return d;
}

// A DeviceExist payload: the declaration, then one 4-byte entry per input given.
struct Io_Input_Cfg {
    uint8_t type, level, debounce;
};
inline std::vector<uint8_t> io_payload(const LOGICFILE_DEVICE_INFO &d, const std::vector<Io_Input_Cfg> &inputs) {
    std::vector<uint8_t> p(LOGICFILE_DEVICE_INFO_LEN);
    std::memcpy(p.data(), &d, LOGICFILE_DEVICE_INFO_LEN);
    for (const Io_Input_Cfg &c : inputs) p.insert(p.end(), {c.type, c.level, c.debounce, 0});
    return p;
}

struct Io_Record6 {
    uint8_t type, addr;
    uint16_t loop, state;
    bool operator==(const Io_Record6 &o) const {
        return type == o.type && addr == o.addr && loop == o.loop && state == o.state;
    }
};
inline std::ostream &operator<<(std::ostream &os, const Io_Record6 &r) {
    return os << "(" << int(r.type) << ", " << int(r.addr) << ", " << r.loop << ", " << r.state << ")";
}

// Room-state records queued since the ring was emptied (no wrap in these tests).
inline std::vector<Io_Record6> room_state_records() {
    std::vector<Io_Record6> out;
    const uint8_t *s = hb_sram();
    for (uint32_t a = SRAM_RoomState_Start_Addr; a + 6 <= sram_dw(SRAM_RoomState_WritePtr_Addr); a += 6)
        out.push_back({s[a], s[a + 1], uint16_t(s[a + 2] | s[a + 3] << 8), uint16_t(s[a + 4] | s[a + 5] << 8)});
    return out;
}

// Fault records (type, address, fault type, state) since the ring was emptied.
inline std::vector<Io_Record6> fault_records() {
    std::vector<Io_Record6> out;
    const uint8_t *s = hb_sram();
    for (uint32_t a = SRAM_DevFault_Start_Addr; a + 6 <= sram_dw(SRAM_DevFault_WritePtr_Addr); a += 6)
        out.push_back({s[a], s[a + 1], s[a + 4], s[a + 5]});
    return out;
}

// Event-log records of a type, payloads only, since the log was emptied.
inline std::vector<std::vector<uint8_t>> log_records(uint8_t type) {
    std::vector<std::vector<uint8_t>> out;
    const uint8_t *s = hb_sram();
    const uint32_t end = sram_dw(SRAM_LOG_Current_Addr);
    for (uint32_t a = SRAM_LOG_DATA_Start_Addr; a + LOG_RECORD_OVERHEAD <= end;) {
        if (s[a] != LOG_RECORD_HEAD) break;
        const uint16_t len = uint16_t(s[a + 2] | s[a + 3] << 8);
        if (len < LOG_RECORD_OVERHEAD) break;
        if (s[a + 7] == type) out.emplace_back(s + a + 12, s + a + len - 1);
        a += len;
    }
    return out;
}

// The PC-test reports the families made.
struct Io_Pc_Report {
    uint8_t kind, type, addr;
    std::vector<uint8_t> data;
    uint32_t sram_addr;
};
inline std::vector<Io_Pc_Report> pc_reports;
inline std::vector<std::vector<uint8_t>> pc_udp_reports;
inline void pc_reports_watch() {
    pc_reports.clear();
    pc_udp_reports.clear();
    PC_Test_Report_Hook.reported = [](uint8_t kind, uint8_t type, uint8_t addr, uint32_t sram_addr, uint16_t len) {
        const uint8_t *s = hb_sram() + sram_addr;
        pc_reports.push_back({kind, type, addr, std::vector<uint8_t>(s, s + len), sram_addr});
    };
    PC_Test_Report_Hook.reported2 = [](uint8_t kind, uint8_t type, uint8_t addr, const uint8_t *data, uint16_t len) {
        pc_reports.push_back({kind, type, addr, std::vector<uint8_t>(data, data + len), 0});
    };
    Udp_PC_Testing_Reported_Hook = [](const uint8_t *data, uint16_t len, const uint8_t *, uint16_t) {
        pc_udp_reports.emplace_back(data, data + len);
    };
}
inline void pc_reports_unwatch() {
    PC_Test_Report_Hook = {};
    Udp_PC_Testing_Reported_Hook = nullptr;
}
