// The options of the kestrine programs: what each one sets, and one line naming the
// problem for each bad one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_board.h"

namespace {

// One parse by value: result is 0 when the options were taken, 1 for --help and -1 when they were
// refused. Text pointers inside cfg do not own their characters, so they last only as long as the
// argument strings kept by parse.
struct Parsed {
    int result;
    hb_config cfg;
    std::string err;
};

// Runs hb_parse_options on a main-style argument list, with the program name put in front so that
// the options start at index 1. Each call replaces the strings kept from the one before, so a test
// must finish reading state_dir or a UART path before it parses again; numbers and enums in an
// earlier result stay valid.
Parsed parse(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrine");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    static std::vector<std::string> keep; // strings in cfg point into argv
    keep = args;
    argv.clear();
    // These pointers must be taken after the copy into keep, because args is destroyed on return
    // while keep is static and outlives the call.
    for (std::string &a : keep) argv.push_back(a.data());
    Parsed p;
    // Starts empty so that err is a valid string even if the parser writes nothing; it is copied
    // into the result because this buffer ends with the function.
    char err[256] = "";
    p.result = hb_parse_options(int(argv.size()), argv.data(), &p.cfg, err, sizeof err);
    p.err = err;
    return p;
}

} // namespace

TEST(HostOptions, DefaultsPutThePcLinkOnStdioAndRunUntilStopped) {
    Parsed p = parse({});
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.cfg.uart[1].kind, HB_ATTACH_STDIO);
    EXPECT_EQ(p.cfg.uart[0].kind, HB_ATTACH_NONE);
    EXPECT_EQ(p.cfg.uart[2].kind, HB_ATTACH_NONE);
    EXPECT_EQ(p.cfg.uart[3].kind, HB_ATTACH_NONE);
    EXPECT_EQ(p.cfg.state_dir, nullptr);
    EXPECT_EQ(p.cfg.first_reset, HB_RESET_POWER_ON);
    // Zero stands for no time limit here; an explicit --run-for 0 is refused in the table of bad
    // options below.
    EXPECT_EQ(p.cfg.run_for_ns, 0u);
    EXPECT_EQ(p.cfg.launcher_flags_set, 0);
    EXPECT_EQ(p.cfg.pace, HB_PACE_AUTO);
    // Without --seed each run picks its own SRAM contents, and says which.
    EXPECT_EQ(p.cfg.sram_key_random, 1);
    // The second parse replaces the kept strings, but the key is a plain number in p, so the
    // comparison still holds.
    EXPECT_NE(p.cfg.sram_key, parse({}).cfg.sram_key);
    EXPECT_EQ(parse({"--help"}).result, 1);
}

