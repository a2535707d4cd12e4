// The host board running a unit: boots in fresh processes, what survives which reset, the
// launcher's flag bytes, the end of a run, the hang guard, and the state folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "board_fixture.h"
#include "chip.h"
#include "host_board.h"

[[noreturn]] void hb_power_lost(void); // the board's power cut, as a device under test would see it

namespace {

constexpr uint32_t kMarkerAddr = 0x200000;
constexpr uint32_t kMarker = 0x4B5A3152;

// What each boot saw, kept in the area that survives boots.
struct Seen {
    uint32_t boots;
    uint32_t marker[8];  // the SRAM word at kMarkerAddr when the boot began
    uint8_t flag_f[8], flag_g[8];
    uint32_t global_at_start[8];
    uint32_t launcher_word0;
};

Seen *seen() { return static_cast<Seen *>(hb_shared_area(nullptr)); }

uint32_t sram_word(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, hb_sram() + a, 4);
    return v;
}

uint32_t g_boot_global = 0; // a firmware global: every boot must see its initial value

// The boot plan: 1 software reset, 2 power cut, 3 watchdog (never fed), 4 stays.
void marker_entry(void) {
    Seen *s = seen();
    uint32_t i = s->boots++;
    if (i < 8) {
        s->marker[i] = sram_word(kMarkerAddr);
        s->flag_f[i] = hb_sram()[0x090018];
        s->flag_g[i] = hb_sram()[0x090019];
        s->global_at_start[i] = g_boot_global;
    }
    g_boot_global = 0xDEAD0000u + i;
    s->launcher_word0 = Chip_Flash_Read_DW(0x1000);
    std::memcpy(hb_sram() + kMarkerAddr, &kMarker, 4);
    hb_flash()[0x1234] = uint8_t(0xA0 + i);
    mDelaymS(10);
    if (i == 0) SYS_ResetExecute();
    if (i == 1) hb_power_lost();
    if (i == 2) {
        WWDG_ResetCfg(ENABLE);
        R8_WDOG_COUNT = 125;
    }
    for (;;) mDelaymS(1);
}

} // namespace

TEST(HostUnit, ResetKeepsSramPowerCutDoesNotAndEveryBootStartsFresh) {
    expect_watchdog_reset(); // the third boot is never fed
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.run_for_ns = 2000 * MS;
    std::snprintf(cfg.launcher_text, sizeof cfg.launcher_text, "%s", "Launcher_Test_Text_Longer_Than_20");
    hb_run_result res;
    ASSERT_EQ(hb_run_unit(&cfg, marker_entry, nullptr, nullptr, &res), 0);
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.end_ns, 2000 * MS);
    ASSERT_EQ(res.boots, 4u);
    const int reasons[4] = {HB_RESET_POWER_ON, HB_RESET_SOFTWARE, HB_RESET_POWER_CUT, HB_RESET_WATCHDOG};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(res.boot[i].reason, reasons[i]) << "boot " << i;
    const uint64_t wdt_boot = res.boot[3].t_ns - res.boot[2].t_ns; // 10 ms, then the feed and a full period
    EXPECT_GE(wdt_boot, 10 * MS + 131 * 4096000ull);
    EXPECT_LT(wdt_boot, 10 * MS + 131 * 4096000ull + 10000);

    Seen *s = seen();
    ASSERT_EQ(s->boots, 4u);
    EXPECT_NE(s->marker[0], kMarker) << "power-on: pseudo-random SRAM";
    EXPECT_EQ(s->marker[1], kMarker) << "software reset keeps the SRAM";
    EXPECT_NE(s->marker[2], kMarker) << "power cut loses it";
    EXPECT_EQ(s->marker[3], kMarker) << "watchdog reset keeps it";
    const uint8_t f[4] = {1, 0, 1, 4}, g[4] = {0, 0, 0, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s->flag_f[i], f[i]) << "boot " << i;
        EXPECT_EQ(s->flag_g[i], g[i]) << "boot " << i;
        EXPECT_EQ(s->global_at_start[i], 0u) << "boot " << i;
    }
    EXPECT_EQ(s->launcher_word0, 0x6E75614Cu) << "\"Laun\" little-endian";
    EXPECT_EQ(hb_flash()[0x1234], 0xA3) << "the parent sees the end state of the flash";
}

