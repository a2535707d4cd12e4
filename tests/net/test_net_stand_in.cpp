// The host network stand-in: the network library's calls over real loopback sockets in
// virtual time.
#include <gtest/gtest.h>

#include <cstring>

#include "net_lib.h"
#include "net_peer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One delivery to the receive callback. The payload is held as its own copy, so a later datagram
// written to the shared receive buffer cannot change an entry that a test still has to check.
struct Heard {
    uint64_t t_ns;
    uint8_t sock;
    uint8_t ip[4];
    uint16_t port;
    Bytes data;
};
std::vector<Heard> g_heard;
void heard(uint8_t sock, uint32_t ip, uint16_t port, uint8_t *buf, uint32_t len) {
    Heard h{hb_now_ns(), sock, {uint8_t(ip), uint8_t(ip >> 8), uint8_t(ip >> 16), uint8_t(ip >> 24)}, port, Bytes(buf, buf + len)};
    g_heard.push_back(h);
}

uint8_t g_buf[600];

class StandIn : public ::testing::Test {
protected:
    const uint8_t fw_pc[4] = {192, 168, 9, 7}; // mapped to block.7
    void SetUp() override {
        hb_config cfg;
        hb_config_defaults(&cfg);
        cfg.net.cable = 1;
        net_block().addr(1, cfg.net.host_addr);
        hb_net_map &m = cfg.net.map[cfg.net.map_count++];
        std::memcpy(m.fw, fw_pc, 4);
        // The same host address is opened for the peer below. The map entry is what turns that
        // loopback address back into fw_pc when a datagram is heard.
        net_block().addr(7, m.host);
        cfg.net.negotiation_ms = 500;
        ASSERT_EQ(hb_init(&cfg), 0);
        g_heard.clear();
        const uint8_t ip[4] = {192, 168, 9, 20}, gw[4] = {192, 168, 9, 1}, mask[4] = {255, 255, 255, 0}, mac[6] = {};
        ASSERT_EQ(CH57xNET_Init(ip, gw, mask, mac), 0);
        CH57xNET_OpenMac();
        // 600 ms is longer than the 500 ms of negotiation configured above, so the next main task
        // finds the link up.
        hb_spend(600 * MS);
        CH57xNET_MainTask(); // the link came up: its status is taken
        // Takes the pending link change; left in place, it would upset the tests that expect an
        // empty or exact global status.
        CH57xNET_GetGlobalInt();
        net_block().addr(7, pc_host);
        ASSERT_TRUE(net_peer_open(pc, pc_host, 0));
    }
    void TearDown() override { net_peer_close(pc); }
    // Opens a UDP socket on the shared buffer. Without a peer the destination is the broadcast
    // address and the socket's own port. Passing a null callback leaves received data in the
    // socket for SocketRecv.
    uint8_t open_udp(uint16_t port, uint32_t buf_len = sizeof g_buf, NET_RECV_CALLBACK cb = heard, const uint8_t *peer = nullptr,
                     uint16_t peer_port = 0) {
        NET_SOCKET_PARAM p{};
        if (peer) std::memcpy(p.dest_ip, peer, 4);
        else std::memset(p.dest_ip, 0xFF, 4);
        p.dest_port = peer ? peer_port : port;
        p.local_port = port;
        p.proto = NET_PROTO_UDP;
        p.recv_buf = g_buf;
        p.recv_buf_len = buf_len;
        p.recv_cb = cb;
        uint8_t id = 0xFF;
        // EXPECT is used because ASSERT cannot return from a function with a value; a failed
        // creation still returns an id.
        EXPECT_EQ(CH57xNET_SocketCreat(&id, &p), 0);
        return id;
    }
    // Main tasks every 100 us up to t.
    void run_to(uint64_t t) {
        // The task runs before each time step, so a datagram due exactly at t may still be waiting
        // on return. Callers therefore run a millisecond or more past the send time.
        while (hb_now_ns() < t) {
            CH57xNET_MainTask();
            hb_spend(100 * US);
        }
    }
    NetPeer pc;
    uint8_t pc_host[4];
};

TEST_F(StandIn, DatagramArrivesAtTheFirstMainTaskAfterItsTimeWithItsFirmwareSource) {
    open_udp(3342);
    const uint64_t t = hb_now_ns() + 5 * MS;
    net_peer_send_at(pc, t, 3342, {1, 2, 3});
    run_to(t + 1 * MS);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_GE(g_heard[0].t_ns, t);
    // The task period is 100 us, so the limit allows two periods.
    EXPECT_LE(g_heard[0].t_ns, t + 200 * US);
    EXPECT_EQ(0, std::memcmp(g_heard[0].ip, fw_pc, 4)) << "the source as the firmware knows it";
    EXPECT_EQ(g_heard[0].port, pc.port);
    EXPECT_EQ(g_heard[0].data, (Bytes{1, 2, 3}));
}

TEST_F(StandIn, LowPortsAreShiftedAndDatagramsLongerThanTheBufferAreDroppedAndCounted) {
    // A capacity of 8 bytes puts the two datagrams below on either side of the limit: 9 bytes are
    // dropped whole, not cut, and 8 still fit.
    open_udp(69, 8);
    uint8_t ip[4];
    uint16_t port = 0;
    ASSERT_EQ(hb_net_port_of(69, ip, &port), 0);
    EXPECT_EQ(port, 10069);
    net_peer_send_at(pc, hb_now_ns(), 69, Bytes(9, 0xAB));
    net_peer_send_at(pc, hb_now_ns() + 1 * MS, 69, Bytes(8, 0xCD));
    run_to(hb_now_ns() + 3 * MS);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].data, Bytes(8, 0xCD));
    EXPECT_EQ(hb_net_oversize_drops(), 1u);
}