TEST(HostOptions, EachOptionSetsItsPartOfTheConfiguration) {
    // The list mixes both spellings, a value as the next argument and one joined with an equals
    // sign, and both number bases: "2,0x02" must give the bytes 2 and 2.
    Parsed p = parse({"--state", "/tmp/unit", "--reset=watchdog", "--launcher-flags", "2,0x02", "--launcher-text",
                      "Launcher_X", "--uart0", "unix:/tmp/poll.sock", "--uart1", "pty", "--uart2", "/dev/ttyUSB0",
                      "--uart3", "stdio", "--run-for", "1.5", "--seed", "0xFFFFFFFFFFFFFFFF", "--pace", "fast"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_STREQ(p.cfg.state_dir, "/tmp/unit");
    EXPECT_EQ(p.cfg.first_reset, HB_RESET_WATCHDOG);
    EXPECT_EQ(p.cfg.launcher_flags_set, 1);
    EXPECT_EQ(p.cfg.launcher_flags[0], 2);
    EXPECT_EQ(p.cfg.launcher_flags[1], 2);
    EXPECT_STREQ(p.cfg.launcher_text, "Launcher_X");
    EXPECT_EQ(p.cfg.uart[0].kind, HB_ATTACH_UNIX);
    EXPECT_STREQ(p.cfg.uart[0].path, "/tmp/poll.sock");
    EXPECT_EQ(p.cfg.uart[1].kind, HB_ATTACH_PTY);
    EXPECT_EQ(p.cfg.uart[2].kind, HB_ATTACH_DEVICE);
    EXPECT_STREQ(p.cfg.uart[2].path, "/dev/ttyUSB0");
    EXPECT_EQ(p.cfg.uart[3].kind, HB_ATTACH_STDIO);
    // 1.5 seconds times 1,000,000,000 gives the 1,500,000,000 ns stored, so fractions of a second
    // are kept.
    EXPECT_EQ(p.cfg.run_for_ns, 1500000000u);
    // The largest 64-bit value is accepted whole; 18446744073709551616, one more, is among the
    // refused seeds below.
    EXPECT_EQ(p.cfg.sram_key, UINT64_MAX);
    EXPECT_EQ(p.cfg.sram_key_random, 0);
    EXPECT_EQ(p.cfg.pace, HB_PACE_FAST);
    EXPECT_EQ(parse({"--pace=real"}).cfg.pace, HB_PACE_REAL);
    EXPECT_EQ(parse({"--seed", "0"}).cfg.sram_key, 0u);

    // Another UART on stdio takes it from UART1's default.
    Parsed q = parse({"--uart0", "stdio"});
    // UART1 gives up stdio only because it held it by default; naming stdio for two UARTs
    // explicitly is an error.
    ASSERT_EQ(q.result, 0) << q.err;
    EXPECT_EQ(q.cfg.uart[0].kind, HB_ATTACH_STDIO);
    EXPECT_EQ(q.cfg.uart[1].kind, HB_ATTACH_NONE);
}

// The environment sets the default flash times (the tests run once more with the maxima);
// the option wins over it.
TEST(HostOptions, FlashTimingFromTheEnvironmentUnlessTheOptionSaysOtherwise) {
    // An expected 0 means the field was left at its default, even with "typical" in the
    // environment. The option "typical" instead writes 150000 us explicitly, which is how the
    // fourth row shows that it replaced the environment's "worst".
    struct Case {
        const char *env; // nullptr: unset
        std::vector<std::string> args;
        uint32_t block_erase_us;
    } cases[] = {
        {nullptr, {}, 0},                                 // 0: the typical times
        {"typical", {}, 0},
        {"worst", {}, 2000000},
        {"worst", {"--flash-timing", "typical"}, 150000},
        {nullptr, {"--flash-timing=worst"}, 2000000},
    };
    // The value is copied before the loop since setenv and unsetenv may invalidate the pointer
    // getenv returned. Afterwards the pointer serves only to tell a variable that was set from one
    // that was not.
    const char *saved = std::getenv("KESTRINE_FLASH_TIMING");
    std::string keep = saved ? saved : "";
    for (const Case &c : cases) {
        if (c.env) setenv("KESTRINE_FLASH_TIMING", c.env, 1);
        else unsetenv("KESTRINE_FLASH_TIMING");
        Parsed p = parse(c.args);
        ASSERT_EQ(p.result, 0) << p.err;
        EXPECT_EQ(p.cfg.flash_timing.block_erase_us, c.block_erase_us) << (c.env ? c.env : "unset");
        // The worst-case rows also check the other three times, so one setting must switch the
        // whole group: 3 ms per page program, 20 ms per page erase and 400 ms per sector erase.
        if (c.block_erase_us == 2000000) {
            EXPECT_EQ(p.cfg.flash_timing.page_program_us, 3000u);
            EXPECT_EQ(p.cfg.flash_timing.page_erase_us, 20000u);
            EXPECT_EQ(p.cfg.flash_timing.sector_erase_us, 400000u);
        }
    }
    // A variable that was unset at the start is removed again, not left as an empty string, so
    // later tests in this process see the environment they began with.
    if (saved) setenv("KESTRINE_FLASH_TIMING", keep.c_str(), 1);
    else unsetenv("KESTRINE_FLASH_TIMING");
}

TEST(HostOptions, BadOptionsAreRefusedWithOneLineNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        const char *names; // the message mentions this
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"extra"}, "extra"},
        {{"--state"}, "--state"},
        {{"--reset", "cold"}, "cold"},
        {{"--launcher-flags", "1"}, "--launcher-flags"},
        {{"--launcher-flags", "1,256"}, "--launcher-flags"},
        {{"--launcher-flags", "x,1"}, "--launcher-flags"},
        {{"--launcher-text", std::string(80, 'L')}, "--launcher-text"},
        {{"--uart2", "unix:"}, "--uart2"},
        {{"--uart1", "stdio", "--uart3", "stdio"}, "stdio"},
        {{"--run-for", "0"}, "--run-for"},
        {{"--run-for", "-1"}, "--run-for"},
        {{"--run-for", "5s"}, "--run-for"},
        {{"--run-for"}, "--run-for"},
        {{"--flash-timing", "slow"}, "--flash-timing"},
        {{"--seed", "-1"}, "--seed"},
        {{"--seed", "18446744073709551616"}, "--seed"},
        {{"--seed", "12ab"}, "--seed"},
        {{"--pace", "slow"}, "--pace"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.args);
        EXPECT_EQ(p.result, -1) << c.names;
        // The expected text is usually the option's name, but for a bad reset kind it is the
        // value, "cold", and for two UARTs on stdio it is the shared attachment.
        EXPECT_NE(p.err.find(c.names), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find('\n'), std::string::npos) << p.err;
    }
}

