// The communication task over real loopback UDP, with a peer as the hotel server:
// registration, heartbeat, server silence, periodic reports, retransmission of reports, the
// order of due reports, and the UDP layer's start after a download.
#include <gtest/gtest.h>

#include <cstring>

#include "board/checksum.h"
#include "board/heap.h"
#include "board/sram_map.h"
#include "net/udp_comm.h"
#include "net/udp_frame.h"
#include "net_unit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The unit is configured with these 10.1.2.x addresses, and server_config maps them to hosts 9 and
// 53 of the loopback block, where server_scenario opens the peer and the name server.
const uint8_t kServer[4] = {10, 1, 2, 9};
const uint8_t kDns[4] = {10, 1, 2, 53};

// Behaviour of the fake server, read by server_heard as datagrams arrive. reset_case puts these
// defaults back, so a test sets its fields after that call and before net_unit_run.
struct Server {
    bool answer_registration = true;
    uint16_t reply_no = 0xFFFF;
    uint8_t ack_bits = 0;        // reports the server acknowledges
    uint32_t ack_delay_ms = 100;
    uint16_t ack_no_delta = 0;   // acknowledge with another number
};
Server g_server;

// Turns a report's command byte into its bit of active_cmd_flag. Commands that are not listed give
// 0, which can't match ack_bits, so server_heard leaves them unacknowledged.
uint8_t bit_of(uint8_t cmd) {
    switch (cmd) {
    case 0x35: return UDP_ActSend_PowerChange_Flag;
    case 0x36: return UDP_ActSend_DevState_Flag;
    case 0x34: return UDP_ActSend_Periodic_Flag;
    case 0x33: return UDP_ActSend_Reboot_Flag;
    case 0x32: return UDP_ActSend_RoomState_Flag;
    case 0x08: return UDP_ActSend_TimeSync_Flag;
    default: return 0;
    }
}

// Report senders of the test: a bare frame of the report's command.
uint8_t send_report(uint8_t cmd) {
    uint8_t f[UDP_FRAME_MIN_LEN];
    // The periodic report takes a new number for each frame. The other reports take the number of
    // the running exchange, so a retransmission carries the number of the first transmission and
    // one acknowledgement fits them all.
    const bool acked = cmd != 0x34;
    UDP_Add_Header(f, cmd, UDP_FRAME_MIN_LEN, acked ? UDP_Exchange_Frame_No() : UDP_Frame_No_Next());
    return UDP_Frame_Send(f, UDP_FRAME_MIN_LEN, server_info.dis_ip, server_info.dis_port, true);
}
// The sender table is filled with functions that take no argument, so each command needs its own
// wrapper around send_report.
uint8_t send_35() { return send_report(0x35); }
uint8_t send_36() { return send_report(0x36); }
uint8_t send_34() { return send_report(0x34); }
uint8_t send_33() { return send_report(0x33); }
uint8_t send_32() { return send_report(0x32); }
uint8_t send_08() { return send_report(0x08); }

// Allocated by server_heard when it schedules an acknowledgement and deleted by ack_now after use.
// It holds its own copy of the frame because the datagram's lifetime ends before the delayed call.
struct Ack {
    Bytes frame;
    uint8_t bit;
};
void ack_now(void *arg) {
    Ack *a = static_cast<Ack *>(arg);
    // Stands in for the reports' acknowledgement handlers: the server's echo of the frame.
    Udp_Internal_Report_Ack(a->frame.data(), uint16_t(a->frame.size()), a->bit);
    delete a;
}

