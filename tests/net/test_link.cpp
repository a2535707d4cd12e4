// The network link manager: settings from the register block, the start of the link with a
// static address or DHCP, its failures and restarts, direct mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <cstring>
#include <string>

#include "board/register_block.h"
#include "board/sram_map.h"
#include "net/net_task.h"
#include "net/udp_frame.h"
#include "board/heap.h"
#include "net_unit.h"
#include "startup.h"

namespace {

// ---------------------------------------------------------------- settings (in process)
class Settings : public BoardTest {
protected:
    // Each test starts from a block with no stored setting. The built-in server name goes into RAM
    // because a stored length of 64 or more leaves that copy in use. MAC bytes 0x12 and 0x34
    // become part of the default address, 192.168.18.52.
    void SetUp() override {
        BoardTest::SetUp();
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0xFF, Register_OFFSET_LEN); // an erased block
        std::memcpy(net_info.ServerDename, NET_BUILTIN_SERVER_NAME, sizeof NET_BUILTIN_SERVER_NAME);
        MACAddr[4] = 0x12;
        MACAddr[5] = 0x34;
    }
    // Takes the offset first, like the other helpers, while Register_Write_DW takes the value
    // first.
    void reg_dw(uint32_t off, uint32_t v) { Register_Write_DW(v, off); }
    void reg_byte(uint32_t off, uint8_t v) { hb_sram()[SRAM_Register_Start_Addr + off] = v; }
    // Copies no terminating zero. The byte after the text stays 0xFF from the erase, so the end of
    // a name has to come from the length stored beside it.
    void reg_text(uint32_t off, const char *t) { std::memcpy(hb_sram() + SRAM_Register_Start_Addr + off, t, std::strlen(t)); }
};

TEST_F(Settings, AddressesComeFromTheBlockOnlyWhenByte31IsOne) {
    const uint8_t ip[4] = {10, 9, 8, 7}, gw[4] = {10, 9, 8, 1}, mask[4] = {255, 255, 255, 0}, dns[4] = {10, 9, 8, 53};
    std::memcpy(hb_sram() + SRAM_Register_Start_Addr + 0x00, ip, 4);
    std::memcpy(hb_sram() + SRAM_Register_Start_Addr + 0x0C, gw, 4);
    std::memcpy(hb_sram() + SRAM_Register_Start_Addr + 0x08, mask, 4);
    std::memcpy(hb_sram() + SRAM_Register_Start_Addr + 0x10, dns, 4);
    for (uint8_t en31 : {uint8_t(0), uint8_t(2), uint8_t(0xFF), uint8_t(1)}) {
        SCOPED_TRACE(int(en31));
        reg_byte(0x31, en31);
        NetWork_Parameter_Get();
        if (en31 == 1) {
            EXPECT_EQ(0, std::memcmp(net_info.local_ip, ip, 4));
            EXPECT_EQ(0, std::memcmp(net_info.gwip_addr, gw, 4));
            EXPECT_EQ(0, std::memcmp(net_info.mask, mask, 4));
            EXPECT_EQ(0, std::memcmp(DNS_SERVER_IP, dns, 4));
        } else {
            const uint8_t want_ip[4] = {192, 168, 0x12, 0x34}, want_gw[4] = {192, 168, 0x12, 1};
            const uint8_t want_mask[4] = {255, 255, 0, 0}, want_dns[4] = NET_BUILTIN_DNS1;
            EXPECT_EQ(0, std::memcmp(net_info.local_ip, want_ip, 4));
            EXPECT_EQ(0, std::memcmp(net_info.gwip_addr, want_gw, 4));
            EXPECT_EQ(0, std::memcmp(net_info.mask, want_mask, 4));
            EXPECT_EQ(0, std::memcmp(DNS_SERVER_IP, want_dns, 4));
        }
    }
}

