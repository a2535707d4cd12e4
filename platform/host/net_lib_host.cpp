// The network library on the host board: MAC, PHY and DHCP simulated in virtual time, UDP
// sockets as real sockets on loopback (see host_net.h for the address plan).
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board_core.h"
#include "chip.h"
#include "host_net.h"
#include "net_lib.h"

using namespace hbc;

NET_LIB_INFO CH57xInf;

namespace hbc {
namespace {

// ---------------------------------------------------------------- modelled costs
constexpr uint64_t kMainTaskNs = 3000;    // the library's main task with nothing to do
constexpr uint64_t kDatagramNs = 4000;    // one datagram through the MAC and the stack
constexpr uint64_t kByteNs = 30;          // a byte copied by the MAC's DMA and the stack
constexpr uint64_t kInitNs = 200000;      // library start-up
constexpr uint64_t kDefaultNegotiationNs = 1000 * 1000000ull;
constexpr int kAnswerWaitMs = 5000;       // a real server's answer
constexpr uint64_t kAnswerDelayNs = 1000000;

// ---------------------------------------------------------------- what survives boots
constexpr size_t kSentCap = 8192;
struct NetShared {
    int cable;
    uint32_t oversize_drops;
    uint64_t sent_n; // entries written (free-running)
    hb_net_sent sent[kSentCap];
};
NetShared *ns;

// ---------------------------------------------------------------- per boot
struct Sock {
    bool open;
    int fd;
    NET_SOCKET_PARAM p;
    uint16_t host_port;
    uint8_t status;
    uint32_t pending_len; // a datagram for a socket without callback
    uint8_t pending[2048];
};

struct Rule {
    int sock;
    bool any_ip;
    uint8_t ip[4];
    uint32_t times;
    uint8_t code;
};

struct Watch {
    bool used;
    uint8_t ip[4];
    uint16_t port;
    hb_net_listener fn; // NULL: an answering server
    void *arg;
};

struct Lib {
    bool mac_open;
    bool inited;
    uint64_t mac_open_ns;
    bool link_seen; // the link came up and was reported since the MAC opened
    uint8_t gint;
    bool dhcp_on;
    uint64_t dhcp_due_ns;
    NET_DHCP_CALLBACK dhcp_cb;
    Sock sock[NET_SOCKET_COUNT];
};
Lib lib;

// Injections and watchers: set by the test, kept across in-process resets.
struct Plan {
    Rule rules[16];
    int rule_n;
    uint32_t init_fail_times;
    uint8_t init_fail_code;
    uint32_t sock_fail_times;
    uint8_t sock_fail_code;
    uint8_t version;
    int dhcp_mode;
    uint32_t dhcp_delay_ms;
    Watch watch[16];
};
Plan plan;

uint8_t recv_tmp[65536];

// Sockets are looked at when something was sent to them from this process (a peer's send,
// a server's awaited answer) and otherwise once per millisecond of virtual time, for peers
// outside (a person's tool against the paced unit).
constexpr uint64_t kPollEveryNs = 1000000;
bool rx_kick;
uint64_t rx_next_poll_ns;
// The look once per millisecond reads the sockets only when it may find something: the
// outside watch heard a datagram, a look stopped before a socket was empty, or the unit
// itself sent onto the wire (it may have sent to one of its own sockets).
bool rx_look_again;

// The outside watch: a thread of the board's waits on the unit's sockets (edge-triggered:
// one wake-up per datagram that arrives) and raises outside_heard, so that the looks cost no
// system call while nobody sends. Each process has its own (a forked boot starts its
// thread afresh); without one (blind) every look reads the sockets.
struct OutsideWatch {
    pid_t pid;
    int ep = -1;
    bool blind = true;
};
OutsideWatch outside;
std::atomic<bool> outside_heard{false};

void *outside_main(void *arg) {
    int ep = int(reinterpret_cast<intptr_t>(arg));
    epoll_event ev[8];
    for (;;) {
        int n = epoll_wait(ep, ev, 8, -1);
        if (n > 0) outside_heard.store(true, std::memory_order_release);
        else if (n < 0 && errno != EINTR) return nullptr; // the descriptor is gone: the process ends
    }
}

// The watch of this process, started at its first socket; false: blind.
bool outside_watch_ready() {
    pid_t me = getpid();
    if (outside.pid == me) return !outside.blind;
    // A forked boot inherits its parent's watch, whose thread is not here: the parent keeps it.
    if (outside.ep >= 0) close(outside.ep);
    outside = OutsideWatch{};
    outside.pid = me;
    outside_heard.store(false, std::memory_order_relaxed);
    int ep = epoll_create1(EPOLL_CLOEXEC);
    if (ep < 0) return false;
    pthread_t t;
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&a, 64 * 1024);
    bool started = pthread_create(&t, &a, outside_main, reinterpret_cast<void *>(intptr_t(ep))) == 0;
    pthread_attr_destroy(&a);
    if (!started) {
        close(ep);
        return false;
    }
    outside.ep = ep;
    outside.blind = false;
    return true;
}

// A new socket joins the watch before it is bound, so no datagram comes before it.
void outside_watch_add(int fd) {
    if (!outside_watch_ready()) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd;
    if (epoll_ctl(outside.ep, EPOLL_CTL_ADD, fd, &ev) != 0) outside.blind = true;
}

void raise_status(uint8_t bits) {
    lib.gint |= bits;
    hb_irq_raise(ETH_IRQn);
}

bool is_loopback(const uint8_t ip[4]) { return ip[0] == 127; }

const uint8_t *host_addr() {
    static const uint8_t lo[4] = {127, 0, 0, 1};
    const uint8_t *a = cfg.net.host_addr;
    return (a[0] | a[1] | a[2] | a[3]) ? a : lo;
}

// Firmware address to host address: false when it has no place on this host.
bool to_host(const uint8_t fw[4], uint8_t out[4]) {
    for (int i = 0; i < cfg.net.map_count && i < HB_NET_MAP_MAX; ++i) {
        if (std::memcmp(cfg.net.map[i].fw, fw, 4) == 0) {
            std::memcpy(out, cfg.net.map[i].host, 4);
            return true;
        }
    }
    if (!is_loopback(fw)) return false;
    std::memcpy(out, fw, 4);
    return true;
}

void to_fw(const uint8_t host[4], uint8_t out[4]) {
    for (int i = 0; i < cfg.net.map_count && i < HB_NET_MAP_MAX; ++i) {
        if (std::memcmp(cfg.net.map[i].host, host, 4) == 0) {
            std::memcpy(out, cfg.net.map[i].fw, 4);
            return;
        }
    }
    std::memcpy(out, host, 4);
}

uint16_t port_to_host(uint16_t p) { return p < HB_NET_SHIFTED_BELOW ? uint16_t(p + HB_NET_PORT_SHIFT) : p; }
uint16_t port_to_fw(uint16_t p) {
    return (p >= HB_NET_PORT_SHIFT && p < HB_NET_PORT_SHIFT + HB_NET_SHIFTED_BELOW) ? uint16_t(p - HB_NET_PORT_SHIFT) : p;
}

sockaddr_in sa_of(const uint8_t ip[4], uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, ip, 4);
    sa.sin_port = htons(port);
    return sa;
}

