// The network library of the on-chip Ethernet (MAC, PHY, DHCP client, UDP sockets), as the
// firmware uses it. The firmware supplies the library's memory pools and four hooks
// (CH57xNET_LibInit, CH57xNET_DHCPCallBack, CH57xNET_HandleGlobalInt,
// CH57xNET_HandleSockInt); the library calls the receive callbacks of its sockets from its
// main task, in the main loop.
//
// Results: 0 (NET_ERR_SUCCESS) means accepted or done; any other value is the library's
// refusal code. Addresses are four bytes in network order (first octet first).
#pragma once

#include <cstdint>

extern "C" {

#define CH57xNET_LIB_VER 1 // the library version the firmware is written for

// ---------------------------------------------------------------- results
#define NET_ERR_SUCCESS 0x00
#define NET_ERR_MEM 0x11     // no buffer or socket left
#define NET_ERR_ARG 0x12     // a parameter the library cannot take
#define NET_ERR_STATE 0x13   // not started, MAC closed, socket not open
#define NET_ERR_ROUTE 0x14   // no route to the destination
#define NET_ERR_INUSE 0x15   // the local port is in use
#define NET_ERR_UNKNOWN 0xFA

// ---------------------------------------------------------------- PHY status
#define PHY_DISCONN 1 // cable out (0 before the PHY answers); 2 and above: link up
#define PHY_LINK_UP 2

// ---------------------------------------------------------------- status bits
// Global status (CH57xNET_GetGlobalInt reads and clears it).
#define GINT_STAT_UNREACH 0x01    // a destination was unreachable (counters in CH57xInf)
#define GINT_STAT_IP_CONFLI 0x02  // another station uses the unit's address
#define GINT_STAT_PHY_CHANGE 0x04 // the PHY status changed
#define GINT_STAT_SOCKET 0x10     // a socket has status (CH57xNET_GetSocketInt)
// Socket status (CH57xNET_GetSocketInt reads and clears it).
#define SINT_STAT_RECV 0x04      // data waits (sockets without a receive callback)
#define SINT_STAT_CONNECT 0x08   // TCP connected
#define SINT_STAT_DISCONNECT 0x10
#define SINT_STAT_TIM_OUT 0x40

#define NET_PROTO_UDP 2
#define NET_SOCKET_COUNT 4 // sockets the pools below serve

// ---------------------------------------------------------------- configuration
// Pools the firmware supplies, with the sizes it gives the library.
#define NET_RX_BUF_LEN 600u   // one receive buffer
#define NET_RX_QUEUE 4u       // receive queue entries
#define NET_TX_QUEUE 2u       // transmit queue entries
#define NET_TCP_MSS 536u
#define NET_HEAP_LEN 1024u
#define NET_ARP_ENTRIES 10u
#define NET_ARP_ENTRY_LEN 20u
#define NET_SOCKET_REC_LEN 40u // the library's record of one socket

struct NET_LIB_CONFIG {
    uint8_t *rx_pool; // NET_RX_QUEUE buffers of rx_buf_len bytes
    uint8_t *tx_pool; // NET_TX_QUEUE buffers of rx_buf_len bytes
    uint8_t *heap_pool;
    uint8_t *arp_pool;
    uint8_t *socket_pool;
    uint16_t rx_buf_len;
    uint16_t tcp_mss;
    uint16_t heap_len;
    uint8_t arp_entries;
    uint8_t socket_count;
    uint8_t misc;      // copy and reassembly options
    uint32_t lib_word; // queue counts, ping, TCP retries, MAC interrupt mode
};

struct NET_KEEPALIVE_CONFIG {
    uint32_t idle_ms;
    uint32_t interval_ms;
    uint32_t count;
};

// The library's information record, read by the firmware.
struct NET_LIB_INFO {
    uint8_t PHYStat;      // PHY status as CH57xNET_GetPHYStatus gives it
    uint8_t UnreachCode;  // ICMP code of the last unreachable report
    uint8_t UnreachProto; // its protocol
    uint16_t UnreachPort; // its port
};
extern NET_LIB_INFO CH57xInf;

// ---------------------------------------------------------------- sockets
// Receive callback: socket id, source address (its four bytes in memory order, first
// octet in the lowest byte), source port, the receive buffer and the datagram's length.
typedef void (*NET_RECV_CALLBACK)(uint8_t sock, uint32_t src_ip, uint16_t src_port, uint8_t *buf, uint32_t len);

struct NET_SOCKET_PARAM {
    uint8_t dest_ip[4];  // peer (255.255.255.255: any, each send names its destination)
    uint16_t dest_port;
    uint16_t local_port;
    uint8_t proto;       // NET_PROTO_UDP
    uint8_t *recv_buf;   // where a received datagram goes
    uint32_t recv_buf_len;
    NET_RECV_CALLBACK recv_cb; // NULL: data waits for CH57xNET_SocketRecv (SINT_STAT_RECV)
};

// DHCP result: status 0 and data = lease (address, gateway, mask at bytes 0..11, DNS server
// at 16..19), or a non-zero status. The hook returns 0 when it took the lease.
typedef uint8_t (*NET_DHCP_CALLBACK)(uint8_t status, void *data);
#define NET_DHCP_LEASE_LEN 20u

// ---------------------------------------------------------------- calls
uint8_t CH57xNET_GetVer(void);
void CH57xNET_ConfigLIB(const NET_LIB_CONFIG *cfg);
uint8_t CH57xNET_Init(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4], const uint8_t mac[6]);
void CH57xNET_ConfigKeepLive(const NET_KEEPALIVE_CONFIG *cfg);
void CH57xNET_OpenMac(void);
void CH57xNET_CloseMac(void);
uint8_t CH57xNET_GetPHYStatus(void);

uint8_t CH57xNET_DHCPStart(NET_DHCP_CALLBACK cb);
uint8_t CH57xNET_DHCPStop(void);

uint8_t CH57xNET_SocketCreat(uint8_t *sock_id, const NET_SOCKET_PARAM *param);
uint8_t CH57xNET_SocketClose(uint8_t sock, uint8_t mode);
// *len: bytes to send in, bytes taken out.
uint8_t CH57xNET_SocketUdpSendTo(uint8_t sock, const uint8_t *buf, uint32_t *len, const uint8_t ip[4], uint16_t port);
uint8_t CH57xNET_SocketSend(uint8_t sock, const uint8_t *buf, uint32_t *len); // to the socket's peer
uint32_t CH57xNET_SocketRecvLen(uint8_t sock);
// *len: room in buf in, bytes copied out; what does not fit is dropped.
uint8_t CH57xNET_SocketRecv(uint8_t sock, uint8_t *buf, uint32_t *len);

uint8_t CH57xNET_GetGlobalInt(void);   // pending global status, cleared by the read
uint8_t CH57xNET_QueryGlobalInt(void); // the same, left pending
uint8_t CH57xNET_GetSocketInt(uint8_t sock);

void CH57xNET_MainTask(void);              // once per main-loop pass
void CH57xNET_TimeIsr(uint16_t period_ms); // from the timer-0 interrupt
void CH57xNET_ETHIsr(void);                // from the Ethernet interrupt

// ---------------------------------------------------------------- hooks the firmware supplies
uint8_t CH57xNET_LibInit(const uint8_t ip[4], const uint8_t gateway[4], const uint8_t mask[4], const uint8_t mac[6]);
uint8_t CH57xNET_DHCPCallBack(uint8_t status, void *data);
void CH57xNET_HandleGlobalInt(void);
void CH57xNET_HandleSockInt(uint8_t sock, uint8_t status);
}