// Each case writes one 32-bit word into an erased block and reads one setting back. Limits are
// inclusive: the offline time accepts 1000 to 7200000 and otherwise becomes 600000. The periodic
// time is stored in ms but kept in seconds, so 10000 gives 10, while 9999 is too small and gives
// the default 60.
TEST_F(Settings, EachValueIsTakenWithinItsRangeAndDefaultsOtherwise) {
    struct Case {
        uint32_t off;
        uint32_t value;
        uint32_t want;
        uint32_t (*get)();
    };
    // The lambdas capture nothing, so they convert to plain function pointers. They read the
    // globals when called, which must be after NetWork_Parameter_Get has run for that case.
    auto dhcp = [] { return uint32_t(server_info.dhcp_en); };
    auto select = [] { return uint32_t(server_info.server_select); };
    auto port = [] { return uint32_t(server_info.dis_port); };
    auto offline = [] { return server_info.udp_online_time; };
    auto periodic = [] { return uint32_t(server_info.udp_periodic_time); };
    auto log_port = [] { return uint32_t(tftp_log.Port); };
    auto log_time = [] { return uint32_t(tftp_log.Time); };
    // Several settings share a word, low byte first. At 0x30 the lowest byte is the DHCP setting,
    // where 2 means off, and the third byte is the server selection. At 0x180 the low half is the
    // log port and the high half the log time: 0x0030FFFF gives time 48, and 0x02D1 is 721, just
    // above the limit, so it gives 720.
    const Case cases[] = {
        {0x30, 0xFFFFFF02, 0, dhcp},       {0x30, 0xFFFFFF00, 1, dhcp},      {0x30, 0xFFFFFF01, 1, dhcp},
        {0x30, 0xFFFFFFFF, 1, dhcp},       {0x30, 0xFF01FFFF, 1, select},    {0x30, 0xFF00FFFF, 0, select},
        {0x1C, 0, 3339, port},             {0x1C, 65535, 3339, port},        {0x1C, 65534, 65534, port},
        {0x1C, 0x10000, 3339, port},       {0x34, 999, 600000, offline},     {0x34, 1000, 1000, offline},
        {0x34, 7200000, 7200000, offline}, {0x34, 7200001, 600000, offline}, {0xA0, 60000, 60, periodic},
        {0xA0, 9999, 60, periodic},        {0xA0, 10000, 10, periodic},      {0xA0, 7200001, 60, periodic},
        {0x180, 0xFFFF0000, 69, log_port}, {0x180, 0xFFFFFFFF, 69, log_port}, {0x180, 0xFFFF1234, 0x1234, log_port},
        {0x180, 0x0000FFFF, 720, log_time}, {0x180, 0x02D1FFFF, 720, log_time}, {0x180, 0x0030FFFF, 48, log_time},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "offset " << c.off << " value " << c.value);
        // Erasing again for each case keeps the previous case's word from influencing this one.
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0xFF, Register_OFFSET_LEN);
        reg_dw(c.off, c.value);
        NetWork_Parameter_Get();
        EXPECT_EQ(c.get(), c.want);
    }
}

