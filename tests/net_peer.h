// What the network tests share: each test program's own loopback block, a frame builder,
// UDP peers on real loopback sockets that the host board drives in virtual time, readers of
// the send record and of the event log, and a runner that boots the whole unit with a probe
// of its network state.
//
// Peers. A peer binds a real socket on an address of the block. It sends to a firmware
// socket at a virtual time: the board does the sendto then and waits (bounded in wall time)
// until the unit's socket can read it, so the datagram is handed over at the first library
// main task at or after that time however loaded the host is. It hears what the unit sends
// it in board context, with the virtual time of the send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "host_net.h"

// ---------------------------------------------------------------- the address block
// 127.N.M.x with N.M from the process id: every test program (ctest runs each test as a
// process of its own, in parallel, and several worktrees may run the suite at once) has its
// own block. A port that is taken all the same is harmless: sockets then bind an ephemeral
// port and peers ask where the unit's socket is.
struct NetBlock {
    uint8_t n, m;
    void addr(uint8_t host, uint8_t out[4]) const {
        out[0] = 127;
        out[1] = n;
        out[2] = m;
        out[3] = host;
    }
};
inline NetBlock net_block() {
    static const NetBlock b = [] {
        const uint32_t pid = uint32_t(getpid());
        return NetBlock{uint8_t(2 + (pid >> 8) % 250), uint8_t(pid)};
    }();
    return b;
}

// ---------------------------------------------------------------- frames
inline uint16_t crc16_modbus(const uint8_t *d, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= d[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
    }
    return c;
}

// A frame of the server protocol: header, payload, CRC (length field = the whole frame).
inline std::vector<uint8_t> udp_frame(uint8_t cmd, uint16_t no, const std::vector<uint8_t> &payload = {},
                                      uint16_t project = 1182, uint8_t mac4 = 0x00, uint8_t mac5 = 0x01) {
    std::vector<uint8_t> f = {0xAA, 0x55, 0, 0, 'T', '3', 'S', 'A', cmd, uint8_t(no), uint8_t(no >> 8),
                              uint8_t(project), uint8_t(project >> 8), mac4, mac5};
    f.insert(f.end(), payload.begin(), payload.end());
    const size_t len = f.size() + 2;
    f[2] = uint8_t(len);
    f[3] = uint8_t(len >> 8);
    const uint16_t c = crc16_modbus(f.data(), f.size());
    f.push_back(uint8_t(c));
    f.push_back(uint8_t(c >> 8));
    return f;
}
inline uint16_t frame_no_of(const std::vector<uint8_t> &f) { return uint16_t(f[9] | (f[10] << 8)); }
inline uint16_t frame_no_of(const uint8_t *f) { return uint16_t(f[9] | (f[10] << 8)); }

// ---------------------------------------------------------------- peers
struct NetDatagram {
    uint64_t t_ns;
    uint16_t from_port; // the unit's host port
    std::vector<uint8_t> data;
};

struct NetPeer;
typedef void (*NetPeerHandler)(NetPeer &peer, const NetDatagram &d);

struct NetPeer {
    int fd = -1;
    uint8_t ip[4] = {};
    uint16_t port = 0;
    std::vector<NetDatagram> got;
    NetPeerHandler on_recv = nullptr;
    void *user = nullptr;
};

namespace net_peer_detail {
inline void drain(void *arg) {
    NetPeer &p = *static_cast<NetPeer *>(arg);
    pollfd pf{p.fd, POLLIN, 0};
    if (poll(&pf, 1, 2000) <= 0) return;
    for (;;) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) return;
        NetDatagram d{hb_now_ns(), ntohs(from.sin_port), std::vector<uint8_t>(buf, buf + n)};
        p.got.push_back(d);
        if (p.on_recv) p.on_recv(p, d);
    }
}

struct Pending {
    NetPeer *peer;
    uint16_t fw_port;
    std::vector<uint8_t> bytes;
};
inline void send_now(void *arg) {
    Pending *s = static_cast<Pending *>(arg);
    uint8_t ip[4];
    uint16_t port = 0;
    if (hb_net_port_of(s->fw_port, ip, &port) == 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr.s_addr, ip, 4);
        to.sin_port = htons(port);
        if (sendto(s->peer->fd, s->bytes.data(), s->bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) >= 0)
            hb_net_wait_readable(s->fw_port, 2000);
    }
    delete s;
}
} // namespace net_peer_detail

// Binds the peer at ip:port (port 0, or a taken port: an ephemeral one) and listens for what
// the unit sends there. False when no socket can be had.
inline bool net_peer_open(NetPeer &p, const uint8_t ip[4], uint16_t port) {
    p.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p.fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, ip, 4);
    sa.sin_port = htons(port);
    if (bind(p.fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        sa.sin_port = 0;
        if (bind(p.fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return false;
    }
    socklen_t sl = sizeof sa;
    getsockname(p.fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    std::memcpy(p.ip, ip, 4);
    p.port = ntohs(sa.sin_port);
    hb_net_listen(p.ip, p.port, net_peer_detail::drain, &p);
    return true;
}

inline void net_peer_close(NetPeer &p) {
    if (p.fd >= 0) {
        hb_net_unlisten(p.ip, p.port);
        close(p.fd);
    }
    p.fd = -1;
}

// Sends bytes to the unit's socket with local port fw_port at virtual time t_ns.
inline void net_peer_send_at(NetPeer &p, uint64_t t_ns, uint16_t fw_port, const std::vector<uint8_t> &bytes) {
    hb_schedule(t_ns, net_peer_detail::send_now, new net_peer_detail::Pending{&p, fw_port, bytes});
}

// ---------------------------------------------------------------- what the unit sent
inline std::vector<hb_net_sent> net_sent_frames(int cmd = -1, const uint8_t *dest = nullptr) {
    std::vector<hb_net_sent> out;
    for (size_t i = 0; i < hb_net_sent_count(); ++i) {
        const hb_net_sent *s = hb_net_sent_at(i);
        if (cmd >= 0 && (s->len < 9 || s->data[0] != 0xAA || s->data[8] != uint8_t(cmd))) continue;
        if (dest && std::memcmp(s->dest_ip, dest, 4) != 0) continue;
        out.push_back(*s);
    }
    return out;
}

// ---------------------------------------------------------------- the event log
struct LogRecord {
    uint8_t type;
    std::vector<uint8_t> payload;
};
// Records from the log start up to the write pointer (the unit started from a power-on,
// which empties the log).
inline std::vector<LogRecord> log_records() {
    std::vector<LogRecord> out;
    const uint8_t *s = hb_sram();
    uint32_t p = 0x090100u;
    const uint32_t end = sram_dw(0x090000u);
    while (p + 13 <= end && s[p] == 0xA5) {
        const uint16_t len = uint16_t(s[p + 2] | (s[p + 3] << 8));
        if (len < 13 || p + len > end) break;
        out.push_back(LogRecord{s[p + 7], std::vector<uint8_t>(s + p + 12, s + p + len - 1)});
        p += len;
    }
    return out;
}