void close_sock(Sock &s) {
    if (s.fd >= 0) close(s.fd);
    s = Sock{};
    s.fd = -1;
}

bool link_up() {
    if (!lib.mac_open || !ns->cable) return false;
    uint64_t neg = cfg.net.negotiation_ms ? uint64_t(cfg.net.negotiation_ms) * 1000000ull : kDefaultNegotiationNs;
    return sh->now_ns >= lib.mac_open_ns + neg;
}

void record(uint8_t sock, const uint8_t *buf, uint32_t len, const uint8_t ip[4], uint16_t port, uint8_t result,
            bool wire) {
    hb_net_sent &e = ns->sent[ns->sent_n % kSentCap];
    e = hb_net_sent{};
    e.t_ns = sh->now_ns;
    e.sock = sock;
    e.result = result;
    e.on_wire = wire ? 1 : 0;
    std::memcpy(e.dest_ip, ip, 4);
    e.dest_port = port;
    e.local_port = sock < NET_SOCKET_COUNT ? lib.sock[sock].p.local_port : 0;
    e.len = uint16_t(len > 0xFFFF ? 0xFFFF : len);
    std::memcpy(e.data, buf, len < HB_NET_SENT_MAX ? len : HB_NET_SENT_MAX);
    ns->sent_n++;
}