// One name is stored twice, for the server and for the log server, because their limits differ: 63
// characters is the longest accepted for the server, while the log server still takes 64. Apart
// from length both follow the same rules: at least three labels, none empty, no double hyphen, no
// hyphen at either end and no underscore.
TEST_F(Settings, HostNamesFallBackToTheBuiltInOnesUnlessUsable) {
    const std::string l63 = "a" + std::string(58, 'b') + ".c.d"; // 63 characters
    const std::string l64 = l63 + "e";
    const std::string l100 = std::string(96, 'x') + ".y.z";
    struct Case {
        std::string name;
        uint32_t len; // the stored length
        bool server_ok, log_ok;
    } cases[] = {
        {"srv.hotel.example", 17, true, true},
        {"a-b.c-d.e", 9, true, true},
        {"", 0, false, false},
        {"hotel.example", 13, false, false},       // two labels
        {"srv..hotel.example", 18, false, false},  // empty label
        {"srv.ho--tel.example", 19, false, false}, // two hyphens
        {"-srv.hotel.example", 18, false, false},
        {"srv.hotel.example-", 18, false, false},
        {"srv_1.hotel.example", 19, false, false},
        {".srv.hotel.example", 18, false, false},
        {l63, 63, true, true},
        {l64, 64, false, true}, // 64 and more keeps the name in RAM for the server
        {l100, 100, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(hb_sram() + SRAM_Register_Start_Addr, 0xFF, Register_OFFSET_LEN);
        // The RAM name must be reset too. Otherwise a length of 64 or more would keep the name
        // accepted in an earlier case, and the expected built-in name would not be there.
        std::memcpy(net_info.ServerDename, NET_BUILTIN_SERVER_NAME, sizeof NET_BUILTIN_SERVER_NAME);
        reg_dw(0x5C, c.len);
        // The text is cut to 63 bytes so that it ends before 0xA0, where the periodic time is
        // stored. The length word still holds the full length, so the 64 and 100 cases are decided
        // by that word.
        reg_text(0x60, c.name.substr(0, 63).c_str());
        reg_byte(0x184, uint8_t(c.len));
        reg_text(0x185, c.name.c_str());
        NetWork_Parameter_Get();
        EXPECT_EQ(std::string(net_info.ServerDename), c.server_ok ? c.name : std::string(NET_BUILTIN_SERVER_NAME));
        EXPECT_EQ(std::string(tftp_log.DomainName), c.log_ok ? c.name : std::string(NET_BUILTIN_LOG_SERVER_NAME));
        // The two lengths count differently: an accepted name keeps its stored length without a
        // terminator, while the built-in constant is one more than strlen, as checked below.
        EXPECT_EQ(tftp_log.DN_Lens, c.log_ok ? c.len : NET_BUILTIN_LOG_SERVER_NAME_LEN);
    }
    EXPECT_EQ(std::strlen(NET_BUILTIN_LOG_SERVER_NAME) + 1, NET_BUILTIN_LOG_SERVER_NAME_LEN);
    // The built-in names have to pass the same check as stored ones.
    EXPECT_EQ(is_valid_domain(NET_BUILTIN_SERVER_NAME), 1);
    EXPECT_EQ(is_valid_domain(NET_BUILTIN_SERVER2_NAME), 1);
    EXPECT_EQ(is_valid_domain(NET_BUILTIN_LOG_SERVER_NAME), 1);
}

// The name field itself is still erased here, so the expected text can only come from RAM. A name
// unlike the built-in one shows that it was kept and not replaced by the default.
TEST_F(Settings, ValidRamNameSurvivesALengthOf64OrMore) {
    std::strcpy(net_info.ServerDename, "kept.hotel.example");
    reg_dw(0x5C, 64);
    NetWork_Parameter_Get();
    EXPECT_STREQ(net_info.ServerDename, "kept.hotel.example");
}

// Each read of the settings moves the port one step through 3341 to 3345 and then wraps. Starting
// at 3341, the first read therefore gives 3342. A value outside the range, such as 9, goes to 3341
// instead of being incremented.
TEST_F(Settings, LocalPortTurnsOverFiveValuesFromPowerUp) {
    server_info.local_port = 3341;
    std::vector<uint16_t> seen;
    for (int i = 0; i < 6; i++) {
        NetWork_Parameter_Get();
        seen.push_back(server_info.local_port);
    }
    EXPECT_EQ(seen, (std::vector<uint16_t>{3342, 3343, 3344, 3345, 3341, 3342}));
    server_info.local_port = 9;
    NetWork_Parameter_Get();
    EXPECT_EQ(server_info.local_port, 3341);
}

// ---------------------------------------------------------------- the link (whole unit)
uint8_t dns1[4] = {10, 1, 2, 53};

// Static address 10.1.2.20/24 with the first DNS server 10.1.2.53; the server by name.
void static_address(void *) {
    // The block order is address at 0x00, mask at 0x08, gateway at 0x0C and DNS server at 0x10, so
    // the mask lies before the gateway.
    const uint8_t ip[4] = {10, 1, 2, 20}, gw[4] = {10, 1, 2, 1}, mask[4] = {255, 255, 255, 0};
    reg_flash_bytes(0x00, ip, 4);
    reg_flash_bytes(0x0C, gw, 4);
    reg_flash_bytes(0x08, mask, 4);
    reg_flash_bytes(0x10, dns1, 4);
    // Low byte first, this puts 2 at 0x30 and 1 at 0x31 and leaves 0x32 and 0x33 as in an erased
    // block.
    reg_flash_dw(0x30, 0xFFFF0102); // no DHCP, static block, server by name
}

// Selects by destination port alone, so queries that were sent but never reached the wire are
// included. The static address test needs those, as its DNS server is not mapped to this host.
std::vector<hb_net_sent> dns_queries() {
    std::vector<hb_net_sent> out;
    for (size_t i = 0; i < hb_net_sent_count(); ++i) {
        const hb_net_sent *s = hb_net_sent_at(i);
        if (s->dest_port == 53) out.push_back(*s);
    }
    return out;
}

// NET_CON_WAIT marks the link coming up, and the first query must follow 200 to 205 ms later.
// NET_DHCP must not appear in any sample, which shows that the static setting skips the lease.
TEST(Link, StaticAddressLooksUpNames200msAfterTheLink) {
    const auto v = net_unit_run(net_unit_config(), 3 * 1000 * MS, static_address, nullptr);
    const NetSample *up = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_CON_WAIT; });
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DHCP; }), nullptr);
    const auto q = dns_queries();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(0, std::memcmp(q[0].dest_ip, dns1, 4));
    // The probe sees the link within 1 ms of its coming up.
    EXPECT_GE(q[0].t_ns + 1 * MS, up->t_ns + 200 * MS);
    EXPECT_LE(q[0].t_ns, up->t_ns + 205 * MS);
    EXPECT_EQ(q[0].local_port, 4000);
    EXPECT_EQ(q[0].on_wire, 0) << "10.1.2.53 is not on this host: nothing may be sent there";
}

