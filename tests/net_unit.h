// Boots the whole unit (start-up and main loop, each boot in a fresh process) on the host
// board with its network on this test program's loopback block, and a probe that writes
// every change of the network state into the run's shared area, where the test reads it
// after the run together with the send record and the event log.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "board/flash_map.h"
#include "board/register_block.h"
#include "logic/dev_action.h"
#include "net/iap.h"
#include "net/net_info.h"
#include "net/net_settings.h"
#include "net_peer.h"

int Firmware_Main(void); // the firmware's main(), renamed for the host

struct NetSample {
    uint64_t t_ns;
    uint8_t net_sta, init_flag, udp_sta, online_state;
    uint8_t dns_sta, open_sockets, mac_open, udp_internal_sta;
    uint8_t dis_ip[4];
    uint8_t tftp_ip[4];
    uint8_t udp_ip[4];
    uint16_t local_port;
    uint8_t con_flag, job;
    uint8_t active_cmd_flag, time_sync;
    uint8_t net_retry_num, register_num;
};

struct NetProbe {
    uint32_t n;
    uint32_t boots;
    NetSample s[1400];
    uint8_t user[4096]; // for the scenario's own findings
};
static_assert(sizeof(NetProbe) <= 64 * 1024, "the probe fits the shared area");

inline NetProbe *net_probe() {
    size_t size = 0;
    return static_cast<NetProbe *>(hb_shared_area(&size));
}

namespace net_unit_detail {
inline NetSample sample_now() {
    NetSample s{};
    s.t_ns = hb_now_ns();
    s.net_sta = server_info.net_sta;
    s.init_flag = server_info.init_flag;
    s.udp_sta = server_info.udp_sta;
    s.online_state = server_info.online_state;
    s.dns_sta = server_info.dns_sta;
    s.open_sockets = uint8_t(hb_net_open_sockets());
    s.mac_open = uint8_t(hb_net_mac_open());
    s.udp_internal_sta = server_info.Udp_Internal_sta;
    std::memcpy(s.dis_ip, server_info.dis_ip, 4);
    std::memcpy(s.tftp_ip, server_info.tftp_ip, 4);
    std::memcpy(s.udp_ip, server_info.udp_ip, 4);
    s.local_port = server_info.local_port;
    s.con_flag = server_info.con_flag;
    s.job = IAPVarTypeStruct_Ptr != nullptr;
    s.active_cmd_flag = server_info.active_cmd_flag;
    s.time_sync = DevActionGlobal.TimeSyncFlag;
    s.net_retry_num = server_info.net_retry_num;
    s.register_num = server_info.register_num;
    return s;
}
inline bool same(const NetSample &a, const NetSample &b) {
    return std::memcmp(reinterpret_cast<const uint8_t *>(&a) + 8, reinterpret_cast<const uint8_t *>(&b) + 8,
                       sizeof(NetSample) - 8) == 0;
}
constexpr uint64_t kProbeNs = 1 * MS;
inline void probe(void *) {
    NetProbe *p = net_probe();
    const NetSample s = sample_now();
    if (p->n == 0 || !same(p->s[p->n - 1], s)) {
        if (p->n < sizeof p->s / sizeof p->s[0]) p->s[p->n++] = s;
    }
    hb_schedule(hb_now_ns() + kProbeNs, probe, nullptr);
}

struct Scenario {
    void (*fn)(void *);
    void *arg;
};
inline void setup(void *arg) {
    NetProbe *p = net_probe();
    p->boots++;
    hb_schedule(hb_now_ns() + kProbeNs, probe, nullptr);
    const Scenario *sc = static_cast<const Scenario *>(arg);
    if (sc->fn) sc->fn(sc->arg);
}
inline void entry(void) { Firmware_Main(); }
} // namespace net_unit_detail

// The unit's configuration: network on, bound at block.1, DHCP answering with a lease in
// 192.168.20.0/24 after 500 ms, link 1 s after the MAC opens.
inline hb_config net_unit_config() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.net.cable = 1;
    net_block().addr(1, cfg.net.host_addr);
    cfg.net.negotiation_ms = 1000;
    return cfg;
}

// Maps a firmware address to host address block.host.
inline void net_map(hb_config &cfg, const uint8_t fw[4], uint8_t host) {
    hb_net_map &m = cfg.net.map[cfg.net.map_count++];
    std::memcpy(m.fw, fw, 4);
    net_block().addr(host, m.host);
}