uint8_t refusal(int sock, const uint8_t ip[4]) {
    for (int i = 0; i < plan.rule_n; ++i) {
        Rule &r = plan.rules[i];
        if (r.times == 0) continue;
        if (r.sock >= 0 && r.sock != sock) continue;
        if (!r.any_ip && std::memcmp(r.ip, ip, 4) != 0) continue;
        r.times--;
        return r.code;
    }
    return 0;
}

void answer_wait(void *arg) {
    int fd = int(reinterpret_cast<intptr_t>(arg));
    pollfd p{fd, POLLIN, 0};
    touch();
    if (poll(&p, 1, kAnswerWaitMs) <= 0) fprintf(stderr, "host network: no answer from the server within %d ms\n", kAnswerWaitMs);
    touch();
    rx_kick = true;
}

// After a datagram reached the wire: tell whoever watches its destination.
void after_send(Sock &s, const uint8_t host_ip[4], uint16_t host_port) {
    for (Watch &w : plan.watch) {
        if (!w.used || w.port != host_port || std::memcmp(w.ip, host_ip, 4) != 0) continue;
        if (w.fn) hb_schedule(sh->now_ns, w.fn, w.arg);
        else hb_schedule(sh->now_ns + kAnswerDelayNs, answer_wait, reinterpret_cast<void *>(intptr_t(s.fd)));
    }
}

uint8_t send_on(uint8_t id, const uint8_t *buf, uint32_t *len, const uint8_t ip[4], uint16_t port, bool connected) {
    cost(kDatagramNs + uint64_t(*len) * kByteNs);
    if (id >= NET_SOCKET_COUNT || !lib.sock[id].open) return NET_ERR_STATE;
    Sock &s = lib.sock[id];
    if (!buf || *len == 0 || *len > 1472) {
        *len = 0;
        return NET_ERR_ARG;
    }
    uint8_t code = refusal(id, ip);
    if (code == 0 && !link_up()) code = NET_ERR_STATE;
    if (code != 0) {
        record(id, buf, *len, ip, port, code, false);
        *len = 0;
        return code;
    }
    uint8_t hip[4];
    bool wire = to_host(ip, hip);
    if (wire) {
        ssize_t r;
        if (connected) {
            r = send(s.fd, buf, *len, MSG_DONTWAIT);
        } else {
            sockaddr_in sa = sa_of(hip, port_to_host(port));
            r = sendto(s.fd, buf, *len, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        }
        if (r < 0) {
            // A loopback destination with nobody there: the datagram is lost as on a wire.
            wire = false;
        }
    }
    record(id, buf, *len, ip, port, 0, wire);
    if (wire) {
        rx_look_again = true;
        after_send(s, hip, port_to_host(port));
    }
    return NET_ERR_SUCCESS;
}

// One socket's waiting datagrams into the firmware (callback) or into its pending slot;
// false when it stopped before the socket was empty.
bool drain(uint8_t id) {
    for (int guard = 0; guard < 64; ++guard) {
        Sock &s = lib.sock[id];
        if (!s.open || s.fd < 0) return true;
        if (!s.p.recv_cb && s.pending_len) return false;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(s.fd, recv_tmp, sizeof recv_tmp, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0) return true;
        uint32_t cap = s.p.recv_cb ? s.p.recv_buf_len : uint32_t(sizeof s.pending);
        if (uint32_t(n) > cap || uint32_t(n) > sizeof recv_tmp) {
            ns->oversize_drops++;
            continue;
        }
        cost(kDatagramNs + uint64_t(n) * kByteNs);
        if (!s.p.recv_cb) {
            std::memcpy(s.pending, recv_tmp, size_t(n));
            s.pending_len = uint32_t(n);
            s.status |= SINT_STAT_RECV;
            raise_status(GINT_STAT_SOCKET);
            return false;
        }
        if (!s.p.recv_buf) continue;
        std::memcpy(s.p.recv_buf, recv_tmp, size_t(n));
        uint8_t host_ip[4], fw_ip[4];
        std::memcpy(host_ip, &from.sin_addr.s_addr, 4);
        to_fw(host_ip, fw_ip);
        uint32_t src = uint32_t(fw_ip[0]) | (uint32_t(fw_ip[1]) << 8) | (uint32_t(fw_ip[2]) << 16) | (uint32_t(fw_ip[3]) << 24);
        s.p.recv_cb(id, src, port_to_fw(ntohs(from.sin_port)), s.p.recv_buf, uint32_t(n));
    }
    return false;
}

void *map_shared(size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

} // namespace

bool net_shared_map() {
    if (ns) return true;
    ns = static_cast<NetShared *>(map_shared(sizeof(NetShared)));
    return ns != nullptr;
}

void net_chip_reset() {
    for (Sock &s : lib.sock) {
        if (s.open && s.fd >= 0) close(s.fd);
    }
    lib = Lib{};
    for (Sock &s : lib.sock) s.fd = -1;
    rx_kick = false;
    rx_next_poll_ns = 0;
    rx_look_again = false;
    CH57xInf = NET_LIB_INFO{};
}

void net_fresh() {
    net_chip_reset();
    plan = Plan{};
    plan.version = CH57xNET_LIB_VER;
    plan.dhcp_mode = cfg.net.dhcp_mode;
    plan.dhcp_delay_ms = cfg.net.dhcp_delay_ms;
    if (ns) {
        std::memset(ns, 0, sizeof *ns);
        ns->cable = cfg.net.cable;
    }
}

bool net_realtime() { return cfg.net.wall_paced && cfg.net.cable; }

} // namespace hbc