// Two delays are measured apart: 700 ms from waiting for the lease to the socket wait, set by the
// simulated DHCP server, and then a further 200 ms before the look-ups begin.
TEST(Link, DhcpLeaseIsTakenAndTheMainSocketMadeAgain) {
    hb_config cfg = net_unit_config();
    cfg.net.dhcp_delay_ms = 700;
    const auto v = net_unit_run(cfg, 3 * 1000 * MS, nullptr, nullptr);
    const NetSample *dhcp = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DHCP_WAIT; });
    const NetSample *sock = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_SOCKET_WAIT; });
    const NetSample *dns = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DNS; });
    ASSERT_TRUE(dhcp && sock && dns);
    EXPECT_NEAR(double(sock->t_ns - dhcp->t_ns), 700.0 * MS, 5.0 * MS);
    EXPECT_NEAR(double(dns->t_ns - sock->t_ns), 200.0 * MS, 5.0 * MS);
    EXPECT_GE(dns->open_sockets, 1) << "the main socket is open again";
}

// Failure and silence: three attempts of 10 s, then the MAC is closed for 1 s and the link
// starts over.
TEST(Link, DhcpFailureOrSilenceRestartsAfterThreeAttempts) {
    for (int mode : {HB_DHCP_FAIL, HB_DHCP_SILENT}) {
        SCOPED_TRACE(mode);
        hb_config cfg = net_unit_config();
        cfg.net.dhcp_mode = mode;
        // Three attempts of 10 s and the 1 s closure take about 31 s, so 36 s leaves room to see
        // the second start.
        const auto v = net_unit_run(cfg, 36 * 1000 * MS, nullptr, nullptr);
        // Each failed attempt counts: 1, 2, then the limit puts the count back to 0.
        std::vector<uint64_t> starts = {first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_DHCP_WAIT; })->t_ns};
        // A change of the retry count marks the end of one attempt and the start of the next. Thus
        // starts[0] is the first wait, starts[1] is the count reaching 1 and starts[2] the count
        // reaching 2. The reset to 0 may add a further entry, hence the check for at least three.
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i].net_retry_num != v[i - 1].net_retry_num) starts.push_back(v[i].t_ns);
        ASSERT_GE(starts.size(), 3u);
        EXPECT_NEAR(double(starts[1] - starts[0]), 10000.0 * MS, 2.0 * MS);
        EXPECT_NEAR(double(starts[2] - starts[1]), 10000.0 * MS, 2.0 * MS);
        const auto closes = entries_of(v, NET_WAIT_MAC_RESTART);
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_NEAR(double(closes[0] - starts[2]), 10000.0 * MS, 5.0 * MS);
        // Sampled halfway through the closed second, well away from both edges.
        EXPECT_EQ(at_time(v, closes[0] + 500 * MS)->mac_open, 0);
        const auto inits = entries_of(v, NET_PHY_WAIT);
        ASSERT_GE(inits.size(), 2u);
        EXPECT_NEAR(double(inits[1] - closes[0]), 1000.0 * MS, 15.0 * MS);
    }
}