TEST(HostOptions, PreemptTakesTheNumberOfItsSequence) {
    Parsed p = parse({"--preempt", "0x2A"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_EQ(p.cfg.preempt, 1);
    // Hexadecimal is accepted: 0x2A is 2 * 16 + 10 = 42.
    EXPECT_EQ(p.cfg.preempt_start, 42u);
    EXPECT_EQ(parse({}).cfg.preempt, 0);
    for (const char *bad : {"", "x", "-1", "12ab"}) {
        Parsed b = parse({"--preempt", bad});
        EXPECT_EQ(b.result, -1) << bad;
        EXPECT_NE(b.err.find("--preempt"), std::string::npos) << b.err;
    }
}

TEST(HostOptions, NetworkOptionsSetTheCableAddressesDhcpAndServer) {
    Parsed d = parse({});
    EXPECT_EQ(d.cfg.net.cable, 1);
    EXPECT_EQ(d.cfg.net.wall_paced, 1);
    Parsed p = parse({"--net", "off", "--net-addr", "127.5.6.7", "--net-map", "10.1.2.3=127.0.0.9", "--net-map",
                      "8.8.4.4=127.0.0.53", "--net-dhcp", "10.9.8.7/20,10.9.0.1", "--net-server", "127.0.0.1:3339"});
    ASSERT_EQ(p.result, 0) << p.err;
    EXPECT_EQ(p.cfg.net.cable, 0);
    // Comparing all four bytes as vectors checks their order too: the first number of the dotted
    // address is stored first.
    EXPECT_EQ(std::vector<uint8_t>(p.cfg.net.host_addr, p.cfg.net.host_addr + 4), (std::vector<uint8_t>{127, 5, 6, 7}));
    ASSERT_EQ(p.cfg.net.map_count, 2);
    EXPECT_EQ(p.cfg.net.map[0].fw[3], 3);
    EXPECT_EQ(p.cfg.net.map[1].host[3], 53);
    EXPECT_EQ(p.cfg.net.dhcp_mode, HB_DHCP_LEASE);
    // The /20 prefix becomes a mask of 20 one bits: two full bytes of 255, then four bits, 128 +
    // 64 + 32 + 16 = 240, then 0.
    EXPECT_EQ(std::vector<uint8_t>(p.cfg.net.lease_mask, p.cfg.net.lease_mask + 4), (std::vector<uint8_t>{255, 255, 240, 0}));
    EXPECT_EQ(p.cfg.net.lease_gateway[3], 1);
    EXPECT_EQ(p.cfg.net.server_set, 1);
    EXPECT_EQ(p.cfg.net.server_port, 3339);
    EXPECT_EQ(parse({"--net-dhcp", "none"}).cfg.net.dhcp_mode, HB_DHCP_SILENT);
    EXPECT_EQ(parse({"--net-dhcp", "fail"}).cfg.net.dhcp_mode, HB_DHCP_FAIL);
    // Nothing may point the unit at an address outside this host.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--net", "maybe"}, {"--net-addr", "10.0.0.1"}, {"--net-map", "10.1.2.3=192.168.1.1"},
             {"--net-map", "10.1.2.3"}, {"--net-dhcp", "10.0.0.5/33,10.0.0.1"}, {"--net-dhcp", "10.0.0.5"},
             {"--net-server", "127.0.0.1"}, {"--net-server", "127.0.0.1:0"}}) {
        // Besides outside addresses, the list covers malformed values: a mapping without a target,
        // a 33-bit prefix, a lease without its gateway, and a server with no port or port 0.
        Parsed b = parse(bad);
        EXPECT_EQ(b.result, -1) << bad[0] << " " << bad[1];
        EXPECT_NE(b.err.find(bad[0]), std::string::npos) << b.err;
    }
}
