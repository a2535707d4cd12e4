// The DNS client: the query it builds, the replies it takes and refuses, and whole look-ups
// against dnsmasq and a scripted server over real loopback sockets.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "net/dns.h"
#include "net/net_task.h"
#include "net_unit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------- the query
TEST(DnsQuery, NamesBecomeLabelsAndAnEmptyLabelEndsThem) {
    // Each row pairs a name with its encoded form: a length byte before each label and a zero byte
    // at the end. A final dot adds nothing, while an empty label in the middle ends the name
    // there, so "a..b.c" is asked as plain "a".
    struct Case {
        const char *name;
        Bytes labels; // the name part of the query
    } cases[] = {
        {"a.b.c", {1, 'a', 1, 'b', 1, 'c', 0}},
        {"a.b.c.", {1, 'a', 1, 'b', 1, 'c', 0}},
        {"a..b.c", {1, 'a', 0}},
        {"rcu.hotelserver.example", {3, 'r', 'c', 'u', 11, 'h', 'o', 't', 'e', 'l', 's', 'e', 'r', 'v', 'e', 'r', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first two bytes expected below are 0x11 0x01, so building a query moves the
        // identifier on by one before writing it. Setting MSG_ID here, inside the loop, gives each
        // row the same identifier.
        MSG_ID = 0x1100;
        uint8_t buf[DNS_BUF_LEN];
        const uint16_t n = MakeDnsQueryMsg(0, c.name, buf, sizeof buf);
        // The fixed 12-byte header: identifier 0x1101, flags 0x0100 (recursion desired), one
        // question, and zero for the other three counts.
        Bytes want = {0x11, 0x01, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
        want.insert(want.end(), c.labels.begin(), c.labels.end());
        // Type 1 (A) and class 1 (IN), high byte first, close the question.
        want.insert(want.end(), {0x00, 0x01, 0x00, 0x01});
        EXPECT_EQ(Bytes(buf, buf + n), want);
    }
}

TEST(DnsQuery, NamesThatCannotBeAskedGiveNoQuery) {
    const std::string label64 = std::string(64, 'x') + ".b.c";
    const std::string label63 = std::string(63, 'x') + ".b.c";
    // Each label here is legal, so only the total can refuse this name: 12 header bytes, 125 for
    // the encoded name and 4 for type and class make 141, more than the buffer holds.
    const std::string long_name = std::string(60, 'a') + "." + std::string(60, 'b') + ".c"; // 123 characters
    uint8_t buf[DNS_BUF_LEN];
    EXPECT_EQ(MakeDnsQueryMsg(0, label64.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(MakeDnsQueryMsg(0, long_name.c_str(), buf, sizeof buf), 0) << "the buffer is 128 bytes";
    EXPECT_EQ(MakeDnsQueryMsg(0, "", buf, sizeof buf), 0);
    // 63 is the longest label DNS allows. The 18 is 12 header bytes, 4 for type and class, one
    // length byte in front of the first label and the closing zero; the dots turn into the other
    // length bytes. Here that is 67 + 18 = 85.
    EXPECT_EQ(MakeDnsQueryMsg(0, label63.c_str(), buf, sizeof buf), label63.size() + 18);
}

// ---------------------------------------------------------------- replies
Bytes query_for(const char *name) {
    // Building a query changes MSG_ID, and the parser checks replies against it. A test must
    // therefore make its replies from the query it built last.
    uint8_t buf[DNS_BUF_LEN];
    const uint16_t n = MakeDnsQueryMsg(0, name, buf, sizeof buf);
    return Bytes(buf, buf + n);
}

// Builds one resource record. The name is given already encoded, so a test can pass labels, a
// pointer or a broken pointer.
Bytes rr(Bytes name, uint16_t type, uint16_t cls, Bytes data) {
    Bytes r = name;
    // Numbers go high byte first: type, class, a time to live of 60 and the data length. With kPtr
    // and four data bytes the record is 2 + 10 + 4 = 16 bytes, which the offsets in the tests
    // below rely on.
    r.insert(r.end(), {uint8_t(type >> 8), uint8_t(type), uint8_t(cls >> 8), uint8_t(cls), 0, 0, 0, 60,
                       uint8_t(data.size() >> 8), uint8_t(data.size())});
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// A reply to q with the answer records given (their count in the header).
Bytes reply(const Bytes &q, const std::vector<Bytes> &answers, uint8_t rcode = 0) {
    // Starting from the query keeps its identifier and question, so the first answer begins at
    // q.size(). For srv.hotel.test that is 12 + 16 + 4 = 32, or 0x20.
    Bytes r = q;
    // 0x81 is the reply bit together with recursion desired. The next byte holds recursion
    // available in its top bit and the result code in its low four.
    r[2] = 0x81;
    r[3] = uint8_t(0x80 | rcode);
    // Only the low byte of the answer count is set, which is enough for up to 255 records.
    r[7] = uint8_t(answers.size());
    for (const Bytes &a : answers) r.insert(r.end(), a.begin(), a.end());
    return r;
}

// A compression pointer: the two top bits mark it and the rest is an offset from the start of the
// message. Offset 12 is the question's name, right behind the header.
const Bytes kPtr = {0xC0, 0x0C};

// The ip field counts only when good is true; for the other rows the test compares with its own
// filler bytes.
struct ParseCase {
    const char *name;
    Bytes msg;
    bool good;
    uint8_t ip[4];
};

TEST(DnsReply, AnAddressIsTakenOnlyFromAGoodAnswerToOurQuery) {
    MSG_ID = 0x1100;
    const Bytes q = query_for("srv.hotel.test");
    // The label "web" followed by a pointer to offset 16. The question's name starts at 12 and
    // "srv" with its length byte takes four bytes, so 16 is where "hotel" begins and the target
    // reads web.hotel.test.
    const Bytes cname_target = {3, 'w', 'e', 'b', 0xC0, 0x10};
    Bytes wrong_id = reply(q, {rr(kPtr, 1, 1, {1, 2, 3, 4})});
    // The query carries 0x1101, so this turns the identifier into 0x1100, the value from just
    // before the query was built.
    wrong_id[1] ^= 1;
    Bytes not_reply = reply(q, {rr(kPtr, 1, 1, {1, 2, 3, 4})});
    not_reply[2] = 0x01;
    const ParseCase cases[] = {
        {"one A", reply(q, {rr(kPtr, 1, 1, {10, 20, 30, 40})}), true, {10, 20, 30, 40}},
        {"two A, the second wins", reply(q, {rr(kPtr, 1, 1, {1, 1, 1, 1}), rr(kPtr, 1, 1, {2, 2, 2, 2})}), true, {2, 2, 2, 2}},
        {"CNAME then A", reply(q, {rr(kPtr, 5, 1, cname_target), rr({0xC0, 0x20}, 1, 1, {9, 8, 7, 6})}), true, {9, 8, 7, 6}},
        {"other types stepped over by their length", reply(q, {rr(kPtr, 16, 1, {3, 'a', 'b', 'c'}), rr(kPtr, 1, 1, {5, 5, 5, 5})}), true, {5, 5, 5, 5}},
        {"A of another class", reply(q, {rr(kPtr, 1, 3, {1, 2, 3, 4})}), false, {}},
        {"A with 16 bytes", reply(q, {rr(kPtr, 1, 1, Bytes(16, 7))}), false, {}},
        {"no answer", reply(q, {}), false, {}},
        {"rcode 3", reply(q, {rr(kPtr, 1, 1, {1, 2, 3, 4})}, 3), false, {}},
        {"wrong identifier", wrong_id, false, {}},
        {"a query, not a reply", not_reply, false, {}},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The filler 0xEE shows whether the parser wrote to the target: a refused reply must leave
        // all four bytes as they were.
        uint8_t ip[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DNS_HEADER_T h;
        EXPECT_EQ(parseMSG(&h, c.msg.data(), uint16_t(c.msg.size()), ip), c.good ? 1 : 0);
        const uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(0, std::memcmp(ip, c.good ? c.ip : untouched, 4));
    }
}

TEST(DnsReply, MalformedRepliesEndAndLeaveTheTargetUnchanged) {
    MSG_ID = 0x1100;
    const Bytes q = query_for("srv.hotel.test");
    const Bytes a = rr(kPtr, 1, 1, {1, 2, 3, 4});
    // The record starts at offset 32 (0x20), so its name is a pointer to its own first byte. A
    // reader that follows pointers without a limit would not return.
    Bytes loop = reply(q, {rr({0xC0, 0x20}, 1, 1, {1, 2, 3, 4})}); // the answer's name points at itself
    // Offset 48 (0x30) lies ahead of the pointer itself, which stands at 32.
    Bytes forward = reply(q, {rr({0xC0, 0x30}, 1, 1, {1, 2, 3, 4})});
    // 0xC3FF points to offset 1023, far beyond this 48-byte message.
    Bytes past_end = reply(q, {rr({0xC3, 0xFF}, 1, 1, {1, 2, 3, 4})});
    Bytes counts = reply(q, {a});
    counts[5] = 255; // 255 questions: the message ends first
    Bytes data_past = reply(q, {rr(kPtr, 1, 1, {1, 2, 3, 4})});
    // The four address bytes are the last in the message, so the fifth from the end is the low
    // byte of the data length.
    data_past[data_past.size() - 5] = 9; // data length 9, four bytes there
    Bytes cut = reply(q, {rr(kPtr, 16, 1, {2, 'a', 'b'}), a, a, a, a, a, a, a});
    // The question ends at 32, the text record takes 15 bytes and five A records take 80, which
    // makes 127. One byte of the sixth is left. Five whole A records come before the cut and the
    // target must still stay unchanged, so an address may be handed over only once the whole reply
    // has been read.
    cut.resize(128); // the buffer takes 128 bytes: the cut falls inside the sixth A record
    // A name of 300 characters through a chain of backward pointers to long labels.
    Bytes long_names = q;
    long_names[2] = 0x81;
    long_names[3] = 0x80;
    long_names[7] = 1;
    // This is 32, just behind the question. Five labels of 1 + 60 bytes and the closing zero
    // follow, 306 bytes in all, where DNS limits a name to 255.
    const size_t first = long_names.size();
    for (int i = 0; i < 5; i++) {
        long_names.push_back(60);
        long_names.insert(long_names.end(), 60, 'x');
    }
    long_names.push_back(0);
    Bytes ans = rr({uint8_t(0xC0 | (first >> 8)), uint8_t(first)}, 1, 1, {1, 2, 3, 4});
    long_names.insert(long_names.end(), ans.begin(), ans.end());
    // One byte less than the fixed header, so not even the counts can be read in full.
    Bytes short_header(q.begin(), q.begin() + 11);
    const std::pair<const char *, Bytes> cases[] = {
        {"pointer loop", loop},         {"forward pointer", forward}, {"pointer past the end", past_end},
        {"counts of 255", counts},      {"data past the end", data_past}, {"cut at 128 bytes", cut},
        {"name over 255 characters", long_names}, {"header of 11 bytes", short_header},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        uint8_t ip[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        DNS_HEADER_T h;
        EXPECT_EQ(parseMSG(&h, c.second.data(), uint16_t(c.second.size()), ip), 0);
        const uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(0, std::memcmp(ip, untouched, 4));
    }
}

TEST(DnsReply, NamesAreReadAsDottedTextWithTheirSizeAtThePosition) {
    const Bytes msg = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 'w', 'w', 'w', 2, 'a', 'b', 0, 1, 'x', 0xC0, 12, 0};
    char out[MAX_DNS_BUF_SIZE];
    EXPECT_EQ(ParseName(msg.data(), uint16_t(msg.size()), 12, out), 8);
    EXPECT_STREQ(out, "www.ab.");
    // The result is the space the name takes at its own position, not the length of the text: one
    // length byte, "x" and the two pointer bytes make 4. A caller adds it to reach the field
    // behind the name.
    EXPECT_EQ(ParseName(msg.data(), uint16_t(msg.size()), 20, out), 4);
    EXPECT_STREQ(out, "x.www.ab.");
    EXPECT_EQ(ParseName(msg.data(), uint16_t(msg.size()), 24, out), 1);
    EXPECT_STREQ(out, ".");
}

// ---------------------------------------------------------------- whole look-ups
const uint8_t dns1[4] = {10, 1, 2, 53};
const uint8_t dns2[4] = NET_BUILTIN_DNS2;
const uint8_t builtin_server[4] = NET_BUILTIN_SERVER_IP;

hb_config lookup_config() {
    hb_config cfg = net_unit_config();
    // 53 and 54 are host numbers in the test's address block, not ports. The scenarios start their
    // servers under the same numbers, which is what ties each DNS address to its server.
    net_map(cfg, dns1, 53);
    net_map(cfg, dns2, 54);
    return cfg;
}

// Static address, first DNS server 10.1.2.53, the server found by its name.
void lookup_settings(const char *server_name, const char *log_name) {
    const uint8_t ip[4] = {10, 1, 2, 20}, gw[4] = {10, 1, 2, 1}, mask[4] = {255, 255, 255, 0};
    // Only the first DNS server is written to the settings, so the second stays at the built-in
    // address that dns2 holds.
    reg_flash_bytes(0x00, ip, 4);
    reg_flash_bytes(0x0C, gw, 4);
    reg_flash_bytes(0x08, mask, 4);
    reg_flash_bytes(0x10, dns1, 4);
    reg_flash_dw(0x30, 0xFFFF0102);
    if (server_name) {
        // The name is stored without a terminating zero; its length goes into a field of its own.
        // A null name leaves the setting alone.
        reg_flash_dw(0x5C, uint32_t(std::strlen(server_name)));
        reg_flash_bytes(0x60, server_name, std::strlen(server_name));
    }
    if (log_name) {
        // The length of this name is a single byte, unlike the 32-bit length of the server name,
        // so it can be at most 255.
        reg_flash_byte(0x184, uint8_t(std::strlen(log_name)));
        reg_flash_bytes(0x185, log_name, std::strlen(log_name));
    }
}

// Queries sent to a DNS server, all of them or those for one name.
std::vector<hb_net_sent> queries_to(const uint8_t ip[4], const char *name = nullptr) {
    std::vector<hb_net_sent> out;
    // The name as labels (encoded here: the board's clock is not this process's after a run).
    Bytes want(12, 0);
    if (name) {
        // Each round takes the text up to the next dot, or up to the end, and writes it with its
        // length in front. The dot is skipped only if there was one, so the loop stops on the
        // terminating zero.
        for (const char *p = name; *p;) {
            const char *dot = std::strchr(p, '.');
            const size_t n = dot ? size_t(dot - p) : std::strlen(p);
            want.push_back(uint8_t(n));
            want.insert(want.end(), p, p + n);
            p += n + (dot ? 1 : 0);
        }
        want.insert(want.end(), {0, 0, 1, 0, 1});
    }
    for (size_t i = 0; i < hb_net_sent_count(); ++i) {
        const hb_net_sent *s = hb_net_sent_at(i);
        if (s->dest_port != 53 || std::memcmp(s->dest_ip, ip, 4) != 0) continue;
        // The comparison starts at byte 12 because the identifier in the header differs from query
        // to query. The first 12 bytes of want are there only to make the lengths and offsets
        // match.
        if (name && (s->len != want.size() || std::memcmp(s->data + 12, want.data() + 12, want.size() - 12) != 0)) continue;
        out.push_back(*s);
    }
    return out;
}

// dnsmasq in the foreground on block.53, port 10053, with a hosts file and a CNAME.
struct Dnsmasq {
    // Stays at -1 until fork succeeds, and a failed fork also gives -1, so the destructor signals
    // only a process that was really started.
    pid_t pid = -1;
    std::string dir;
    // Returns false if dnsmasq is missing, the directory cannot be made or no answer comes in
    // time. The destructor cleans up after a start that got only part of the way.
    bool start() {
        if (system("command -v dnsmasq >/dev/null 2>&1") != 0) return false;
        char tmpl[] = "/tmp/kz-dnsmasq-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        std::ofstream(dir + "/hosts") << "10.20.30.40 srv.hotel.test\n";
        uint8_t a[4];
        net_block().addr(53, a);
        char addr[32];
        std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
        const std::string hosts = dir + "/hosts";
        pid = fork();
        if (pid == 0) {
            // The options shut out the machine's own configuration, resolver list and hosts file,
            // so the answers depend only on the one hosts line and the CNAME. Staying in the
            // foreground keeps pid the process that has to be stopped later.
            execlp("dnsmasq", "dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--port=10053", "--bind-interfaces",
                   ("--listen-address=" + std::string(addr)).c_str(), "--no-resolv", "--no-hosts",
                   ("--addn-hosts=" + hosts).c_str(), "--cname=alias.hotel.test,srv.hotel.test", "--pid-file=",
                   "--log-facility=/dev/null", static_cast<char *>(nullptr));
            // Reached only if exec fails. _exit ends the child without running the exit handlers
            // and destructors it copied from the test process.
            _exit(127);
        }
        // Ready when it answers.
        for (int i = 0; i < 100; i++) {
            // Each try sends one query and waits up to 50 ms for a reply, so a hundred tries give
            // dnsmasq about 5 s to come up. The probe goes to port 10053, so queries_to, which
            // looks for port 53, does not count it.
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            std::memcpy(&sa.sin_addr.s_addr, a, 4);
            sa.sin_port = htons(10053);
            const Bytes q = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 's', 'r', 'v', 5, 'h', 'o', 't', 'e', 'l', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
            sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            pollfd p{fd, POLLIN, 0};
            const bool up = poll(&p, 1, 50) > 0;
            close(fd);
            if (up) return true;
        }
        return false;
    }
    ~Dnsmasq() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            // Waiting after the signal collects the child and makes sure it is gone before its
            // directory is removed.
            waitpid(pid, nullptr, 0);
        }
        if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
    }
};

void with_dnsmasq(void *) {
    // Static, because the fake server has to go on answering after this function has returned.
    static DnsFake second;
    lookup_settings("srv.hotel.test", "alias.hotel.test");
    uint8_t a[4];
    net_block().addr(53, a);
    hb_net_answering(a, 10053);
    // The address the second server hands out. Finding it in udp_ip shows that this look-up was
    // settled there and not by dnsmasq.
    second.addr = {10, 7, 7, 7};
    dns_fake_start(second, 54);
}

TEST(DnsLookup, AgainstDnsmasqAddressesAndCnamesResolveAndAnUnknownNameGoesToTheSecondServer) {
    Dnsmasq dnsmasq;
    if (!dnsmasq.start()) GTEST_SKIP() << "dnsmasq is not installed (Debian package dnsmasq-base)";
    const auto v = net_unit_run(lookup_config(), 6000 * MS, with_dnsmasq, nullptr);
    const NetSample *done = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_COMPLETE; });
    ASSERT_NE(done, nullptr);
    const uint8_t srv[4] = {10, 20, 30, 40}, second[4] = {10, 7, 7, 7};
    EXPECT_EQ(0, std::memcmp(done->dis_ip, srv, 4));
    EXPECT_EQ(0, std::memcmp(done->tftp_ip, srv, 4)) << "the CNAME leads to the A record";
    EXPECT_EQ(0, std::memcmp(done->udp_ip, second, 4));
    // One query for each of the three names: the server name, its alias and the name that
    // lookup_settings does not set. Only the last goes on to the second server.
    EXPECT_EQ(queries_to(dns1).size(), 3u);
    EXPECT_EQ(queries_to(dns2).size(), 1u) << "only the name dnsmasq does not know goes on";
}

// ---------------------------------------------------------------- against a scripted server
struct FakeCase {
    const char *name;
    // Gets the query and returns the whole reply as bytes; an empty result means that no reply is
    // sent.
    std::vector<uint8_t> (*first)(const std::vector<uint8_t> &, DnsFake &);  // the first server's answer
    std::vector<uint8_t> (*second)(const std::vector<uint8_t> &, DnsFake &); // the second's
    uint32_t first_delay_ms;
};

Bytes silent(const Bytes &, DnsFake &) { return {}; }
Bytes two_a(const Bytes &q, DnsFake &) { return dns_reply(q, {{{1, 1, 1, 1}}, {{10, 2, 2, 2}}}); }
Bytes zero_zero(const Bytes &q, DnsFake &) { return dns_reply(q, {{{0, 0, 1, 2}}}); }
Bytes zero_one(const Bytes &q, DnsFake &) { return dns_reply(q, {{{0, 1, 0, 0}}}); }
Bytes nxdomain(const Bytes &q, DnsFake &) { return dns_reply(q, {}, 3); }
Bytes answer_77(const Bytes &q, DnsFake &) { return dns_reply(q, {{{10, 7, 7, 7}}}); }
Bytes wrong_id(const Bytes &q, DnsFake &f) {
    Bytes r = dns_reply(q, {{{10, 6, 6, 6}}});
    // Changes the low byte of the identifier and leaves a reply that is otherwise good, so a
    // refusal can only come from the identifier.
    r[1] ^= 0x5A;
    (void)f;
    return r;
}

// Hands the case to fake_scenario, which is run with a null argument. It has to be set before the
// run, and the case must live until the run is over.
const FakeCase *g_case;
void fake_scenario(void *) {
    static DnsFake first, second;
    lookup_settings("srv.hotel.test", nullptr);
    first.answer = g_case->first;
    first.delay_ms = g_case->first_delay_ms;
    second.answer = g_case->second;
    dns_fake_start(first, 53);
    dns_fake_start(second, 54);
}

const FakeCase *run_case(const FakeCase &c, std::vector<NetSample> &v, uint64_t ms) {
    g_case = &c;
    v = net_unit_run(lookup_config(), ms * MS, fake_scenario, nullptr);
    return &c;
}

TEST(DnsLookup, ScriptedAnswersDecideTheAddressAndTheServerSwitch) {
    struct Want {
        FakeCase c;
        uint8_t dis_ip[4];
        size_t first_queries, second_queries; // for the server name, within the first 5 s
        uint32_t switch_ms; // from the first query to the first on the second server (0: none)
    } cases[] = {
        {{"two A records", two_a, silent, 1}, {10, 2, 2, 2}, 1, 0, 0},
        {{"0.1.0.0 is an address", zero_one, silent, 1}, {0, 1, 0, 0}, 1, 0, 0},
        {{"rcode 3: the second server 0.5 s later", nxdomain, answer_77, 1}, {10, 7, 7, 7}, 1, 1, 500},
        {{"silence: the second server after 2 s", silent, answer_77, 1}, {10, 7, 7, 7}, 1, 1, 2000},
        {{"wrong identifier is a bad reply", wrong_id, answer_77, 1}, {10, 7, 7, 7}, 1, 1, 500},
    };
    for (const Want &w : cases) {
        SCOPED_TRACE(w.c.name);
        std::vector<NetSample> v;
        run_case(w.c, v, 5000);
        // NET_DNS2 is the state after the look-up of the server name, so dis_ip is final in this
        // sample whether or not the look-up succeeded.
        const NetSample *dns2_state = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DNS2; });
        ASSERT_NE(dns2_state, nullptr);
        EXPECT_EQ(0, std::memcmp(dns2_state->dis_ip, w.dis_ip, 4));
        const auto q1 = queries_to(dns1, "srv.hotel.test"), q2 = queries_to(dns2, "srv.hotel.test");
        EXPECT_EQ(q1.size(), w.first_queries);
        EXPECT_EQ(q2.size(), w.second_queries);
        if (w.switch_ms) {
            ASSERT_FALSE(q2.empty());
            // The gap tells the two kinds of failure apart: a bad reply moves on after 500 ms,
            // silence after 2000 ms. A wrong identifier must give the short gap, so such a reply
            // ends the wait and is not simply ignored. Up to 30 ms are allowed on top.
            const double gap = double(q2[0].t_ns - q1[0].t_ns) / double(MS);
            EXPECT_GT(gap, double(w.switch_ms));
            EXPECT_LT(gap, double(w.switch_ms) + 30.0);
        }
    }
}

TEST(DnsLookup, AnInvalidAddressIsRetriedSixTimesAndTheTargetKeepsItsValue) {
    const FakeCase c{"0.0.1.2", zero_zero, silent, 1};
    std::vector<NetSample> v;
    run_case(c, v, 3000);
    const NetSample *next = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DNS2; });
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(0, std::memcmp(next->dis_ip, builtin_server, 4));
    // An invalid address does not cause a switch: all six queries go to the first server, and then
    // the look-up gives up with the built-in address still in place.
    EXPECT_EQ(queries_to(dns1, "srv.hotel.test").size(), 6u);
    EXPECT_EQ(queries_to(dns2, "srv.hotel.test").size(), 0u);
}