// Entries of NET_PHY_WAIT fall about 31 s apart, so the third comes near 62 s and the 70 s run
// covers it. NET_CON_WAIT must stay absent, since without a cable there is no link.
TEST(Link, WithoutCableTheMacIsReopenedEvery31s) {
    hb_config cfg = net_unit_config();
    cfg.net.cable = 0;
    const auto v = net_unit_run(cfg, 70 * 1000 * MS, nullptr, nullptr);
    const auto waits = entries_of(v, NET_PHY_WAIT);
    ASSERT_GE(waits.size(), 3u);
    EXPECT_NEAR(double(waits[1] - waits[0]), 31000.0 * MS, 30.0 * MS);
    EXPECT_NEAR(double(waits[2] - waits[1]), 31000.0 * MS, 30.0 * MS);
    EXPECT_EQ(entries_of(v, NET_CON_WAIT).size(), 0u);
}

hb_config mapped_dns_config() {
    hb_config cfg = net_unit_config();
    net_map(cfg, dns1, 53);
    return cfg;
}

// Static address and a DNS server that answers every name.
void static_answered(void *) {
    // Static because the run goes on using the fake server after this set-up function has
    // returned.
    static DnsFake dns;
    static_address(nullptr);
    dns_fake_start(dns, 53);
}

TEST(Link, StaticAddressWithAnsweringDnsCompletesWithinAPass) {
    const auto v = net_unit_run(mapped_dns_config(), 2000 * MS, static_answered, nullptr);
    const NetSample *done = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_COMPLETE; });
    ASSERT_NE(done, nullptr);
    const uint8_t want[4] = {10, 1, 2, 99};
    EXPECT_EQ(0, std::memcmp(done->dis_ip, want, 4));
    EXPECT_EQ(0, std::memcmp(done->tftp_ip, want, 4));
    const NetSample *running = first_where(v, done->t_ns, [](const NetSample &s) { return s.init_flag == 1; });
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->open_sockets, 1) << "only the main socket stays open";
}

void conflict_at_5s(void *) {
    static_answered(nullptr);
    hb_schedule(5 * 1000 * MS, [](void *) { hb_net_ip_conflict(); }, nullptr);
}

// The conflict at 5 s must close the MAC within 10 ms and cause one restart. Two NET_PHY_WAIT
// entries are expected: the first start, and another 1 s after the closure.
TEST(Link, AddressConflictRestartsTheNetwork) {
    const auto v = net_unit_run(mapped_dns_config(), 8 * 1000 * MS, conflict_at_5s, nullptr);
    const auto closes = entries_of(v, NET_START_TO_INIT);
    const auto restarts = entries_of(v, NET_WAIT_MAC_RESTART);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_GE(restarts[0], 5 * 1000 * MS);
    EXPECT_LT(restarts[0], 5 * 1000 * MS + 10 * MS);
    (void)closes;
    const auto starts = entries_of(v, NET_PHY_WAIT);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(double(starts[1] - restarts[0]), 1000.0 * MS, 15.0 * MS);
    const NetSample *first_ok = first_where(v, 0, [](const NetSample &s) { return s.init_flag == 1; });
    // Searching from the second start skips the samples of the first session, where init_flag was
    // already 1.
    const NetSample *second_ok = first_where(v, starts[1], [](const NetSample &s) { return s.init_flag == 1; });
    ASSERT_TRUE(first_ok && second_ok);
    EXPECT_NE(first_ok->local_port, second_ok->local_port) << "each start moves the main port";
}

