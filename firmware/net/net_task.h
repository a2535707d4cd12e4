// The network link manager: loads the network settings, starts the network library, waits
// for the cable, takes an address by DHCP or from the settings, looks up the server names
// and then runs the UDP layer; it restarts the whole chain when anyone clears init_flag.
// It owns the four socket slots of net_info and the library hooks the firmware supplies.
#pragma once

#include <cstdint>

#include "net_lib.h"

#define NET_LOCAL_PORT_FIRST 3341u
#define NET_LOCAL_PORT_LAST 3345u

// The link state machine, once per main-loop pass.
void NetWork_Task(void);
// Loads the settings from the register block into net_info, server_info, DNS_SERVER_IP and
// tftp_log, advances the main socket's local port, prints and logs them.
void NetWork_Parameter_Get(void);

// Socket slots (NET_SOCKET_MAIN .. NET_SOCKET_DNS). A slot remembers whether its socket is
// open (0 is a valid library id): a socket is closed once, and a leftover is closed before
// the slot gets a new one.
// A UDP socket that takes datagrams from any peer on local_port; the library's result.
uint8_t UDPSocketParamInit2(uint8_t slot, uint16_t local_port, NET_RECV_CALLBACK cb);
// The DNS socket towards server:remote_port, without callback; the library's result.
uint8_t DNS_SocketParamInit(uint8_t slot, const uint8_t server[4], uint16_t local_port, uint16_t remote_port);
void NET_Socket_Close(uint8_t slot);
uint8_t NET_Socket_Is(uint8_t slot, uint8_t sock); // 1 when sock is the slot's open socket
// Prints a non-zero library code as "mStopIfError: %02X".
void mStopIfError(uint8_t code);

// 1 when name (zero-terminated) is a usable host name: letters, digits, single inner
// hyphens, at least two dots, no empty label.
uint8_t is_valid_domain(const char *name);

// Direct mode (a LAN search asking for it before the network came up): the link goes to
// its complete state at once; a running look-up ends.
void NetWork_Direct_Mode_Enter(void);