extern "C" {

// ---------------------------------------------------------------- library calls
uint8_t CH57xNET_GetVer(void) {
    cost(kLibCallNs);
    return plan.version;
}

void CH57xNET_ConfigLIB(const NET_LIB_CONFIG *c) {
    (void)c;
    cost(kLibCallNs);
}

uint8_t CH57xNET_Init(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4], const uint8_t mac[6]) {
    (void)ip;
    (void)gateway;
    (void)mask;
    (void)mac;
    cost(kInitNs);
    if (plan.init_fail_times) {
        plan.init_fail_times--;
        return plan.init_fail_code;
    }
    for (Sock &s : lib.sock) close_sock(s);
    lib.inited = true;
    lib.gint = 0;
    lib.dhcp_on = false;
    return NET_ERR_SUCCESS;
}

void CH57xNET_ConfigKeepLive(const NET_KEEPALIVE_CONFIG *c) {
    (void)c;
    cost(kLibCallNs);
}

void CH57xNET_OpenMac(void) {
    cost(kLibCallNs);
    if (lib.mac_open) return;
    lib.mac_open = true;
    lib.link_seen = false;
    lib.mac_open_ns = sh->now_ns;
}

void CH57xNET_CloseMac(void) {
    cost(kLibCallNs);
    lib.mac_open = false;
    lib.link_seen = false;
}

uint8_t CH57xNET_GetPHYStatus(void) {
    cost(kLibCallNs);
    CH57xInf.PHYStat = link_up() ? PHY_LINK_UP : PHY_DISCONN;
    return CH57xInf.PHYStat;
}

uint8_t CH57xNET_DHCPStart(NET_DHCP_CALLBACK cb) {
    cost(kLibCallNs);
    if (!lib.inited || !cb) return NET_ERR_STATE;
    lib.dhcp_on = true;
    lib.dhcp_cb = cb;
    lib.dhcp_due_ns = sh->now_ns + uint64_t(plan.dhcp_delay_ms) * 1000000ull;
    return NET_ERR_SUCCESS;
}