// Collects the link state bytes in log order. Type 2 records carry different contents, told apart
// by their first payload byte: 1 is the link state and 7 the network settings.
std::vector<uint8_t> phy_records() {
    std::vector<uint8_t> out;
    for (const LogRecord &r : log_records())
        if (r.type == 2 && r.payload.size() == 2 && r.payload[0] == 1) out.push_back(r.payload[1]);
    return out;
}

void pull_cable_at_20s(void *) {
    static_answered(nullptr);
    // The cable is out for 20 s, less than the 31 s after which a link without cable reopens the
    // MAC. The return at 40 s therefore meets a unit that is still waiting.
    hb_schedule(20 * 1000 * MS, [](void *) { hb_net_cable(0); }, nullptr);
    hb_schedule(40 * 1000 * MS, [](void *) { hb_net_cable(1); }, nullptr);
}

TEST(Link, CablePulledWhileUpRestartsAndWaitsForTheCable) {
    const auto v = net_unit_run(mapped_dns_config(), 45 * 1000 * MS, pull_cable_at_20s, nullptr);
    // Either state counts as the start of the restart, since the probe takes samples and may miss
    // a short state.
    const NetSample *down = first_where(v, 20 * 1000 * MS, [](const NetSample &s) {
        return s.net_sta == NET_START_TO_INIT || s.net_sta == NET_WAIT_MAC_RESTART;
    });
    ASSERT_NE(down, nullptr);
    EXPECT_LT(down->t_ns, 20 * 1000 * MS + 300 * MS);
    const NetSample *back = first_where(v, 40 * 1000 * MS, [](const NetSample &s) { return s.net_sta == NET_CON_WAIT; });
    ASSERT_NE(back, nullptr);
    EXPECT_LT(back->t_ns, 40 * 1000 * MS + 1100 * MS); // the link negotiates again
    // Up at the start, down when the cable is pulled, up when it returns, with no repeated records
    // between.
    EXPECT_EQ(phy_records(), (std::vector<uint8_t>{1, 0, 1}));
}

void init_errors(void *) {
    // The first three starts of the library return error 0x33, and later ones succeed.
    hb_net_fail_init(3, 0x33);
}

// Three failures must still leave NET_PHY_WAIT reached within 100 ms, which excludes a long pause
// between tries. With version 2 no sample may leave NET_INIT in 2 s, and nothing may be sent.
TEST(Link, LibraryStartErrorsAreRetriedOnEveryPassAndAWrongVersionNeverStarts) {
    auto v = net_unit_run(net_unit_config(), 2000 * MS, init_errors, nullptr);
    const NetSample *phy = first_where(v, 0, [](const NetSample &s) { return s.net_sta == NET_PHY_WAIT; });
    ASSERT_NE(phy, nullptr);
    EXPECT_LT(phy->t_ns, 100 * MS);
    v = net_unit_run(net_unit_config(), 2000 * MS, [](void *) { hb_net_set_version(2); }, nullptr);
    EXPECT_EQ(first_where(v, 0, [](const NetSample &s) { return s.net_sta != NET_INIT; }), nullptr);
    EXPECT_EQ(hb_net_sent_count(), 0u);
}

// Text records are type 7. Their first payload byte is not part of the text and is skipped, so an
// empty payload must be left out before begin() + 1 is formed.
std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    for (const LogRecord &r : log_records())
        if (r.type == 7 && !r.payload.empty()) out.emplace_back(r.payload.begin() + 1, r.payload.end());
    return out;
}