void server_heard(NetPeer &p, const NetDatagram &d) {
    // Shorter datagrams are dropped before the command byte at offset 8 and the number at offsets
    // 9 and 10 are read.
    if (d.data.size() < UDP_FRAME_MIN_LEN) return;
    const uint8_t cmd = d.data[8];
    if (cmd == Search_Cmd && d.data.size() == UDP_REGISTER_LEN && g_server.answer_registration) {
        // The reply leaves 50 ms later for the main port the unit has at this moment, which
        // matters because a network restart moves that port.
        net_peer_send_at(p, hb_now_ns() + 50 * MS, server_info.local_port, udp_frame(Search_Cmd, g_server.reply_no));
        return;
    }
    const uint8_t bit = bit_of(cmd);
    if (bit & g_server.ack_bits) {
        Bytes f = d.data;
        // With a delta of 0 the echo keeps the report's number. The number is stored low byte
        // first, so 0x1234 becomes 0x34 at offset 9 and 0x12 at offset 10.
        const uint16_t no = uint16_t(frame_no_of(f) + g_server.ack_no_delta);
        f[9] = uint8_t(no);
        f[10] = uint8_t(no >> 8);
        // The number is covered by the CRC, so the CRC is worked out again over all but the last
        // two bytes and stored there, low byte first.
        const uint16_t c = crc16_modbus(f.data(), f.size() - 2);
        f[f.size() - 2] = uint8_t(c);
        f[f.size() - 1] = uint8_t(c >> 8);
        hb_schedule(hb_now_ns() + g_server.ack_delay_ms * MS, ack_now, new Ack{f, bit});
    }
}

uint32_t g_offline_ms = 0; // register 0x34 (0: not set)
// Extra set-up of one test, called at the end of server_scenario. It is a plain function pointer,
// so only functions and lambdas without captures fit.
void (*g_more)(void) = nullptr;

// Static address, the local server 10.1.2.9:3339 (a peer on block.9), names answered.
void server_scenario(void *) {
    // Both are static because the network callbacks go on using them after this function has
    // returned.
    static NetPeer server;
    static DnsFake dns;
    const uint8_t ip[4] = {10, 1, 2, 20}, gw[4] = {10, 1, 2, 1}, mask[4] = {255, 255, 255, 0};
    reg_flash_bytes(0x00, ip, 4);
    reg_flash_bytes(0x0C, gw, 4);
    reg_flash_bytes(0x08, mask, 4);
    reg_flash_bytes(0x10, kDns, 4);
    reg_flash_dw(0x30, 0xFF010102); // no DHCP, static block, local server
    reg_flash_bytes(0x18, kServer, 4);
    reg_flash_dw(0x1C, 3339);
    // Left unwritten at 0, so that the unit runs with its own default offline time.
    if (g_offline_ms) reg_flash_dw(0x34, g_offline_ms);
    dns_fake_start(dns, 53);
    uint8_t host[4];
    net_block().addr(9, host);
    net_peer_open(server, host, 3339);
    server.on_recv = server_heard;
    // The slots follow the order of the flag bits: the device-state sender is in slot 1 and its
    // flag is 0x02. The ack_bits masks of the tests below rest on the same order.
    UDP_Report_Senders[0] = send_35;
    UDP_Report_Senders[1] = send_36;
    UDP_Report_Senders[2] = send_34;
    UDP_Report_Senders[3] = send_33;
    UDP_Report_Senders[4] = send_32;
    UDP_Report_Senders[5] = send_08;
    if (g_more) g_more();
}

hb_config server_config() {
    hb_config cfg = net_unit_config();
    net_map(cfg, kServer, 9);
    net_map(cfg, kDns, 53);
    return cfg;
}

// Frames the unit sent to the server's address; -1 selects all commands.
std::vector<hb_net_sent> to_server(int cmd = -1) { return net_sent_frames(cmd, kServer); }

// Must come first in a test, since these globals outlive a run and would carry the last test's
// server into the next one.
void reset_case() {
    g_server = Server{};
    g_offline_ms = 0;
    g_more = nullptr;
}

// Both times become double before the subtraction, so a later first time gives a negative result
// instead of an unsigned wrap.
double ms_between(uint64_t a, uint64_t b) { return (double(b) - double(a)) / double(MS); }