uint8_t CH57xNET_DHCPStop(void) {
    cost(kLibCallNs);
    lib.dhcp_on = false;
    return NET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketCreat(uint8_t *sock_id, const NET_SOCKET_PARAM *p) {
    cost(kLibCallNs * 4);
    if (!sock_id || !p || p->proto != NET_PROTO_UDP) return NET_ERR_ARG;
    if (!lib.inited) return NET_ERR_STATE;
    if (plan.sock_fail_times) {
        plan.sock_fail_times--;
        return plan.sock_fail_code;
    }
    int id = -1;
    for (int i = 0; i < NET_SOCKET_COUNT; ++i) {
        if (lib.sock[i].open) {
            if (lib.sock[i].p.local_port == p->local_port) return NET_ERR_INUSE;
        } else if (id < 0) {
            id = i;
        }
    }
    if (id < 0) return NET_ERR_MEM;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return NET_ERR_MEM;
    outside_watch_add(fd);
    uint16_t want = port_to_host(p->local_port);
    sockaddr_in sa = sa_of(host_addr(), want);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (errno != EADDRINUSE) {
            fprintf(stderr, "host network: cannot bind %u.%u.%u.%u:%u: %s\n", host_addr()[0], host_addr()[1],
                    host_addr()[2], host_addr()[3], want, strerror(errno));
            close(fd);
            return NET_ERR_INUSE;
        }
        sa.sin_port = 0; // taken on this host: any port will do, peers ask where it is
        if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            close(fd);
            return NET_ERR_INUSE;
        }
    }
    socklen_t sl = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    uint16_t got = ntohs(sa.sin_port);
    if (got != want) fprintf(stderr, "host network: port %u is taken, firmware port %u is at %u\n", want, p->local_port, got);
    // A socket with one peer hears only that peer.
    static const uint8_t any[4] = {255, 255, 255, 255};
    if (std::memcmp(p->dest_ip, any, 4) != 0 && p->dest_port != 0) {
        uint8_t hip[4];
        if (to_host(p->dest_ip, hip)) {
            sockaddr_in peer = sa_of(hip, port_to_host(p->dest_port));
            connect(fd, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        } else {
            // Nobody on this host: a socket that hears nothing.
            sockaddr_in self = sa;
            connect(fd, reinterpret_cast<sockaddr *>(&self), sizeof self);
        }
    }
    Sock &s = lib.sock[id];
    s = Sock{};
    s.open = true;
    s.fd = fd;
    s.p = *p;
    s.host_port = got;
    *sock_id = uint8_t(id);
    return NET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketClose(uint8_t sock, uint8_t mode) {
    (void)mode;
    cost(kLibCallNs);
    if (sock >= NET_SOCKET_COUNT || !lib.sock[sock].open) return NET_ERR_STATE;
    close_sock(lib.sock[sock]);
    return NET_ERR_SUCCESS;
}

uint8_t CH57xNET_SocketUdpSendTo(uint8_t sock, const uint8_t *buf, uint32_t *len, const uint8_t ip[4], uint16_t port) {
    if (!len || !ip) return NET_ERR_ARG;
    return send_on(sock, buf, len, ip, port, false);
}

uint8_t CH57xNET_SocketSend(uint8_t sock, const uint8_t *buf, uint32_t *len) {
    if (!len) return NET_ERR_ARG;
    if (sock >= NET_SOCKET_COUNT || !lib.sock[sock].open) return NET_ERR_STATE;
    uint8_t ip[4];
    std::memcpy(ip, lib.sock[sock].p.dest_ip, 4);
    return send_on(sock, buf, len, ip, lib.sock[sock].p.dest_port, true);
}

uint32_t CH57xNET_SocketRecvLen(uint8_t sock) {
    cost(kLibCallNs);
    if (sock >= NET_SOCKET_COUNT || !lib.sock[sock].open) return 0;
    return lib.sock[sock].pending_len;
}

uint8_t CH57xNET_SocketRecv(uint8_t sock, uint8_t *buf, uint32_t *len) {
    cost(kLibCallNs);
    if (!len) return NET_ERR_ARG;
    if (sock >= NET_SOCKET_COUNT || !lib.sock[sock].open || !buf) {
        *len = 0;
        return NET_ERR_STATE;
    }
    Sock &s = lib.sock[sock];
    uint32_t n = s.pending_len < *len ? s.pending_len : *len;
    std::memcpy(buf, s.pending, n);
    cost(uint64_t(n) * kByteNs);
    s.pending_len = 0;
    *len = n;
    return NET_ERR_SUCCESS;
}

uint8_t CH57xNET_GetGlobalInt(void) {
    cost(kLibCallNs);
    uint8_t v = lib.gint;
    lib.gint = 0;
    return v;
}

uint8_t CH57xNET_QueryGlobalInt(void) {
    cost(kRegNs);
    return lib.gint;
}

uint8_t CH57xNET_GetSocketInt(uint8_t sock) {
    cost(kLibCallNs);
    if (sock >= NET_SOCKET_COUNT) return 0;
    uint8_t v = lib.sock[sock].status;
    lib.sock[sock].status = 0;
    return v;
}

namespace {
// The main task's work, when there is some (main_task_idle says when there is none).
[[gnu::noinline]] void main_task_work() {
    if (!lib.link_seen && link_up()) {
        lib.link_seen = true;
        CH57xInf.PHYStat = PHY_LINK_UP;
        raise_status(GINT_STAT_PHY_CHANGE);
    }
    if (lib.dhcp_on && sh->now_ns >= lib.dhcp_due_ns && link_up()) {
        if (plan.dhcp_mode != HB_DHCP_SILENT) {
            lib.dhcp_on = false; // the callback comes once
            uint8_t lease[NET_DHCP_LEASE_LEN] = {};
            std::memcpy(lease, cfg.net.lease_ip, 4);
            std::memcpy(lease + 4, cfg.net.lease_gateway, 4);
            std::memcpy(lease + 8, cfg.net.lease_mask, 4);
            std::memcpy(lease + 16, cfg.net.lease_dns, 4);
            NET_DHCP_CALLBACK cb = lib.dhcp_cb;
            if (cb) cb(plan.dhcp_mode == HB_DHCP_LEASE ? 0 : 0x13, lease);
        }
    }
    if (!lib.mac_open) return;
    if (!rx_kick && sh->now_ns < rx_next_poll_ns) return;
    bool look = rx_kick || rx_look_again || outside.blind;
    rx_kick = false;
    rx_next_poll_ns = sh->now_ns + kPollEveryNs;
    // What the watch heard before this look is read by it; what comes later wakes it again.
    if (outside_heard.load(std::memory_order_relaxed) && outside_heard.exchange(false, std::memory_order_acquire)) look = true;
    if (!look) return;
    bool emptied = true;
    for (uint8_t id = 0; id < NET_SOCKET_COUNT; ++id) emptied = drain(id) && emptied;
    rx_look_again = !emptied;
}

// The usual pass: the link was seen, no DHCP answer is waited for, and no look at the
// sockets is due.
bool main_task_idle() {
    return lib.link_seen && !lib.dhcp_on && lib.mac_open && !rx_kick && sh->now_ns < rx_next_poll_ns;
}
} // namespace

void CH57xNET_MainTask(void) {
    cost(kMainTaskNs);
    if (!lib.inited || main_task_idle()) return;
    main_task_work();
}

void CH57xNET_TimeIsr(uint16_t period_ms) {
    (void)period_ms;
    cost(kRegNs);
}

void CH57xNET_ETHIsr(void) { cost(kRegNs); }

// ---------------------------------------------------------------- test and program control
size_t hb_net_sent_count(void) {
    if (!ns) return 0;
    return size_t(ns->sent_n < kSentCap ? ns->sent_n : kSentCap);
}

const hb_net_sent *hb_net_sent_at(size_t i) {
    if (!ns || i >= hb_net_sent_count()) return nullptr;
    uint64_t first = ns->sent_n < kSentCap ? 0 : ns->sent_n - kSentCap;
    return &ns->sent[(first + i) % kSentCap];
}

void hb_net_sent_clear(void) {
    if (ns) ns->sent_n = 0;
}

int hb_net_port_of(uint16_t fw_port, uint8_t host_ip[4], uint16_t *host_port) {
    for (const Sock &s : lib.sock) {
        if (!s.open || s.p.local_port != fw_port) continue;
        if (host_ip) std::memcpy(host_ip, host_addr(), 4);
        if (host_port) *host_port = s.host_port;
        return 0;
    }
    return -1;
}

int hb_net_wait_readable(uint16_t fw_port, int wall_ms) {
    for (const Sock &s : lib.sock) {
        if (!s.open || s.p.local_port != fw_port) continue;
        pollfd p{s.fd, POLLIN, 0};
        touch();
        int r = poll(&p, 1, wall_ms);
        touch();
        rx_kick = true;
        return r > 0 ? 1 : 0;
    }
    return 0;
}

namespace {
void watch_set(const uint8_t ip[4], uint16_t port, hb_net_listener fn, void *arg) {
    Watch *slot = nullptr;
    for (Watch &w : plan.watch) {
        if (w.used && w.port == port && std::memcmp(w.ip, ip, 4) == 0) slot = &w;
    }
    for (Watch &w : plan.watch) {
        if (!slot && !w.used) slot = &w;
    }
    if (!slot) {
        fprintf(stderr, "hb_net_listen: too many watchers\n");
        return;
    }
    slot->used = true;
    std::memcpy(slot->ip, ip, 4);
    slot->port = port;
    slot->fn = fn;
    slot->arg = arg;
}
} // namespace

void hb_net_listen(const uint8_t host_ip[4], uint16_t host_port, hb_net_listener fn, void *arg) {
    if (fn) watch_set(host_ip, host_port, fn, arg);
}

void hb_net_unlisten(const uint8_t host_ip[4], uint16_t host_port) {
    for (Watch &w : plan.watch) {
        if (w.used && w.port == host_port && std::memcmp(w.ip, host_ip, 4) == 0) w = Watch{};
    }
}

void hb_net_answering(const uint8_t host_ip[4], uint16_t host_port) { watch_set(host_ip, host_port, nullptr, nullptr); }

void hb_net_refuse_send(int sock, const uint8_t ip[4], uint32_t times, uint8_t code) {
    if (plan.rule_n >= 16) return;
    Rule &r = plan.rules[plan.rule_n++];
    r.sock = sock;
    r.any_ip = ip == nullptr;
    if (ip) std::memcpy(r.ip, ip, 4);
    r.times = times;
    r.code = code ? code : NET_ERR_MEM;
}

void hb_net_fail_init(uint32_t times, uint8_t code) {
    plan.init_fail_times = times;
    plan.init_fail_code = code ? code : NET_ERR_UNKNOWN;
}

void hb_net_fail_socket_create(uint32_t times, uint8_t code) {
    plan.sock_fail_times = times;
    plan.sock_fail_code = code ? code : NET_ERR_MEM;
}

void hb_net_set_version(uint8_t version) { plan.version = version; }

void hb_net_cable(int in) {
    if (!ns) return;
    bool was = link_up();
    ns->cable = in ? 1 : 0;
    if (in) {
        // The PHY negotiates again before the link is there.
        lib.mac_open_ns = sh->now_ns;
        lib.link_seen = false;
    }
    CH57xInf.PHYStat = link_up() ? PHY_LINK_UP : PHY_DISCONN;
    // A cable going in is reported when its link is up (the main task sees it).
    if (lib.inited && lib.mac_open && was && !in) raise_status(GINT_STAT_PHY_CHANGE);
}

void hb_net_ip_conflict(void) {
    if (lib.inited) raise_status(GINT_STAT_IP_CONFLI);
}

void hb_net_unreachable(uint8_t code, uint8_t proto, uint16_t port) {
    CH57xInf.UnreachCode = code;
    CH57xInf.UnreachProto = proto;
    CH57xInf.UnreachPort = port;
    if (lib.inited) raise_status(GINT_STAT_UNREACH);
}

void hb_net_socket_status(uint8_t sock, uint8_t bits) {
    if (sock >= NET_SOCKET_COUNT) return;
    lib.sock[sock].status |= bits;
    raise_status(GINT_STAT_SOCKET);
}

void hb_net_dhcp(int mode, uint32_t delay_ms) {
    plan.dhcp_mode = mode;
    plan.dhcp_delay_ms = delay_ms;
}

uint32_t hb_net_oversize_drops(void) { return ns ? ns->oversize_drops : 0; }

uint32_t hb_net_open_sockets(void) {
    uint32_t n = 0;
    for (const Sock &s : lib.sock) n += s.open ? 1 : 0;
    return n;
}

int hb_net_mac_open(void) { return lib.mac_open ? 1 : 0; }

} // extern "C"