// A start that fails on every pass (a wrong library version) is retried on every pass, but
// its settings and its error go into the event log once: the log does not grow with the
// retries. Another error code is a new state and is logged again.
TEST(Link, RepeatedLibraryStartErrorIsLoggedOnceAndTheLogStopsGrowing) {
    net_unit_run(net_unit_config(), 300 * MS, [](void *) { hb_net_set_version(2); }, nullptr);
    // The number is saved before the second run, which repeats the same failure for ten times as
    // long. Equal counts then show that the extra retries logged nothing.
    const size_t early = log_records().size();
    net_unit_run(net_unit_config(), 3000 * MS, [](void *) { hb_net_set_version(2); }, nullptr);
    const std::vector<std::string> texts = log_texts();
    EXPECT_EQ(log_records().size(), early) << "nothing more after 2.7 s of retries";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "CH57xNETLibInit Error FC"), 1);
    size_t settings = 0;
    for (const LogRecord &r : log_records()) settings += r.type == 2 && r.payload.size() > 0 && r.payload[0] == 7;
    EXPECT_LE(settings, 1u) << "the network settings once";

    net_unit_run(net_unit_config(), 2000 * MS, [](void *) {
        // Forty failures in a row with one code must give a single text record. Setting version 1
        // makes the injected 0x33 the cause of the failure rather than the version check, which
        // logs FC.
        hb_net_fail_init(40, 0x33);
        hb_net_set_version(1);
    }, nullptr);
    const std::vector<std::string> t2 = log_texts();
    EXPECT_EQ(std::count(t2.begin(), t2.end(), "CH57xNETLibInit Error 33"), 1);
}

} // namespace

