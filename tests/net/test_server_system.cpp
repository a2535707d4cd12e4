// The whole unit against a hotel server and a PC tool over real loopback UDP: it registers,
// asks for rent and time and takes the answers, reports its reboot, sends periodic reports
// every 54 s and device-state reports that the server acknowledges, takes register writes
// and reads, and passes a PC tool's frames through to a simulated device on the ACTIVE line,
// returning its answer and, when the device stays silent, the time-out notice.
#include <gtest/gtest.h>

#include <cstring>

#include "board/board_time.h"
#include "board/flash_map.h"
#include "board/register_block.h"
#include "board/rtc.h"
#include "board/sram_map.h"
#include "board/uart.h"
#include "logic/dev_action.h"
#include "net/room_state.h"
#include "net/udp_frame.h"
#include "net_unit.h"
#include "sim_bus/sim_bus.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kServer[4] = {10, 1, 2, 9};
const uint8_t kPc[4] = {10, 1, 2, 77};
const uint8_t kDns[4] = {10, 1, 2, 53};

// What the scenario saw inside the unit, written into the probe's user area.
struct Findings {
    uint8_t room_state;
    uint8_t time_sync;
    uint8_t day_start, day_end;
    S_RTC server_time;
    uint32_t pc_heard; // datagrams the PC tool received
    uint8_t pc_71[64]; // the first 0x71 frame's first bytes
    uint16_t pc_71_len;
    uint8_t pc_notice[19];
    uint8_t device_heard;
};
Findings *findings() { return reinterpret_cast<Findings *>(net_probe()->user); }

void reply_later(NetPeer &p, const Bytes &f, uint32_t ms = 20) {
    net_peer_send_at(p, hb_now_ns() + ms * MS, server_info.local_port, f);
}

// The hotel server: answers registration, rent (2: rented), time (with day hours) and
// acknowledges every report.
void server_heard(NetPeer &p, const NetDatagram &d) {
    if (d.data.size() < UDP_FRAME_MIN_LEN) return;
    const uint8_t cmd = d.data[8];
    const uint16_t no = frame_no_of(d.data);
    switch (cmd) {
    case 0x01:
        if (d.data.size() == UDP_REGISTER_LEN) reply_later(p, udp_frame(0x01, 0xFFFF));
        break;
    case 0x32: reply_later(p, udp_frame(0x32, no, {2})); break;
    case 0x08: reply_later(p, udp_frame(0x08, no, {0xEA, 0x07, 6, 15, 1, 12, 30, 0, 7, 19})); break;
    case 0x33:
    case 0x34:
    case 0x35:
    case 0x36: reply_later(p, udp_frame(cmd, no)); break;
    default: break;
    }
}

void pc_heard(NetPeer &, const NetDatagram &d) {
    Findings *f = findings();
    f->pc_heard++;
    if (d.data.size() >= 17 && d.data[8] == 0x71 && f->pc_71_len == 0) {
        f->pc_71_len = uint16_t(d.data.size());
        std::memcpy(f->pc_71, d.data.data(), std::min<size_t>(d.data.size(), sizeof f->pc_71));
    }
    if (d.data.size() == 19 && d.data[8] == 0x70 && d.data[15] == 3) std::memcpy(f->pc_notice, d.data.data(), 19);
}

const Bytes kDeviceAnswer = {0x20, 0x01, 0x06, 0x00, 0x05, 0xAA};

void scenario(void *) {
    static NetPeer server, pc;
    static DnsFake dns;
    static sim::BoardLine active(USART_2);
    static sim::Device device(active, 9600, 0x20);
    const uint8_t ip[4] = {10, 1, 2, 20}, gw[4] = {10, 1, 2, 1}, mask[4] = {255, 255, 255, 0};
    reg_flash_bytes(0x00, ip, 4);
    reg_flash_bytes(0x0C, gw, 4);
    reg_flash_bytes(0x08, mask, 4);
    reg_flash_bytes(0x10, kDns, 4);
    reg_flash_dw(0x30, 0xFF010102); // no DHCP, static block, local server
    reg_flash_bytes(0x18, kServer, 4);
    reg_flash_dw(0x1C, 3339);
    reg_flash_dw(Register_RoomRent_OFFSET, 16);
    dns_fake_start(dns, 53);
    uint8_t host[4];
    net_block().addr(9, host);
    net_peer_open(server, host, 3339);
    server.on_recv = server_heard;
    net_block().addr(77, host);
    net_peer_open(pc, host, 5077);
    pc.on_recv = pc_heard;

    // The device answers the first frame it hears and is silent to the rest.
    device.on_frame = [](sim::Device &dv, const sim::Frame &f) {
        if (f.garbled) return;
        if (findings()->device_heard++ == 0) dv.reply(5 * MS, kDeviceAnswer);
    };

    // Three device-state records at 20 s.
    hb_schedule(20000 * MS, [](void *) {
        Udp_Addtion_Roomstate(6, 0x12, 3, 1);
        Udp_Addtion_Roomstate(6, 0x12, 4, 2);
        Udp_Addtion_Roomstate(13, 2, 0, 1);
    }, nullptr);
    // The server writes the room number, then reads it back.
    hb_schedule(25000 * MS, [](void *) {
        Bytes w = {1, 0x44, 0, 0, 0, 0xB1, 0x04, 0, 0};
        net_peer_send_at(server, hb_now_ns(), server_info.local_port, udp_frame(0x31, 0x0501, w));
        net_peer_send_at(server, hb_now_ns() + 1000 * MS, server_info.local_port,
                         udp_frame(0x30, 0x0502, {1, 0x44, 0, 0, 0}));
    }, nullptr);
    // The PC tool puts the ACTIVE port into pass-through at 9600 for 60 s and sends two
    // frames: the device answers the first, not the second (2 s time-out).
    hb_schedule(30000 * MS, [](void *) {
        const uint16_t port = server_info.local_port;
        net_peer_send_at(pc, hb_now_ns(), port, udp_frame(0x70, 0x0601, {2, 2, 1, 30, 2}));
        net_peer_send_at(pc, hb_now_ns() + 200 * MS, port, udp_frame(0x70, 0x0602, {3, 2, 2, 0x20, 0x06, 0x01}));
        net_peer_send_at(pc, hb_now_ns() + 3000 * MS, port, udp_frame(0x70, 0x0603, {3, 2, 2, 0x20, 0x06, 0x02}));
    }, nullptr);
    // What only the unit's RAM knows, just before the end.
    hb_schedule(119000 * MS, [](void *) {
        Findings *f = findings();
        f->room_state = DevAction_RoomState_Get();
        f->time_sync = DevActionGlobal.TimeSyncFlag;
        f->day_start = DevActionGlobal.DayStart;
        f->day_end = DevActionGlobal.DayEnd;
        f->server_time = Net_RTC_Data;
    }, nullptr);
}

