// Built-in network settings: the values the unit falls back to when the register block
// holds none. Every name here passes is_valid_domain; the addresses are placeholders that
// the link manager overwrites (by the register block, DHCP or a name look-up) before use.
#pragma once

#include <cstdint>

#define NET_BUILTIN_SERVER_NAME "rcu.hotelserver.example"      // the hotel server
#define NET_BUILTIN_SERVER2_NAME "rcu2.hotelserver.example"    // the second server name
#define NET_BUILTIN_LOG_SERVER_NAME "log.hotelserver.example"  // 23 characters and the 0
#define NET_BUILTIN_LOG_SERVER_NAME_LEN 24u

#define NET_BUILTIN_DNS1 {192, 168, 1, 1} // first DNS server when none is configured
#define NET_BUILTIN_DNS2 {8, 8, 4, 4}     // the fixed second DNS server
#define NET_BUILTIN_SERVER_IP {192, 168, 1, 100}
#define NET_BUILTIN_LOG_SERVER_IP {192, 168, 1, 101}
#define NET_BUILTIN_TFTP_SERVER_IP {192, 168, 1, 102}
// The first two MAC bytes (the maker's address block) are in MACAddr's initial value.