TEST(DnsLookup, ALateAnswerOfTheFirstServerIsNotTakenForTheSeconds) {
    const FakeCase c{"late", two_a, silent, 2500};
    std::vector<NetSample> v;
    run_case(c, v, 4600);
    const NetSample *s = at_time(v, 4600 * MS);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->net_sta, NET_DNS);
    EXPECT_EQ(0, std::memcmp(s->dis_ip, builtin_server, 4));
}

// A look-up that needed the second server leaves the next one both of its attempts.
TEST(DnsLookup, EveryLookupStartsWithBothServers) {
    const FakeCase c{"first silent", silent, answer_77, 1};
    std::vector<NetSample> v;
    // Three names with 2 s of silence each need at least 6 s, so the run is longer than in the
    // other tests.
    run_case(c, v, 9000);
    const NetSample *done = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_COMPLETE; });
    ASSERT_NE(done, nullptr);
    const uint8_t want[4] = {10, 7, 7, 7};
    EXPECT_EQ(0, std::memcmp(done->dis_ip, want, 4));
    EXPECT_EQ(0, std::memcmp(done->udp_ip, want, 4));
    EXPECT_EQ(0, std::memcmp(done->tftp_ip, want, 4));
    // If the switch to the second server carried over to the next look-up, the first server would
    // see fewer than three queries.
    EXPECT_EQ(queries_to(dns1).size(), 3u);
    EXPECT_EQ(queries_to(dns2).size(), 3u);
}