namespace {
void hang_entry(void) {
    mDelaymS(5);
    for (volatile int spin = 1; spin;) {
    }
}
void say_hello(void *) {
    R8_UART1_IER = RB_IER_RESET;
    UART1_BaudRateCfg(115200);
    R8_UART1_IER = RB_IER_TXD_EN;
    for (char ch : std::string("hi")) R8_UART1_THR = uint8_t(ch);
}
} // namespace

TEST(HostUnit, BootWithoutBoardCallsIsEndedAsAHangAndItsSentBytesRemain) {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.hang_guard_ms = 300;
    hb_run_result res;
    ASSERT_EQ(hb_run_unit(&cfg, hang_entry, say_hello, nullptr, &res), 0);
    EXPECT_EQ(res.status, 2);
    EXPECT_EQ(res.boots, 1u);
    EXPECT_GE(res.end_ns, 5 * MS);
    EXPECT_LT(res.end_ns, 6 * MS);
    hb_sent_byte out[4];
    ASSERT_EQ(hb_line_read(1, out, 4), 2u);
    EXPECT_EQ(out[0].value, 'h');
    EXPECT_EQ(out[1].value, 'i');
}

TEST(HostUnit, MaxBootsStopsTheRun) {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.max_boots = 3;
    hb_run_result res;
    ASSERT_EQ(hb_run_unit(&cfg, [] { SYS_ResetExecute(); }, nullptr, nullptr, &res), 0);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.boots, 3u);
}