std::vector<hb_net_sent> to(const uint8_t *ip, int cmd) { return net_sent_frames(cmd, ip); }
double ms_between(uint64_t a, uint64_t b) { return (double(b) - double(a)) / double(MS); }

TEST(ServerSystem, UnitRegistersReportsAndTakesServerAndPcCommandsOverUdp) {
    hb_config cfg = net_unit_config();
    net_map(cfg, kServer, 9);
    net_map(cfg, kDns, 53);
    net_map(cfg, kPc, 77);
    const auto v = net_unit_run(cfg, 120 * 1000 * MS, scenario, nullptr);
    ASSERT_FALSE(v.empty());
    const Findings &f = *findings();

    // Registered; rent and time asked once each and taken.
    EXPECT_EQ(to(kServer, 0x32).size(), 1u);
    EXPECT_EQ(to(kServer, 0x08).size(), 1u);
    EXPECT_EQ(to(kServer, 0x33).size(), 1u) << "the reboot report, acknowledged at once";
    EXPECT_EQ(f.room_state, 1);
    EXPECT_EQ(sram_dw(SRAM_Register_Start_Addr + Register_RoomRent_OFFSET), 2u);
    EXPECT_EQ(f.time_sync, 3);
    EXPECT_EQ(f.day_start, 7);
    EXPECT_EQ(f.day_end, 19);
    const S_RTC want = {0x00, 0x30, 0x12, 0x01, 0x15, 0x06, 0x26};
    EXPECT_EQ(0, std::memcmp(&f.server_time, &want, sizeof want));

    // Periodic reports every 54 s.
    const auto periodic = to(kServer, 0x34);
    ASSERT_EQ(periodic.size(), 2u);
    EXPECT_NEAR(ms_between(periodic[0].t_ns, periodic[1].t_ns), 54000.0, 150.0);

    // The three records go in one report within a scan tick, acknowledged: no retry, the
    // ring empty afterwards. No report came before them: nothing spurious after power-on.
    const auto state = to(kServer, 0x36);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_GT(state[0].t_ns, 20000 * MS);
    EXPECT_LT(state[0].t_ns, 20000 * MS + 1100 * MS);
    EXPECT_EQ(state[0].data[22], 3);
    EXPECT_EQ(sram_dw(SRAM_RoomState_ReadPtr_Addr), sram_dw(SRAM_RoomState_WritePtr_Addr));
    EXPECT_TRUE(to(kServer, 0x35).empty());

    // 0x31 then 0x30: written, saved, read back.
    const auto w = to(kServer, 0x31);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].data[15], 1);
    uint32_t saved;
    std::memcpy(&saved, hb_flash() + FLASH_Register_Start_Addr + Register_RoomNumber_OFFSET, 4);
    EXPECT_EQ(saved, 1201u);
    const auto r = to(kServer, 0x30);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].len, 26);
    EXPECT_EQ(Bytes(r[0].data + 15, r[0].data + 24), (Bytes{1, 0x44, 0, 0, 0, 0xB1, 0x04, 0, 0}));

    // Pass-through: the set is answered, the device's answer comes back in a 0x71 frame
    // (port 2, 9600 baud), and the silent second frame ends in the notice.
    const auto set = to(kPc, 0x70);
    ASSERT_GE(set.size(), 2u);
    EXPECT_EQ(Bytes(set[0].data + 15, set[0].data + 17), (Bytes{2, 1}));
    EXPECT_EQ(f.device_heard, 2);
    ASSERT_EQ(f.pc_71_len, 17 + kDeviceAnswer.size() + 2);
    EXPECT_EQ(Bytes(f.pc_71 + 15, f.pc_71 + 17), (Bytes{2, 1}));
    EXPECT_EQ(Bytes(f.pc_71 + 17, f.pc_71 + 17 + kDeviceAnswer.size()), kDeviceAnswer);
    EXPECT_EQ(Bytes(f.pc_notice + 15, f.pc_notice + 17), (Bytes{3, 3}));
    const auto notice = to(kPc, 0x70);
    EXPECT_GT(notice.back().t_ns, 33000 * MS + 1900 * MS) << "after the frame's 2 s";
}

} // namespace