namespace {

// ---------------------------------------------------------------- direct mode
const uint8_t pc_ip[4] = {192, 168, 5, 5}; // a PC tool on the unit's LAN

struct DirectCase {
    const char *name;
    bool static_addr; // static address with unanswered look-ups, else DHCP that never answers
    uint32_t renew_ms; // a second search this long after the first (0: none)
};

// Runs as the set-up function of the unit, with the DirectCase passed through net_unit_run as its
// argument. The static case writes no DNS address.
void direct_scenario(void *arg) {
    static NetPeer pc;
    const DirectCase &c = *static_cast<const DirectCase *>(arg);
    if (c.static_addr) {
        const uint8_t ip[4] = {192, 168, 5, 20}, gw[4] = {192, 168, 5, 1}, mask[4] = {255, 255, 255, 0};
        reg_flash_bytes(0x00, ip, 4);
        reg_flash_bytes(0x0C, gw, 4);
        reg_flash_bytes(0x08, mask, 4);
        reg_flash_dw(0x30, 0xFFFF0102);
    }
    uint8_t host[4];
    net_block().addr(7, host);
    net_peer_open(pc, host, 0);
    // Later boots open the peer again but send nothing, so the number of searches, and with it the
    // number of expected replies, stays fixed.
    if (net_probe()->boots != 1) return;
    // The payload byte 1 asks for direct mode. The frame number 0x0123 has to come back in the
    // reply.
    const auto search = udp_frame(In_Read_MCUSystem_Cmd, 0x0123, {1});
    // Port 3342 is the first one the unit uses after power-up, one step on from 3341. A restart
    // before 3 s would move the port and the search would miss it.
    net_peer_send_at(pc, 3000 * MS, 3342, search);
    if (c.renew_ms) net_peer_send_at(pc, (3000 + c.renew_ms) * MS, 3342, search);
}

// The search arrives at 3 s, before a lease in one case and during look-ups in the other two, and
// must reach NET_COMPLETE within 2 ms. Silent DHCP matters to the first case alone, as the others
// have DHCP off.
TEST(Link, LanSearchAskingForDirectModeSkipsToCompleteAndEndsAfter10s) {
    const DirectCase cases[] = {{"before DHCP", false, 0}, {"mid-lookup", true, 0}, {"renewed", true, 6000}};
    for (const DirectCase &c : cases) {
        SCOPED_TRACE(c.name);
        hb_config cfg = net_unit_config();
        cfg.net.dhcp_mode = HB_DHCP_SILENT;
        net_map(cfg, pc_ip, 7);
        const auto v = net_unit_run(cfg, 22000 * MS, direct_scenario, const_cast<DirectCase *>(&c));
        const NetSample *done = first_where(v, 3000 * MS, [](const NetSample &s) { return s.net_sta == NET_COMPLETE; });
        ASSERT_NE(done, nullptr);
        EXPECT_LT(done->t_ns, 3002 * MS);
        EXPECT_EQ(done->con_flag, 1);
        EXPECT_EQ(done->dns_sta, 0);
        EXPECT_EQ(done->open_sockets, 1) << "a look-up in progress leaves no DNS socket behind";
        const auto replies = net_sent_frames(In_Read_MCUSystem_Cmd, pc_ip);
        // One reply for each search: the renewal is answered too, although direct mode is already
        // active.
        ASSERT_EQ(replies.size(), c.renew_ms ? 2u : 1u);
        EXPECT_EQ(replies[0].len, UDP_SYSTEM_INFO_LEN);
        EXPECT_EQ(frame_no_of(replies[0].data), 0x0123);
        EXPECT_EQ(replies[0].on_wire, 1);
        const auto ends = entries_of(v, NET_START_TO_INIT);
        const NetSample *end = first_where(v, 3000 * MS, [](const NetSample &s) { return s.net_sta == NET_WAIT_MAC_RESTART; });
        ASSERT_NE(end, nullptr);
        (void)ends;
        // A renewal restarts the period. Without one the end is expected near 14 s; with one 6 s
        // later it moves to 20 s, which still fits in the 22 s run. The tolerance of about 1 s is
        // needed because the time is counted in whole seconds, so the phase of the counter
        // matters.
        const double want = (3000.0 + c.renew_ms + 11000.0) * MS; // more than 10 s of the second counter
        EXPECT_NEAR(double(end->t_ns), want, 1001.0 * MS);
        EXPECT_GT(double(end->t_ns), want - 1001.0 * MS);
    }
}

// ---------------------------------------------------------------- a restart ends a transfer
void job_then_conflict(void *) {
    static_answered(nullptr);
    hb_schedule(4000 * MS, [](void *) {
        // The record comes from the unit's heap because the restart is expected to free it. It is
        // zeroed and given its state and type before the global pointer is set, so the unit never
        // sees a half-filled job.
        IAPVarTypeStruct *job = static_cast<IAPVarTypeStruct *>(Heap_Malloc(IAP_JOB_SIZE));
        std::memset(job, 0, IAP_JOB_SIZE);
        IAP_Set_IapState(job, IAPSTART);
        IAP_Set_IapType(job, IAPTFTPWRITE);
        IAPVarTypeStruct_Ptr = job;
    }, nullptr);
    hb_schedule(5000 * MS, [](void *) { hb_net_ip_conflict(); }, nullptr);
}

// The job is placed at 4 s and confirmed at 4.5 s, so its absence after the conflict at 5 s means
// the restart removed it. The checks use the first sample in NET_WAIT_MAC_RESTART, so job,
// sockets, MAC and time sync must all be cleared by the time that state is visible, not during the
// 1 s wait.
TEST(Link, RestartEndsARunningTransferAndFreesItsRecord) {
    const auto v = net_unit_run(mapped_dns_config(), 6500 * MS, job_then_conflict, nullptr);
    const NetSample *with_job = at_time(v, 4500 * MS);
    ASSERT_NE(with_job, nullptr);
    EXPECT_EQ(with_job->job, 1);
    const NetSample *after = first_where(v, 5000 * MS, [](const NetSample &s) { return s.net_sta == NET_WAIT_MAC_RESTART; });
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->job, 0);
    EXPECT_EQ(after->mac_open, 0);
    EXPECT_EQ(after->open_sockets, 0);
    EXPECT_EQ(after->time_sync, 0);
}

} // namespace
