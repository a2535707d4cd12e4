// The DNS client: one A-record look-up at a time over the DNS socket (slot 3, local port
// 4000, server port 53), driven one step per main-loop pass by the link manager. It asks
// the first DNS server and, when that attempt fails, the second one.
#pragma once

#include <cstdint>

enum DNS_STA : uint8_t {
    DNS_INIT = 0,  // first server
    DNS_INIT1 = 1, // second server
    DNS_DATA_SEND = 2,
    DNS_WAIT_RECV = 3,
    DNS_ANALYSIS = 4, // never entered
    DNS_ClOSE = 5,
};

#define DNS_BUF_LEN 128u       // query and reply buffer (heap)
#define MAX_DNS_BUF_SIZE 256u  // a name as text, its terminator included
#define DNS_NAME_TEXT_MAX 255u // characters of a name as dotted text
#define DNS_LABEL_MAX 63u
#define DNS_HEADER_LEN 12u
#define DNS_LOCAL_PORT 4000u
#define IPPORT_DOMAIN 53u
#define TYPE_A 1u
#define CLASS_IN 1u

struct DNS_HEADER_T {
    uint16_t id;
    uint8_t qr, opcode, aa, tc, rd, ra, rcode;
    uint16_t qdcount, ancount, nscount, arcount;
};

extern uint8_t *dns_buf;             // DNS_BUF_LEN bytes from the heap, NULL when no look-up needs it
extern uint16_t MSG_ID;              // identifier of the last query
extern uint32_t dnschange_wait_tick1; // 10-ms stamp of the last bad reply
extern DNS_HEADER_T dhdr;             // header of the last reply parsed

// One step of the look-up of name: 0 still working, 1 resolved (ip written), 2 failed
// (ip unchanged). The caller sets dns_sta to 0 before a new look-up and after 1 or 2.
uint8_t DnsQuery_Task(uint8_t sock_slot, const char *name, uint8_t ip[4]);

// The query for name (operation op) into buf: its length, or 0 when it cannot be made (an
// empty first label, a label over 63 characters, or more than size bytes).
uint16_t MakeDnsQueryMsg(uint16_t op, const char *name, uint8_t *buf, uint16_t size);
// The name at pos of the message msg (len bytes) as dotted text into out (at least
// MAX_DNS_BUF_SIZE bytes): the bytes the name occupies at pos, or -1 when the name is
// malformed (it runs past the message, a pointer does not lead strictly backwards, or the
// text would exceed 255 characters).
int ParseName(const uint8_t *msg, uint16_t len, uint16_t pos, char *out);
// Parses a reply into h and, only when it answers the last query (identifier, qr 1), says
// no error (rcode 0) and holds an A record of class IN, writes the last such address into
// ip and returns 1; otherwise 0 and ip unchanged.
uint8_t parseMSG(DNS_HEADER_T *h, const uint8_t *msg, uint16_t len, uint8_t ip[4]);

// The socket handler: takes the reply waiting on the DNS socket (sock) into dns_buf when a
// look-up waits for it. 1 when taken.
uint8_t DNS_Reply_Take(uint8_t sock);
// Ends a running look-up: socket closed, buffer freed, state 0.
void DNS_Lookup_End(void);