TEST(Comm, RegistrationIsRepeatedEvery31sAndTheTenthTimeOutRestartsTheNetwork) {
    reset_case();
    g_server.answer_registration = false;
    // Ten time-outs of about 31 s take some 310 s, so 330 s also covers the restart and the
    // registration after it.
    const auto v = net_unit_run(server_config(), 330 * 1000 * MS, server_scenario, nullptr);
    const auto regs = to_server(Search_Cmd);
    ASSERT_GE(regs.size(), 11u);
    // Compares the first ten registrations only. The gap before the eleventh contains the restart
    // and is tested on its own below.
    for (size_t i = 1; i < 10; i++) {
        const double gap = ms_between(regs[i - 1].t_ns, regs[i].t_ns);
        EXPECT_GT(gap, 30000.0) << i;
        EXPECT_LT(gap, 32100.0) << i;
        EXPECT_EQ(regs[i].local_port, regs[0].local_port);
    }
    const auto restarts = entries_of(v, NET_WAIT_MAC_RESTART);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_GT(restarts[0], regs[9].t_ns + 30000 * MS);
    EXPECT_LT(restarts[0], regs[10].t_ns);
    EXPECT_NE(regs[10].local_port, regs[0].local_port) << "the new start moves the main port";
}

TEST(Comm, OnlineUnitSendsHeartbeats30sAfterItsLastFrameAndPeriodicReportsEvery54s) {
    reset_case();
    // 0x3B is every report bit except bit 2, the periodic report, which is sent without waiting
    // for an acknowledgement.
    g_server.ack_bits = 0x3B;
    const auto v = net_unit_run(server_config(), 125 * 1000 * MS, server_scenario, nullptr);
    const NetSample *online = first_where(v, 0, [](const NetSample &s) { return s.online_state == 3; });
    ASSERT_NE(online, nullptr);
    // The room-rent and time queries and the reboot report go first, one exchange at a time.
    const auto all = to_server();
    std::vector<uint8_t> first_cmds;
    for (const auto &s : all)
        if (s.data[8] != Search_Cmd && first_cmds.size() < 3) first_cmds.push_back(s.data[8]);
    // The reboot report falls due at the first scan tick, after the reply made them due.
    EXPECT_EQ(first_cmds, (std::vector<uint8_t>{0x32, 0x08, 0x33}));
    const auto hearts = to_server(Heart_Cmd);
    ASSERT_GE(hearts.size(), 2u);
    uint64_t before = 0;
    // Keeps overwriting, so it ends with the last frame before the first heartbeat, whatever its
    // command. The 30 s are counted from there.
    for (const auto &s : all)
        if (s.t_ns < hearts[0].t_ns) before = s.t_ns;
    EXPECT_NEAR(ms_between(before, hearts[0].t_ns), 30000.0, 200.0);
    const auto periodic = to_server(In_PeriodicReport_Cmd);
    ASSERT_GE(periodic.size(), 2u);
    EXPECT_NEAR(ms_between(periodic[0].t_ns, periodic[1].t_ns), 54000.0, 150.0);
    EXPECT_NE(frame_no_of(periodic[0].data), frame_no_of(periodic[1].data));
    EXPECT_EQ(entries_of(v, NET_WAIT_MAC_RESTART).size(), 0u);
}

TEST(Comm, ServerSilenceRestartsTheNetworkAfterTheOfflineTime) {
    reset_case();
    g_server.ack_bits = 0x3B;
    // Has to agree with the 100 ms added below, where the arrival time of each acknowledgement is
    // worked out from the time its report was sent.
    g_server.ack_delay_ms = 100;
    g_offline_ms = 5000;
    const auto v = net_unit_run(server_config(), 12 * 1000 * MS, server_scenario, nullptr);
    const NetSample *online = first_where(v, 0, [](const NetSample &s) { return s.udp_sta >= 2; });
    ASSERT_NE(online, nullptr);
    const NetSample *down = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_WAIT_MAC_RESTART; });
    ASSERT_NE(down, nullptr);
    // The acknowledgements are signs of life too: the last one restarts the count.
    uint64_t last_life = online->t_ns;
    // Only frames the server acknowledges move the start of the silence; heartbeats and periodic
    // reports get no answer here and don't count.
    for (const auto &s : to_server())
        if ((bit_of(s.data[8]) & 0x3B) && s.t_ns < down->t_ns) last_life = std::max(last_life, s.t_ns + 100 * MS);
    EXPECT_NEAR(ms_between(last_life, down->t_ns), 5000.0, 150.0);
}

void set_devstate_due_at_3s() {
    hb_schedule(3000 * MS, [](void *) { server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag; }, nullptr);
    // An unsolicited frame numbered between the transmissions (a bus frame copy, a progress report).
    hb_schedule(4000 * MS, [](void *) { UDP_Frame_No_Next(); }, nullptr);
}

