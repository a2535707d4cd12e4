/*
 * Looks up a host name's IPv4 address with a small state machine that advances one step per
 * DnsQuery_Task call, so the main loop is never held up. The state in server_info.dns_sta runs
 * from opening a socket through sending and waiting to closing, and a failed first attempt is
 * repeated with the second server. DNS_Reply_Take fetches the reply into dns_buf and raises
 * dns_flg; the next waiting step parses it. The task returns 0 while busy, 1 with the address in
 * ip and 2 when both attempts failed. DNS_Lookup_End then releases everything and makes the
 * machine ready for another look-up.
 */
#include "net/dns.h"

#include <cstring>

#include "board/board_time.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/heap.h"
#include "board/packed.h"
#include "chip.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net_lib.h"

// Holds the query first and then the reply. Allocated by step_open, it outlives a successful
// look-up until DNS_Lookup_End frees it; after a failed attempt step_close does so.
uint8_t *dns_buf = nullptr;
// Raised before each query is built, so the first one carries 0x1101; parseMSG accepts only a
// reply with the current value.
uint16_t MSG_ID = 0x1100;
// Tick from which step_close counts the pause before the second server.
uint32_t dnschange_wait_tick1;
DNS_HEADER_T dhdr;

namespace {

constexpr uint32_t DNS_REPLY_WAIT_TICKS = 200;  // 2 s in 10-ms ticks
constexpr uint32_t DNS_SWITCH_WAIT_TICKS = 50;  // 0.5 s before the second server after a bad reply
constexpr uint32_t DNS_POINTER_MARK = 0xC0;

uint16_t dns_len; // bytes of the reply in dns_buf

void buffer_free(void) {
    Heap_Free(dns_buf);
    dns_buf = nullptr;
}

// One failed attempt: the next step closes the socket and decides on the second server.
void attempt_failed(void) {
    server_info.dns_fail = uint8_t(server_info.dns_fail + 1);
    server_info.dns_sta = DNS_ClOSE;
}

uint8_t step_open(uint8_t slot) {
    // DNS_INIT selects the first server; the other state that leads here, DNS_INIT1, selects the
    // second.
    const uint8_t *server = server_info.dns_sta == DNS_INIT ? DNS_SERVER_IP : DNS_SERVER_IP2;
    if (dns_buf == nullptr) dns_buf = static_cast<uint8_t *>(Heap_Malloc(DNS_BUF_LEN));
    if (dns_buf == nullptr) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS buffer: no memory");
        attempt_failed();
        // Back-dates the pause: at tick 1000 this stores 949, so 51 ticks have already passed and
        // step_close can switch servers at its next call.
        dnschange_wait_tick1 = SysTick_10ms - DNS_SWITCH_WAIT_TICKS - 1; // no reply to wait after
        return 0;
    }
    if (DNS_SocketParamInit(slot, server, DNS_LOCAL_PORT, IPPORT_DOMAIN) != 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS socket again, server %d.%d.%d.%d", server[0], server[1], server[2], server[3]);
        attempt_failed();
        return 0;
    }
    Dbg_Println(DBG_BIT_NET_STATUS, "DNS socket created, server %d.%d.%d.%d", server[0], server[1], server[2], server[3]);
    server_info.dns_sta = DNS_DATA_SEND;
    return 0;
}

uint8_t step_send(uint8_t slot, const char *name) {
    // A missing buffer and a name that cannot be encoded both give 0 and count as a failed
    // attempt.
    const uint16_t n = dns_buf ? MakeDnsQueryMsg(0, name, dns_buf, DNS_BUF_LEN) : 0;
    if (n == 0) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS query: the name cannot be asked");
        attempt_failed();
        dnschange_wait_tick1 = SysTick_10ms - DNS_SWITCH_WAIT_TICKS - 1;
        return 0;
    }
    uint32_t len = n;
    // The result is only printed. A query that was not sent ends through the 2 s reply timeout in
    // step_wait.
    const uint8_t r = CH57xNET_SocketSend(net_info.SocketId[slot], dns_buf, &len);
    Dbg_Println(DBG_BIT_NET_STATUS, "DNS query sent: %s (%02X)", r == 0 ? "yes" : "no", r);
    server_info.wait_cot = SysTick_10ms;
    server_info.dns_sta = DNS_WAIT_RECV;
    // Flag and length of an earlier reply are cleared before waiting, or step_wait would parse old
    // data as the new answer.
    server_info.dns_flg = 0;
    dns_len = 0;
    return 0;
}

uint8_t step_wait(uint8_t slot, uint8_t ip[4]) {
    // Tested before the timeout, so a reply that is already in the buffer still counts when this
    // step runs late.
    if (server_info.dns_flg) {
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS reply after %u ms", unsigned((SysTick_10ms - server_info.wait_cot) * 10u));
        const uint8_t good = dns_buf ? parseMSG(&dhdr, dns_buf, dns_len, ip) : 0;
        NET_Socket_Close(slot);
        Dbg_Println(DBG_BIT_NET_STATUS, "DNS socket released");
        if (good == 1) return 1;
        attempt_failed();
        // After a bad reply the second server has to wait 0.5 s from now.
        dnschange_wait_tick1 = SysTick_10ms;
        return 0;
    }
    // The switch tick is not restarted on a timeout: it dates from before this attempt, so the 2 s
    // just spent cover the pause as well.
    if (Time_Passed(SysTick_10ms, server_info.wait_cot, DNS_REPLY_WAIT_TICKS)) {
        server_info.wait_cot = SysTick_10ms;
        attempt_failed();
    }
    return 0;
}