TEST_F(StandIn, SendsAreRecordedAndOnlyLoopbackOrMappedAddressesAreOnTheWire) {
    const uint8_t id = open_udp(3342);
    std::vector<NetDatagram> got;
    pc.on_recv = nullptr;
    const uint8_t hotel[4] = {10, 20, 30, 40}, bcast[4] = {255, 255, 255, 255};
    const Bytes d = {9, 8, 7};
    uint32_t len = 3;
    EXPECT_EQ(CH57xNET_SocketUdpSendTo(id, d.data(), &len, fw_pc, pc.port), 0);
    len = 3;
    EXPECT_EQ(CH57xNET_SocketUdpSendTo(id, d.data(), &len, hotel, 3339), 0);
    len = 3;
    EXPECT_EQ(CH57xNET_SocketUdpSendTo(id, d.data(), &len, bcast, 3339), 0);
    // The next two sends to this address fail with 0x31; the third goes through again, which the
    // loop checks with i < 2.
    hb_net_refuse_send(-1, fw_pc, 2, 0x31);
    for (int i = 0; i < 3; i++) {
        len = 3;
        EXPECT_EQ(CH57xNET_SocketUdpSendTo(id, d.data(), &len, fw_pc, pc.port), i < 2 ? 0x31 : 0);
    }
    hb_spend(1 * MS);
    ASSERT_EQ(hb_net_sent_count(), 6u);
    // The hotel and broadcast sends return success and are recorded, but stay off the wire. The
    // two refused sends are recorded with their error, so six entries stand against two real
    // datagrams.
    const int wire[] = {1, 0, 0, 0, 0, 1};
    const int result[] = {0, 0, 0, 0x31, 0x31, 0};
    for (size_t i = 0; i < 6; i++) {
        const hb_net_sent *s = hb_net_sent_at(i);
        EXPECT_EQ(s->on_wire, wire[i]) << i;
        EXPECT_EQ(s->result, result[i]) << i;
        EXPECT_EQ(s->local_port, 3342);
        EXPECT_EQ(Bytes(s->data, s->data + s->len), d);
    }
    EXPECT_EQ(0, std::memcmp(hb_net_sent_at(1)->dest_ip, hotel, 4));
    EXPECT_EQ(pc.got.size(), 2u) << "the peer hears what reached the wire, in board context";
}

TEST_F(StandIn, SocketWithAPeerHearsOnlyItAndKeepsItsDatagramForTheFirmware) {
    NetPeer server, other;
    uint8_t sh[4], oh[4];
    net_block().addr(53, sh);
    net_block().addr(54, oh);
    // Host port 10053 is firmware port 53 after the shift for low ports. Both peers use it, so
    // only the address tells them apart.
    ASSERT_TRUE(net_peer_open(server, sh, 10053));
    ASSERT_TRUE(net_peer_open(other, oh, 10053));
    const uint8_t id = open_udp(4000, sizeof g_buf, nullptr, sh, 53);
    net_peer_send_at(other, hb_now_ns(), 4000, {7, 7});
    run_to(hb_now_ns() + 2 * MS);
    EXPECT_EQ(CH57xNET_QueryGlobalInt(), 0);
    net_peer_send_at(server, hb_now_ns(), 4000, {5, 3, 5});
    run_to(hb_now_ns() + 2 * MS);
    EXPECT_EQ(CH57xNET_GetGlobalInt() & GINT_STAT_SOCKET, GINT_STAT_SOCKET);
    EXPECT_EQ(CH57xNET_GetSocketInt(id) & SINT_STAT_RECV, SINT_STAT_RECV);
    EXPECT_EQ(CH57xNET_SocketRecvLen(id), 3u);
    uint8_t buf[2];
    uint32_t n = sizeof buf;
    // The 2-byte buffer takes the start of the 3-byte datagram, and the length then reads 0: one
    // read uses up the datagram.
    EXPECT_EQ(CH57xNET_SocketRecv(id, buf, &n), 0);
    EXPECT_EQ(n, 2u) << "what does not fit is dropped";
    EXPECT_EQ(CH57xNET_SocketRecvLen(id), 0u);
    net_peer_close(server);
    net_peer_close(other);
}

TEST_F(StandIn, CableLinkAndDhcpFollowVirtualTime) {
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_LINK_UP);
    CH57xNET_GetGlobalInt();
    hb_net_cable(0);
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_DISCONN);
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_PHY_CHANGE);
    hb_net_cable(1);
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_DISCONN) << "the link negotiates first";
    run_to(hb_now_ns() + 501 * MS);
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_LINK_UP);
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_PHY_CHANGE);

    // Static variables let the lambda do without captures, which it must to convert to a plain
    // function pointer.
    static int calls;
    static uint8_t status;
    calls = 0;
    auto cb = [](uint8_t st, void *) -> uint8_t {
        calls++;
        status = st;
        return 0;
    };
    for (int mode : {HB_DHCP_LEASE, HB_DHCP_FAIL, HB_DHCP_SILENT}) {
        SCOPED_TRACE(mode);
        calls = 0;
        hb_net_dhcp(mode, 300);
        const uint64_t t0 = hb_now_ns();
        ASSERT_EQ(CH57xNET_DHCPStart(cb), 0);
        // The answer is due after 300 ms: nothing may come at 299 ms, and by 2000 ms a lease or a
        // failure has been reported exactly once, while the silent mode never calls back.
        run_to(t0 + 299 * MS);
        EXPECT_EQ(calls, 0);
        run_to(t0 + 2000 * MS);
        EXPECT_EQ(calls, mode == HB_DHCP_SILENT ? 0 : 1);
        if (calls) EXPECT_EQ(status != 0, mode == HB_DHCP_FAIL);
        CH57xNET_DHCPStop();
    }
}

} // namespace