// Data on the main socket while a reply is awaited is not the DNS reply.
void main_socket_data_during_wait(void *) {
    static DnsFake first, second;
    lookup_settings("srv.hotel.test", nullptr);
    first.answer = silent;
    second.answer = answer_77;
    dns_fake_start(first, 53);
    dns_fake_start(second, 54);
    // The socket number is read when the event fires, not when it is scheduled, since the main
    // socket is not open yet at this point. The first server is silent, so the client is still
    // waiting at 2000 ms.
    hb_schedule(2000 * MS, [](void *) { hb_net_socket_status(net_info.SocketId[NET_SOCKET_MAIN], SINT_STAT_RECV); }, nullptr);
}

TEST(DnsLookup, StatusOfAnotherSocketDuringTheWaitLeavesBothSocketsAlone) {
    const auto v = net_unit_run(lookup_config(), 2500 * MS, main_socket_data_during_wait, nullptr);
    // 10 ms after the event the client must still be waiting with both sockets open, so the status
    // was not taken for that of the DNS socket.
    const NetSample *s = at_time(v, 2010 * MS);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->dns_sta, DNS_WAIT_RECV);
    EXPECT_EQ(s->open_sockets, 2) << "the main socket and the DNS socket";
}

} // namespace

namespace {
// A label of 70 characters cannot be asked: every attempt fails without a query.
void long_label_log_name(void *) {
    static DnsFake first, second;
    // 70 characters are over the limit of 63 for one label, while the server name stays valid and
    // shows that the other look-ups carry on.
    lookup_settings("srv.hotel.test", (std::string(70, 'x') + ".hotel.test").c_str());
    dns_fake_start(first, 53);
    dns_fake_start(second, 54);
}

TEST(DnsLookup, NameWithALabelOver63CharactersFailsWithoutAQuery) {
    const auto v = net_unit_run(lookup_config(), 3000 * MS, long_label_log_name, nullptr);
    const NetSample *done = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_COMPLETE; });
    ASSERT_NE(done, nullptr);
    const uint8_t builtin_log[4] = NET_BUILTIN_LOG_SERVER_IP;
    EXPECT_EQ(0, std::memcmp(done->tftp_ip, builtin_log, 4));
    EXPECT_EQ(queries_to(dns1).size() + queries_to(dns2).size(), 2u) << "the server name and the second name only";
    // Two sockets are open during a wait, so at most one here means that the failed look-up did
    // not leave its DNS socket behind.
    EXPECT_LE(done->open_sockets, 1);
}
} // namespace