TEST(Comm, UnacknowledgedReportIsSentThreeTimesWithOneNumberAndAbandoned) {
    reset_case();
    // 0x38 acknowledges the three start-up reports, so their exchanges end and make way, while the
    // device-state report stays unanswered.
    g_server.ack_bits = 0x38;
    g_more = set_devstate_due_at_3s;
    const auto v = net_unit_run(server_config(), 20 * 1000 * MS, server_scenario, nullptr);
    const auto reports = to_server(In_DevState_Cmd);
    ASSERT_EQ(reports.size(), 3u);
    // The waits grow by 2 s: 2 s after the first transmission, 4 s after the second and 6 s after
    // the third, when the due bit is cleared. One abandoned exchange thus lasts about 12 s.
    EXPECT_NEAR(ms_between(reports[0].t_ns, reports[1].t_ns), 2000.0, 201.0);
    EXPECT_NEAR(ms_between(reports[1].t_ns, reports[2].t_ns), 4000.0, 201.0);
    EXPECT_EQ(frame_no_of(reports[1].data), frame_no_of(reports[0].data));
    EXPECT_EQ(frame_no_of(reports[2].data), frame_no_of(reports[0].data));
    const NetSample *gone = first_where(v, reports[0].t_ns, [](const NetSample &s) { return (s.active_cmd_flag & 0x02) == 0; });
    ASSERT_NE(gone, nullptr);
    EXPECT_NEAR(ms_between(reports[2].t_ns, gone->t_ns), 6000.0, 201.0);
}

TEST(Comm, AcknowledgementWithTheExchangesNumberEndsItAndAnotherNumberIsIgnored) {
    for (uint16_t delta : {uint16_t(0), uint16_t(1)}) {
        SCOPED_TRACE(delta);
        reset_case();
        g_server.ack_bits = 0x3A;
        // Counted from the first transmission, the second goes out at 2 s and the acknowledgement
        // arrives at 2.5 s, before the third is due at 6 s.
        g_server.ack_delay_ms = 2500; // after the second transmission
        g_server.ack_no_delta = 0;
        g_more = set_devstate_due_at_3s;
        // Only the device-state report is acknowledged with the other number.
        if (delta) g_server.ack_bits = 0x38, g_more = [] {
            set_devstate_due_at_3s();
            hb_schedule(5800 * MS, [](void *) {
                uint8_t f[UDP_FRAME_MIN_LEN];
                // The frame has the right command, length and flag bit, so the number is what must
                // make the unit ignore it.
                UDP_Add_Header(f, In_DevState_Cmd, UDP_FRAME_MIN_LEN, uint16_t(server_info.frame_no + 7));
                NetCRC16(f, UDP_FRAME_MIN_LEN);
                Udp_Internal_Report_Ack(f, UDP_FRAME_MIN_LEN, UDP_ActSend_DevState_Flag);
            }, nullptr);
        };
        net_unit_run(server_config(), 20 * 1000 * MS, server_scenario, nullptr);
        // Two transmissions when the acknowledgement counts, three when it is ignored and the
        // exchange runs to its end.
        EXPECT_EQ(to_server(In_DevState_Cmd).size(), delta ? 3u : 2u);
    }
}

void two_bits_due() {
    hb_schedule(3000 * MS, [](void *) {
        server_info.active_cmd_flag |= UDP_ActSend_DevState_Flag | UDP_ActSend_PowerChange_Flag;
    }, nullptr);
}

TEST(Comm, TwoDueReportsGoLowestBitFirstOneExchangeAtATime) {
    reset_case();
    g_server.ack_bits = 0x38;
    g_more = two_bits_due;
    // Two abandoned exchanges of about 12 s each, starting at 3 s, end near 27 s, within the 32 s
    // run.
    net_unit_run(server_config(), 32 * 1000 * MS, server_scenario, nullptr);
    const auto power = to_server(In_Power_Change_Cmd), state = to_server(In_DevState_Cmd);
    ASSERT_EQ(power.size(), 3u);
    ASSERT_EQ(state.size(), 3u);
    // The last wait is 6 s; 5.8 s leaves room for timing tolerance and still excludes an overlap.
    EXPECT_GT(state[0].t_ns, power[2].t_ns + 5800 * MS) << "the first exchange is abandoned before the next begins";
}

