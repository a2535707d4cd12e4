// The network on the host board: the network library's calls over real UDP sockets on
// loopback, in virtual time.
//
// - Each firmware socket binds a real socket on the host address (hb_net_config.host_addr,
//   127.0.0.1 by default) at its own local port; ports below 1024 are shifted by 10000 in
//   both directions (69 -> 10069, 53 -> 10053). When the port is taken, the socket binds an
//   ephemeral port instead (a line on stderr); hb_net_port_of says where it is.
// - A send reaches the wire only for a destination in 127.0.0.0/8 or one that the address
//   map turns into such an address; anything else (the hotel network, broadcasts) is
//   recorded and dropped. Datagrams from the host reach the firmware with the firmware's
//   name of their source (the map backwards).
// - Sockets are drained only in CH57xNET_MainTask, so that what the firmware sees depends
//   on virtual time alone: a peer that sends at virtual time t has the board do the sendto
//   at t and wait (bounded in wall time) until the datagram is readable.
// - DHCP is not exchanged: after CH57xNET_DHCPStart the main task calls the callback once,
//   after a set delay, with the configured lease or a failure, or never.
// - Every datagram the unit sends is recorded (kept across boots, like the line logs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_board.h"

extern "C" {

#define HB_NET_PORT_SHIFT 10000u
#define HB_NET_SHIFTED_BELOW 1024u
#define HB_NET_SENT_MAX 600u // bytes kept of a sent datagram

struct hb_net_sent {
    uint64_t t_ns;
    uint8_t sock;
    uint8_t result;   // what the library answered (0 accepted)
    uint8_t on_wire;  // 1 when it reached a real socket
    uint8_t dest_ip[4];
    uint16_t dest_port;  // as the firmware named them
    uint16_t local_port; // the firmware socket's local port
    uint16_t len;
    uint8_t data[HB_NET_SENT_MAX];
};

// The record of sends since hb_init or hb_run_unit (or the last clear).
size_t hb_net_sent_count(void);
const hb_net_sent *hb_net_sent_at(size_t i); // NULL past the end
void hb_net_sent_clear(void);

// Where the open firmware socket with this local port is bound on the host: 0 and the
// address and port, or -1 when no such socket is open.
int hb_net_port_of(uint16_t fw_port, uint8_t host_ip[4], uint16_t *host_port);
// Waits, at most wall_ms of wall time, until that socket has a datagram to read: 1 when it
// has, 0 when not (or no such socket). Peers call it in board context right after their
// sendto, so that the datagram is there for the next library main task.
int hb_net_wait_readable(uint16_t fw_port, int wall_ms);

// A peer at host_ip:host_port is told (fn, in board context, at the virtual time of the
// send) of each datagram the unit sends there; it reads it from its own socket.
typedef void (*hb_net_listener)(void *arg);
void hb_net_listen(const uint8_t host_ip[4], uint16_t host_port, hb_net_listener fn, void *arg);
void hb_net_unlisten(const uint8_t host_ip[4], uint16_t host_port);
// A real server there answers (dnsmasq): after each send to it the board waits for the
// answer (bounded in wall time) 1 ms of virtual time later.
void hb_net_answering(const uint8_t host_ip[4], uint16_t host_port);

// Injections.
// The next `times` sends matching (sock, or -1 for any; ip, or NULL for any) are refused
// with code: never on the wire, recorded with that result.
void hb_net_refuse_send(int sock, const uint8_t ip[4], uint32_t times, uint8_t code);
void hb_net_fail_init(uint32_t times, uint8_t code);          // CH57xNET_Init
void hb_net_fail_socket_create(uint32_t times, uint8_t code); // CH57xNET_SocketCreat
void hb_net_set_version(uint8_t version);                     // what CH57xNET_GetVer says
void hb_net_cable(int in); // PHY 1 (out) or, after the negotiation time, 2, with GINT_STAT_PHY_CHANGE
void hb_net_ip_conflict(void);
void hb_net_unreachable(uint8_t code, uint8_t proto, uint16_t port);
void hb_net_socket_status(uint8_t sock, uint8_t bits);
void hb_net_dhcp(int mode, uint32_t delay_ms); // hb_dhcp_mode; the lease stays as configured

// Counters.
uint32_t hb_net_oversize_drops(void); // datagrams longer than their socket's buffer
uint32_t hb_net_open_sockets(void);
int hb_net_mac_open(void);
}