namespace {

std::string make_temp_dir() {
    char tmpl[] = "/tmp/hb_state_XXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "";
}

off_t file_size(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

// hb_init on the folder in another process: its result.
int init_elsewhere(const std::string &dir) {
    pid_t pid = fork();
    if (pid == 0) {
        hb_config cfg;
        hb_config_defaults(&cfg);
        cfg.state_dir = dir.c_str();
        _exit(hb_init(&cfg) == 0 ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

} // namespace

TEST(HostUnit, StateFolderKeepsTheMemoriesAndServesOneUnitAtATime) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.state_dir = dir.c_str();
    cfg.first_reset = HB_RESET_SOFTWARE;
    ASSERT_EQ(hb_init(&cfg), 0);
    EXPECT_EQ(file_size(dir + "/sram.bin"), off_t(HB_SRAM_SIZE));
    EXPECT_EQ(file_size(dir + "/flash.bin"), off_t(HB_FLASH_SIZE_DEFAULT));
    EXPECT_EQ(hb_flash()[0], 0xFF) << "a new flash is erased";
    hb_flash()[100] = 0x42;
    hb_sram()[0x300000] = 0x99;
    EXPECT_EQ(init_elsewhere(dir), 1) << "the folder is in use";

    // Reopened without a power-on: both memories as they were left.
    ASSERT_EQ(hb_init(&cfg), 0);
    EXPECT_EQ(hb_flash()[100], 0x42);
    EXPECT_EQ(hb_sram()[0x300000], 0x99);
    // A power-on keeps the flash only.
    cfg.first_reset = HB_RESET_POWER_ON;
    ASSERT_EQ(hb_init(&cfg), 0);
    EXPECT_EQ(hb_flash()[100], 0x42);
    hb_config other;
    hb_config_defaults(&other);
    ASSERT_EQ(hb_init(&other), 0); // lets go of the folder
    EXPECT_EQ(init_elsewhere(dir), 0);
}

TEST(HostUnit, BadStateFilesAreRefusedAndLeftAsTheyAre) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string flash = dir + "/flash.bin";
    FILE *f = std::fopen(flash.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("short", f);
    std::fclose(f);
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.state_dir = dir.c_str();
    EXPECT_EQ(hb_init(&cfg), -1);
    hb_run_result res;
    EXPECT_EQ(hb_run_unit(&cfg, [] { SYS_ResetExecute(); }, nullptr, nullptr, &res), -1);
    EXPECT_EQ(file_size(flash), 5);
    EXPECT_EQ(file_size(dir + "/sram.bin"), -1) << "nothing was created";

    // A folder that is a file.
    cfg.state_dir = flash.c_str();
    EXPECT_EQ(hb_init(&cfg), -1);
}

namespace {

// Each boot says which it is on the PC link, then resets.
void counting_entry(void) {
    uint32_t i = seen()->boots++;
    R8_UART1_IER = RB_IER_RESET;
    UART1_BaudRateCfg(115200);
    R8_UART1_FCR = 0x07;
    R8_UART1_IER = RB_IER_TXD_EN;
    mDelaymS(20);
    const char text[] = {'b', 'o', 'o', 't', char('0' + i), '\n'};
    for (char ch : text) R8_UART1_THR = uint8_t(ch);
    while (!(R8_UART1_LSR & RB_LSR_TX_ALL_EMP)) mDelayuS(100);
    mDelaymS(5);
    SYS_ResetExecute();
}

} // namespace

TEST(HostUnit, SocketPeerStaysConnectedAcrossBoots) {
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/pc-link.sock";
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.uart[1].kind = HB_ATTACH_UNIX;
    std::snprintf(cfg.uart[1].path, sizeof cfg.uart[1].path, "%s", path.c_str());
    cfg.max_boots = 3;
    std::string got;
    std::thread client([&] {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
        for (int tries = 0; connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0; ++tries) {
            if (tries > 5000) return;
            usleep(1000);
        }
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[64];
        ssize_t r;
        while ((r = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(r));
        close(fd);
    });
    hb_run_result res;
    ASSERT_EQ(hb_run_unit(&cfg, counting_entry, nullptr, nullptr, &res), 0);
    client.join();
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(got, "boot0\nboot1\nboot2\n") << "one connection for the whole run";
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "the socket is removed at the end";
}

namespace {
// Feeds 10 ms and then 30 ms after the watchdog starts, then never again.
void stalls_after_two_feeds(void) {
    WWDG_ResetCfg(ENABLE);
    R8_WDOG_COUNT = 125;
    mDelaymS(10);
    R8_WDOG_COUNT = 125;
    mDelaymS(30);
    R8_WDOG_COUNT = 125;
    for (;;) mDelaymS(1);
}

// What fn wrote on standard error.
template <typename F> std::string stderr_of(F fn) {
    fflush(stderr);
    FILE *tmp = tmpfile();
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}
} // namespace

TEST(HostUnit, WatchdogResetIsOneLineOnStandardErrorWithTimeAndLongestGap) {
    expect_watchdog_reset();
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.max_boots = 1;
    hb_run_result res;
    std::string err = stderr_of([&] { ASSERT_EQ(hb_run_unit(&cfg, stalls_after_two_feeds, nullptr, nullptr, &res), 0); });
    ASSERT_EQ(res.boots, 1u);
    // The last feed came 40 ms in; 131 counts of 4.096 ms later the reset.
    EXPECT_EQ(err, "watchdog reset at virtual time 0.576576 s: no feed for 536.576 ms; longest feed gap before it 30.000 ms\n");
}

namespace {
// In a child whose standard input and output are what set_fds makes them: is the board,
// with UART1 on stdio, paced to the wall clock?
int paced_with(void (*set_fds)(), int pace) {
    pid_t pid = fork();
    if (pid == 0) {
        set_fds();
        hb_config cfg;
        hb_config_defaults(&cfg);
        cfg.uart[1].kind = HB_ATTACH_STDIO;
        cfg.pace = pace;
        _exit(hb_init(&cfg) == 0 ? hb_paced() : 9);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}
void on_terminal() {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(8);
    dup2(slave, 0);
    dup2(slave, 1);
}
void on_pipes() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) _exit(8);
    dup2(in[0], 0);
    dup2(out[1], 1);
}
void on_files() {
    int fd = open("/dev/null", O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
}
} // namespace

// A person at a terminal sees the unit in real time; a pipe or a file gets it as fast as
// the host can; --pace says otherwise.
TEST(HostUnit, StdioKeepsToTheWallClockOnATerminalAndRunsFastIntoPipesAndFiles) {
    struct Case {
        const char *what;
        void (*set_fds)();
        int pace;
        int paced;
    } cases[] = {
        {"terminal", on_terminal, HB_PACE_AUTO, 1}, {"pipes", on_pipes, HB_PACE_AUTO, 0},
        {"files", on_files, HB_PACE_AUTO, 0},       {"terminal, fast", on_terminal, HB_PACE_FAST, 0},
        {"pipes, real", on_pipes, HB_PACE_REAL, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(paced_with(c.set_fds, c.pace), c.paced) << c.what;
}
