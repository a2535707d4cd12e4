// DNS replies of 0..128 bytes (the DNS buffer) in a buffer of exactly their size. The parser
// must end, read nothing outside the reply, give names of at most 255 characters, and change
// the target address only when it reports success.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "board/packed.h"
#include "net/dns.h"

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t n = size - 1 > DNS_BUF_LEN ? DNS_BUF_LEN : size - 1;
    uint8_t *msg = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    std::memcpy(msg, data + 1, n);
    // Mostly a reply to the query in flight, so that the parser goes past the header.
    MSG_ID = (data[0] & 1) && n >= 2 ? get_u16_be(msg, 0) : uint16_t(0x1101);

    uint8_t ip[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    DNS_HEADER_T h;
    const uint8_t r = parseMSG(&h, msg, uint16_t(n), ip);
    const uint8_t untouched[4] = {0xA5, 0x5A, 0xC3, 0x3C};
    if (r == 0) check(std::memcmp(ip, untouched, 4) == 0);
    else check(r == 1);

    char name[MAX_DNS_BUF_SIZE];
    for (size_t pos = 0; pos < n; pos += 1 + (data[0] >> 4)) {
        const int used = ParseName(msg, uint16_t(n), uint16_t(pos), name);
        if (used < 0) continue;
        check(size_t(used) <= n - pos);
        check(std::strlen(name) <= DNS_NAME_TEXT_MAX);
    }
    std::free(msg);
    return 0;
}