// Register block values, written into the flash copy before the boot reads it (scenario
// functions call these at the start of the first boot).
inline void reg_flash_bytes(uint32_t off, const void *v, size_t n) {
    std::memcpy(hb_flash() + FLASH_Register_Start_Addr + off, v, n);
}
inline void reg_flash_dw(uint32_t off, uint32_t v) { reg_flash_bytes(off, &v, 4); }
inline void reg_flash_byte(uint32_t off, uint8_t v) { reg_flash_bytes(off, &v, 1); }

// Runs the unit for run_ns of virtual time; scenario(arg) runs in every boot before the
// firmware starts (attach peers, plan injections). Returns the probe's samples.
inline std::vector<NetSample> net_unit_run(hb_config cfg, uint64_t run_ns, void (*scenario)(void *), void *arg,
                                           hb_run_result *res_out = nullptr) {
    cfg.run_for_ns = run_ns;
    net_unit_detail::Scenario sc{scenario, arg};
    hb_run_result res;
    std::vector<NetSample> out;
    if (hb_run_unit(&cfg, net_unit_detail::entry, net_unit_detail::setup, &sc, &res) != 0) return out;
    if (res_out) *res_out = res;
    NetProbe *p = net_probe();
    const uint32_t n = p->n < sizeof p->s / sizeof p->s[0] ? p->n : uint32_t(sizeof p->s / sizeof p->s[0]);
    out.reserve(n);
    for (uint32_t i = 0; i < n; i++) out.push_back(p->s[i]);
    return out;
}

// ---------------------------------------------------------------- a DNS server that answers
// The reply to a query (the question copied) with one A record per address given.
inline std::vector<uint8_t> dns_reply(const std::vector<uint8_t> &q, const std::vector<std::array<uint8_t, 4>> &addrs,
                                      uint8_t rcode = 0) {
    std::vector<uint8_t> r(q.begin(), q.end());
    r[2] = 0x81;
    r[3] = uint8_t(0x80 | rcode);
    r[6] = 0;
    r[7] = uint8_t(addrs.size());
    for (const auto &a : addrs) {
        const uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, a[0], a[1], a[2], a[3]};
        r.insert(r.end(), rr, rr + sizeof rr);
    }
    return r;
}

// A scripted DNS server on block.host, port 10053 (53 as the unit sees it): each query is
// answered by answer(query) after delay_ms, or not at all when it returns nothing.
struct DnsFake {
    NetPeer peer;
    std::vector<uint8_t> (*answer)(const std::vector<uint8_t> &query, DnsFake &self) = nullptr;
    uint32_t delay_ms = 1;
    uint32_t queries = 0;
    std::array<uint8_t, 4> addr = {10, 1, 2, 99};
};
inline void dns_fake_start(DnsFake &f, uint8_t host) {
    uint8_t ip[4];
    net_block().addr(host, ip);
    net_peer_open(f.peer, ip, 10053);
    f.peer.user = &f;
    f.peer.on_recv = [](NetPeer &p, const NetDatagram &d) {
        DnsFake &self = *static_cast<DnsFake *>(p.user);
        self.queries++;
        std::vector<uint8_t> r = self.answer ? self.answer(d.data, self) : dns_reply(d.data, {self.addr});
        if (!r.empty()) net_peer_send_at(p, hb_now_ns() + uint64_t(self.delay_ms) * MS, 4000, r);
    };
}

// The first sample at or after t_ns where pred holds; nullptr when none.
template <typename Pred>
inline const NetSample *first_where(const std::vector<NetSample> &v, uint64_t from_ns, Pred pred) {
    for (const NetSample &s : v)
        if (s.t_ns >= from_ns && pred(s)) return &s;
    return nullptr;
}
// The state in force at t_ns (the last sample at or before it).
inline const NetSample *at_time(const std::vector<NetSample> &v, uint64_t t_ns) {
    const NetSample *last = nullptr;
    for (const NetSample &s : v) {
        if (s.t_ns > t_ns) break;
        last = &s;
    }
    return last;
}
// Times at which the state entered a link state.
inline std::vector<uint64_t> entries_of(const std::vector<NetSample> &v, uint8_t net_sta) {
    std::vector<uint64_t> out;
    uint8_t prev = 0xFF;
    for (const NetSample &s : v) {
        if (s.net_sta == net_sta && prev != net_sta) out.push_back(s.t_ns);
        prev = s.net_sta;
    }
    return out;
}