uint8_t step_close(uint8_t slot) {
    buffer_free();
    NET_Socket_Close(slot);
    // With one failure the machine stays in this state, call after call, until the pause is over.
    // The second failure reports 2 and leaves dns_sta here with a zero count, so a new look-up
    // needs DNS_Lookup_End first.
    if (server_info.dns_fail == 1) {
        if (Time_Passed(SysTick_10ms, dnschange_wait_tick1, DNS_SWITCH_WAIT_TICKS)) {
            Dbg_Println(DBG_BIT_NET_STATUS, "DNS server switched");
            dnschange_wait_tick1 = SysTick_10ms;
            server_info.dns_sta = DNS_INIT1;
        }
    } else if (server_info.dns_fail >= 2) {
        server_info.dns_fail = 0;
        return 2;
    }
    return 0;
}

// Length-checked readers of the reply.
bool fits(uint32_t pos, uint32_t n, uint16_t len) { return pos <= len && n <= uint32_t(len) - pos; }

} // namespace

uint8_t DnsQuery_Task(uint8_t sock_slot, const char *name, uint8_t ip[4]) {
    CPU_CHARGE(CPU_COST_TASK);
    switch (server_info.dns_sta) {
    case DNS_INIT:
        server_info.dns_fail = 0; // a new look-up: both servers get their attempt
        return step_open(sock_slot);
    // The failure count is kept here, so that a failure of the second server brings it to 2.
    case DNS_INIT1: return step_open(sock_slot);
    case DNS_DATA_SEND: return step_send(sock_slot, name);
    case DNS_WAIT_RECV: return step_wait(sock_slot, ip);
    case DNS_ClOSE: return step_close(sock_slot);
    default: return 0;
    }
}

// Builds a query with one question for an A record and returns its length, or 0 when the name or
// the buffer does not allow it. The name "a.bc" takes 12 header bytes, 1+1 and 1+2 for the labels,
// 1 end byte and 4 for type and class: 22.
uint16_t MakeDnsQueryMsg(uint16_t op, const char *name, uint8_t *buf, uint16_t size) {
    if (buf == nullptr || name == nullptr || size < DNS_HEADER_LEN + 1u + 4u) return 0;
    MSG_ID = uint16_t(MSG_ID + 1);
    std::memset(buf, 0, DNS_HEADER_LEN);
    put_u16_be(buf, 0, MSG_ID);
    buf[2] = uint8_t((op << 3) | 0x01); // recursion desired
    put_u16_be(buf, 4, 1);

    uint32_t pos = DNS_HEADER_LEN;
    const char *p = name;
    for (;;) {
        const char *dot = std::strchr(p, '.');
        const uint32_t label = dot ? uint32_t(dot - p) : uint32_t(std::strlen(p));
        CPU_CHARGE(CPU_COST_COPY_BYTE * (label + 1));
        if (label == 0) break; // an empty label (end, trailing dot, two dots) ends the name
        if (label > DNS_LABEL_MAX) return 0;
        // Reserves room for the end byte, type and class along with each label, so the writes
        // after the loop need no check of their own.
        if (pos + 1u + label + 1u + 4u > size) return 0;
        buf[pos++] = uint8_t(label);
        std::memcpy(buf + pos, p, label);
        pos += label;
        if (!dot) break;
        p = dot + 1;
    }
    if (pos == DNS_HEADER_LEN) return 0; // no label at all: nothing to ask
    buf[pos++] = 0;
    put_u16_be(buf, pos, TYPE_A);
    put_u16_be(buf, pos + 2, CLASS_IN);
    return uint16_t(pos + 4);
}

// Returns how many bytes the name occupies at pos, not its text length, or -1 when it is
// malformed. The text gets a dot after every label, and out must hold DNS_NAME_TEXT_MAX characters
// plus the final zero.
int ParseName(const uint8_t *msg, uint16_t len, uint16_t pos, char *out) {
    uint32_t p = pos;
    uint32_t segment_start = pos; // a pointer must lead before the segment it stands in
    int count = 0;
    bool jumped = false;
    uint32_t text = 0;
    for (;;) {
        CPU_CHARGE(CPU_COST_PARSE_BYTE);
        if (!fits(p, 1, len)) return -1;
        const uint8_t l = msg[p];
        if (l >= DNS_POINTER_MARK) {
            if (!fits(p, 2, len)) return -1;
            // The low 14 bits are an offset from the start of the message: C0 0C points to byte
            // 12, just behind the header.
            const uint32_t target = (uint32_t(l & 0x3Fu) << 8) | msg[p + 1];
            if (target >= segment_start) return -1; // forward, onto itself, or a loop
            // Only the first pointer's 2 bytes belong to the name at pos; whatever is read after
            // the jump lies elsewhere in the message and must not move the caller on.
            if (!jumped) count += 2;
            jumped = true;
            // Every accepted jump lowers segment_start, so a chain of pointers must come to an
            // end.
            p = segment_start = target;
            continue;
        }
        if (l > DNS_LABEL_MAX) return -1; // the reserved label kinds
        if (!jumped) count += 1;
        if (l == 0) break;
        if (!fits(p + 1, l, len)) return -1;
        if (text + l + 1u > DNS_NAME_TEXT_MAX) return -1;
        CPU_CHARGE(CPU_COST_COPY_BYTE * l);
        std::memcpy(out + text, msg + p + 1, l);
        text += l;
        out[text++] = '.';
        if (!jumped) count += l;
        p += 1u + l;
    }
    if (text == 0) out[text++] = '.';
    out[text] = 0;
    return count;
}