// ---------------------------------------------------------------- the UDP layer's start
struct StartCase {
    const char *name;
    int first_reset;
    uint8_t reply_count; // 0x8E607 after the start
    uint8_t flag_after;  // 0x8E606
    bool delayed;
};
const StartCase *g_start;

void upgrade_flag_set() {
    // Set on the first boot only, so a later boot in the same run would find what the unit itself
    // left in SRAM.
    if (net_probe()->boots == 1) hb_sram()[SRAM_IAP_NET_UPGRADE_Flag_ADDRESS] = 1;
}

TEST(Comm, UdpStartSendsThePendingDownloadReplyOnlyAfterAResetThatKeepsItsFlag) {
    const StartCase cases[] = {
        {"software reset: six refused attempts", HB_RESET_SOFTWARE, 6, 1, true},
        {"power-on: the flag is noise", HB_RESET_POWER_ON, 0, 0xFF, false},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.name);
        reset_case();
        g_more = upgrade_flag_set;
        hb_config cfg = server_config();
        cfg.first_reset = c.first_reset;
        const auto v = net_unit_run(cfg, 4000 * MS, server_scenario, nullptr);
        EXPECT_EQ(hb_sram()[SRAM_IAP_UPGRADE_Reply_NUM_ADDRESS], c.reply_count);
        EXPECT_EQ(hb_sram()[SRAM_IAP_NET_UPGRADE_Flag_ADDRESS], c.flag_after);
        // State 1 is the start of the UDP layer and state 8 its running state; the time between
        // them shows whether the start was held up by the reply.
        const NetSample *start = first_where(v, 0, [](const NetSample &s) { return s.udp_internal_sta == 1; });
        const NetSample *running = first_where(v, 0, [](const NetSample &s) { return s.udp_internal_sta == 8; });
        ASSERT_TRUE(start && running);
        const double wait = ms_between(start->t_ns, running->t_ns);
        if (c.delayed) {
            // Six attempts at 100 ms each make about 600 ms.
            EXPECT_GT(wait, 590.0);
            EXPECT_LT(wait, 720.0);
        } else {
            EXPECT_LT(wait, 120.0); // one look at the flag, 100 ms after the start
        }
    }
}

// ---------------------------------------------------------------- rest during a download
void download_from_3s_to_12s() {
    hb_schedule(3000 * MS, [](void *) {
        IAPVarTypeStruct *job = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
        std::memset(job, 0, IAP_JOB_SIZE);
        // The job is cleared and given its state before the pointer is published, because a
        // non-null pointer is what shows the tasks a download.
        IAP_Set_IapState(job, IAPSTART);
        IAPVarTypeStruct_Ptr = job;
    }, nullptr);
    hb_schedule(12000 * MS, [](void *) {
        Heap_Free(IAPVarTypeStruct_Ptr);
        IAPVarTypeStruct_Ptr = nullptr;
    }, nullptr);
}

TEST(Comm, AfterALongDownloadTheServerIsGivenItsFullOfflineTimeAgain) {
    reset_case();
    g_server.ack_bits = 0x3B;
    // The offline time of 5 s is shorter than the 9 s download. If silence were counted during it,
    // the restart would come well before 17 s.
    g_offline_ms = 5000;
    g_more = download_from_3s_to_12s;
    const auto v = net_unit_run(server_config(), 19 * 1000 * MS, server_scenario, nullptr);
    for (const auto &s : to_server())
        EXPECT_FALSE(s.t_ns > 3000 * MS && s.t_ns < 12000 * MS) << "nothing goes out while the download runs";
    const NetSample *down = first_where(v, 3000 * MS, [](const NetSample &s) { return s.net_sta == NET_WAIT_MAC_RESTART; });
    ASSERT_NE(down, nullptr) << "silence after the download still counts";
    // Measured from the end of the download at 12 s, not from the last frame heard before it.
    EXPECT_NEAR(ms_between(12000 * MS, down->t_ns), 5000.0, 150.0);
}

} // namespace