// Returns 1 and writes ip only for a valid reply with an IPv4 address; on 0 ip is untouched. The
// header fields in h are filled even when the reply is then rejected.
uint8_t parseMSG(DNS_HEADER_T *h, const uint8_t *msg, uint16_t len, uint8_t ip[4]) {
    std::memset(h, 0, sizeof *h);
    if (msg == nullptr || len < DNS_HEADER_LEN) return 0;
    h->id = get_u16_be(msg, 0);
    h->qr = uint8_t(msg[2] >> 7);
    h->opcode = uint8_t((msg[2] >> 3) & 0x0F);
    h->aa = uint8_t((msg[2] >> 2) & 1);
    h->tc = uint8_t((msg[2] >> 1) & 1);
    h->rd = uint8_t(msg[2] & 1);
    h->ra = uint8_t(msg[3] >> 7);
    h->rcode = uint8_t(msg[3] & 0x0F);
    h->qdcount = get_u16_be(msg, 4);
    h->ancount = get_u16_be(msg, 6);
    h->nscount = get_u16_be(msg, 8);
    h->arcount = get_u16_be(msg, 10);
    // Only the answer to our own query counts: a late reply of the first server carries the
    // identifier of the earlier query.
    if (h->id != MSG_ID || h->qr != 1 || h->rcode != 0) return 0;

    char name[MAX_DNS_BUF_SIZE];
    uint32_t pos = DNS_HEADER_LEN;
    for (uint32_t q = 0; q < h->qdcount && pos < len; q++) {
        const int n = ParseName(msg, len, uint16_t(pos), name);
        // The name is parsed just for its length; the 4 bytes behind it are the question's type
        // and class.
        if (n < 0 || !fits(pos + uint32_t(n), 4, len)) return 0;
        pos += uint32_t(n) + 4u;
    }
    bool found = false;
    uint8_t answer[4] = {0, 0, 0, 0};
    for (uint32_t a = 0; a < h->ancount && pos < len; a++) {
        const int n = ParseName(msg, len, uint16_t(pos), name);
        if (n < 0) return 0;
        pos += uint32_t(n);
        if (!fits(pos, 10, len)) return 0;
        const uint16_t type = get_u16_be(msg, pos);
        const uint16_t cls = get_u16_be(msg, pos + 2);
        const uint16_t rdlen = get_u16_be(msg, pos + 8);
        pos += 10u;
        if (!fits(pos, rdlen, len)) return 0;
        CPU_CHARGE(CPU_COST_PARSE_BYTE * 10u);
        // Records of other kinds, such as a CNAME ahead of the address, are stepped over by their
        // length. With several A records the last one wins.
        if (type == TYPE_A && cls == CLASS_IN && rdlen == 4) {
            std::memcpy(answer, msg + pos, 4);
            found = true;
        }
        pos += rdlen;
    }
    if (!found) return 0;
    // Copied only after the whole answer section was walked, so a malformed record behind a good
    // address still rejects the reply.
    std::memcpy(ip, answer, 4);
    return 1;
}

uint8_t DNS_Reply_Take(uint8_t sock) {
    if (server_info.dns_sta != DNS_WAIT_RECV || dns_buf == nullptr) return 0;
    if (!NET_Socket_Is(NET_SOCKET_DNS, sock)) return 0;
    // Goes in as the room in dns_buf and comes back as the number of bytes received.
    uint32_t n = DNS_BUF_LEN;
    CH57xNET_SocketRecv(sock, dns_buf, &n);
    Dbg_Println(DBG_BIT_NET_STATUS, "DNS ReceiveLen = %ld", long(n));
    dns_len = uint16_t(n);
    server_info.dns_flg = 1;
    // The socket is no longer needed: the reply waits in dns_buf, and dns_sta stays at
    // DNS_WAIT_RECV so that step_wait parses it.
    NET_Socket_Close(NET_SOCKET_DNS);
    return 1;
}

// Can end a look-up at any stage, and it is what frees the buffer after a success, since step_wait
// closes only the socket.
void DNS_Lookup_End(void) {
    NET_Socket_Close(NET_SOCKET_DNS);
    buffer_free();
    server_info.dns_sta = DNS_INIT;
    server_info.dns_fail = 0;
    server_info.dns_flg = 0;
}
