// The options of the kestrine programs.
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "host_board.h"

namespace {

// Turns a command line into a filled hb_config, or into a one-line reason why it cannot be used.
// The arguments are walked once from left to right: a name is checked against a fixed list, its
// value is taken from the same or the next argument, and small parsers turn the text into bytes,
// addresses and attachments. What depends on more than one option, such as who gets standard input
// and whether a seed must be drawn, is settled after the walk. The bytes of a logic file stay in a
// vector of this file that cfg points into, so that vector has to keep its contents while cfg is
// in use.
const char kUsage[] =
    "usage: kestrine [options]\n"
    "  --state DIR             keep the SPI SRAM and flash in DIR (sram.bin, flash.bin);\n"
    "                          without it nothing is kept\n"
    "  --reset KIND            how the first boot starts: power-on (default), software,\n"
    "                          manual, wake-up, watchdog\n"
    "  --launcher-flags F,G    the launcher's two flag bytes for the first boot (0-255)\n"
    "  --launcher-text TEXT    the launcher's version text (20 bytes are used)\n"
    "  --uart0 ATTACH          POLL port (default none)\n"
    "  --uart1 ATTACH          PC link and debug text (default stdio)\n"
    "  --uart2 ATTACH          ACTIVE port (default none)\n"
    "  --uart3 ATTACH          BUS port (default none)\n"
    "                          ATTACH: none, stdio, pty, unix:PATH, or a serial device path\n"
    "  --logic FILE            store this logic file (24-byte header, then the data, as\n"
    "                          kzlogic writes it) in the flash before the first boot\n"
    "  --run-for SECONDS       stop after this much virtual time (exit status 0)\n"
    "  --flash-timing WHICH    busy times of the SPI flash: typical (default) or worst\n"
    "                          (the datasheet maxima); KESTRINE_FLASH_TIMING sets the default\n"
    "  --seed N                picks what the SPI SRAM holds after each power-on (0 to\n"
    "                          2^64-1); without it a random N, printed on stderr, so that\n"
    "                          the run can be repeated\n"
    "  --pace real|fast        real: virtual time keeps to the wall clock; fast: as fast as\n"
    "                          it goes; default real when a terminal, pseudo terminal, socket\n"
    "                          or serial device is attached, else fast\n"
    "  --preempt N             at charge points picked by the number N, let time run\n"
    "                          on to the next interrupt first: provokes races, repeatably\n"
    "  --net on|off            the Ethernet cable (default on); with it the default pace is\n"
    "                          real, for the programs on the network side\n"
    "  --net-addr ADDR         loopback address the unit's sockets bind on (default\n"
    "                          127.0.0.1); ports below 1024 are shifted by 10000\n"
    "  --net-map FWADDR=HOSTADDR  the unit's address FWADDR is HOSTADDR (127.x.y.z) on\n"
    "                          this host, both ways; other addresses outside 127.0.0.0/8\n"
    "                          are never sent to (up to 8 maps)\n"
    "  --net-dhcp ADDR/BITS,GATEWAY|none|fail  what DHCP gives (default\n"
    "                          192.168.20.50/24,192.168.20.1): a lease, no answer, a failure\n"
    "  --net-server ADDR:PORT  commission the unit for this server before its first boot\n"
    "                          (local server on, registers 0x18 and 0x1C)\n"
    "  --help                  this text\n"
    "exit status: 0 done, 1 state or attachment error, 2 bad options, 3 hang, 4 board error\n";

// Formats the reason and returns -1, so the option parser can report and leave in one statement;
// callers that return bool ignore the result. A null err or a size of 0 drops the text but still
// gives -1, and a reason that is too long is cut to fit.
int fail(char *err, size_t n, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    if (err && n) vsnprintf(err, n, fmt, ap);
    va_end(ap);
    return -1;
}

// Reads the characters from s up to, not including, end as a number from 0 to 255. The range is
// copied because strtol needs a terminated string, while the first of two flags ends at a comma.
// Base 0 takes decimal, hex and octal: "31", "0x1F" and "037" all give 31. *out is written only on
// success.
bool parse_byte(const char *s, const char *end, uint8_t *out) {
    // Without this test an empty range would pass as 0, since strtol on "" returns 0 and leaves e
    // at the terminator.
    if (s == end) return false;
    char buf[16];
    size_t len = size_t(end - s);
    if (len >= sizeof buf) return false;
    std::memcpy(buf, s, len);
    buf[len] = 0;
    char *e = nullptr;
    // strtol sets errno on overflow but does not clear it, so a value left by an earlier call
    // would look like a failure here.
    errno = 0;
    long v = strtol(buf, &e, 0);
    if (errno || *e || v < 0 || v > 255) return false;
    *out = uint8_t(v);
    return true;
}

// Reads a dotted address from a range that need not be terminated, such as the part of a map
// before its '='. out gets the four bytes in written order, and stays untouched when the text is
// refused.
bool parse_ip(const char *s, const char *end, uint8_t out[4]) {
    char buf[20];
    size_t len = size_t(end - s);
    if (len == 0 || len >= sizeof buf) return false;
    std::memcpy(buf, s, len);
    buf[len] = 0;
    unsigned a, b, c, d;
    char extra;
    if (std::sscanf(buf, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
        return false;
    out[0] = uint8_t(a);
    out[1] = uint8_t(b);
    out[2] = uint8_t(c);
    out[3] = uint8_t(d);
    return true;
}

// For an address that runs to the end of its string, where no separator follows.
bool parse_ip_all(const char *s, uint8_t out[4]) { return parse_ip(s, s + std::strlen(s), out); }

// The keywords are tried first, and other non-empty text is taken as a device path, so a misspelt
// keyword is accepted here as a path. Nothing is opened.
bool parse_attach(const char *v, hb_attach *a) {
    // Clears the path too, so that a repeated option for the same UART leaves nothing of the
    // earlier attachment behind.
    std::memset(a, 0, sizeof *a);
    if (!std::strcmp(v, "none")) a->kind = HB_ATTACH_NONE;
    else if (!std::strcmp(v, "stdio")) a->kind = HB_ATTACH_STDIO;
    else if (!std::strcmp(v, "pty")) a->kind = HB_ATTACH_PTY;
    else if (!std::strncmp(v, "unix:", 5)) {
        // A path must leave room for its terminator: with 256 bytes, 255 characters fit. A longer
        // one is refused, because a shortened path would name something else.
        if (!v[5] || std::strlen(v + 5) >= sizeof a->path) return false;
        a->kind = HB_ATTACH_UNIX;
        std::snprintf(a->path, sizeof a->path, "%s", v + 5);
    } else {
        if (!v[0] || std::strlen(v) >= sizeof a->path) return false;
        a->kind = HB_ATTACH_DEVICE;
        std::snprintf(a->path, sizeof a->path, "%s", v);
    }
    return true;
}

// The file of --logic, read whole and checked as the host board stores it.
std::vector<uint8_t> logic_file;

// Fills logic_file and has hb_logic_file_check judge it. On false, err already holds the reason,
// and logic_file may hold a partial or refused file, so the caller sets the cfg pointer only after
// true.
bool read_logic_file(const char *path, char *err, size_t err_len) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        fail(err, err_len, "--logic: %s: %s", path, std::strerror(errno));
        return false;
    }
    // A second --logic replaces the first file; without this its bytes would be appended to it.
    logic_file.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        logic_file.insert(logic_file.end(), buf, buf + n);
        // The largest file that can be stored is 24 + 0x6FE00 = 458264 bytes. Reading stops only
        // beyond 0x100000 = 1048576, so a cut copy is still too large for the check to accept.
        if (logic_file.size() > HB_LOGIC_AREA_END) break; // far too large: no need to read on
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it must be asked before the stream is closed.
    bool read_error = std::ferror(f);
    std::fclose(f);
    char why[160];
    if (read_error) {
        fail(err, err_len, "--logic: %s cannot be read", path);
        return false;
    }
    if (hb_logic_file_check(logic_file.data(), logic_file.size(), why, sizeof why) != 0) {
        fail(err, err_len, "--logic: %s: %s", path, why);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

const char *hb_usage(void) { return kUsage; }

// The last use of an option wins, except that --net-map adds an entry each time. After -1 or 1,
// cfg may be partly filled, and the steps after the loop have not all run. Of the strings, only
// state_dir points into argv; the launcher text and the attachment paths are copied.
int hb_parse_options(int argc, char **argv, hb_config *cfg, char *err, size_t err_len) {
    hb_config_defaults(cfg);
    cfg->uart[1].kind = HB_ATTACH_STDIO;
    cfg->net.cable = 1;      // the unit's network is on unless --net off
    cfg->net.wall_paced = 1; // a program or a person may be on the other end of the network
    // Tells a UART1 on stdio by request from one that is there by default; the stdio count after
    // the loop needs the difference.
    bool uart_given[HB_UART_COUNT] = {};
    bool key_given = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return 1;
        if (std::strncmp(arg, "--", 2) != 0) return fail(err, err_len, "unexpected argument \"%s\"", arg);
        // --name VALUE or --name=VALUE
        char name[32];
        const char *eq = std::strchr(arg, '=');
        size_t nlen = eq ? size_t(eq - arg) : std::strlen(arg);
        if (nlen >= sizeof name) return fail(err, err_len, "unknown option %s", arg);
        std::memcpy(name, arg, nlen);
        name[nlen] = 0;
        static const char *const kNames[] = {"--state", "--reset", "--launcher-flags", "--launcher-text",
                                             "--uart0", "--uart1", "--uart2", "--uart3", "--run-for",
                                             "--flash-timing", "--preempt", "--seed", "--pace",
                                             "--net", "--net-addr", "--net-map", "--net-dhcp", "--net-server", "--logic"};
        // The name is checked before a value is fetched, so that an unknown last argument is
        // reported as unknown and not as lacking a value.
        bool known = false;
        for (const char *k : kNames) known = known || !std::strcmp(name, k);
        if (!known) return fail(err, err_len, "unknown option %s", name);
        const char *val = eq ? eq + 1 : nullptr;
        // "--name=" gives an empty value, which is not the same as none. Otherwise the next
        // argument is consumed whatever it looks like, and ++i keeps the loop from reading it as
        // an option.
        if (!val) {
            if (i + 1 >= argc) return fail(err, err_len, "%s needs a value", name);
            val = argv[++i];
        }
        if (!std::strcmp(name, "--state")) {
            if (!val[0]) return fail(err, err_len, "--state needs a folder");
            cfg->state_dir = val;
        } else if (!std::strcmp(name, "--reset")) {
            static const struct { const char *name; int kind; } kKinds[] = {
                {"power-on", HB_RESET_POWER_ON}, {"software", HB_RESET_SOFTWARE}, {"manual", HB_RESET_MANUAL},
                {"wake-up", HB_RESET_WAKE_UP},   {"watchdog", HB_RESET_WATCHDOG}};
            // Power-on is kind 0, so "not found" needs a negative number.
            int kind = -1;
            for (const auto &k : kKinds)
                if (!std::strcmp(val, k.name)) kind = k.kind;
            if (kind < 0) return fail(err, err_len, "--reset: unknown kind \"%s\" (power-on, software, manual, wake-up, watchdog)", val);
            cfg->first_reset = kind;
        } else if (!std::strcmp(name, "--launcher-flags")) {
            const char *comma = std::strchr(val, ',');
            uint8_t f, g;
            // The second number runs to the end of the text, so "1,2,3" fails at its second comma.
            // Both go to locals first, which leaves the flags in cfg alone unless the pair is
            // good.
            if (!comma || !parse_byte(val, comma, &f) || !parse_byte(comma + 1, comma + 1 + std::strlen(comma + 1), &g))
                return fail(err, err_len, "--launcher-flags: \"%s\" is not F,G with two numbers 0-255", val);
            cfg->launcher_flags_set = 1;
            cfg->launcher_flags[0] = f;
            cfg->launcher_flags[1] = g;
        } else if (!std::strcmp(name, "--launcher-text")) {
            if (std::strlen(val) >= sizeof cfg->launcher_text)
                return fail(err, err_len, "--launcher-text: longer than %zu characters", sizeof cfg->launcher_text - 1);
            std::snprintf(cfg->launcher_text, sizeof cfg->launcher_text, "%s", val);
        } else if (!std::strncmp(name, "--uart", 6)) {
            // The name has passed the list, so the digit is 0 to 3 and n stays inside the
            // HB_UART_COUNT entries.
            int n = name[6] - '0';
            if (!parse_attach(val, &cfg->uart[n])) return fail(err, err_len, "%s: bad attachment \"%s\"", name, val);
            uart_given[n] = true;
        } else if (!std::strcmp(name, "--seed")) {
            char *e = nullptr;
            errno = 0;
            unsigned long long n = strtoull(val, &e, 0);
            // strtoull accepts a minus sign and wraps, turning "-1" into 2^64-1, hence the look at
            // the first character. e == val means that no digits were found.
            if (errno || e == val || *e || val[0] == '-')
                return fail(err, err_len, "--seed: \"%s\" is not a number from 0 to 2^64-1", val);
            cfg->sram_key = n;
            key_given = true;
        } else if (!std::strcmp(name, "--pace")) {
            if (!std::strcmp(val, "real")) cfg->pace = HB_PACE_REAL;
            else if (!std::strcmp(val, "fast")) cfg->pace = HB_PACE_FAST;
            else return fail(err, err_len, "--pace: \"%s\" is neither real nor fast", val);
        } else if (!std::strcmp(name, "--flash-timing")) {
            if (!std::strcmp(val, "typical")) cfg->flash_timing = hb_flash_timing_typical;
            else if (!std::strcmp(val, "worst")) cfg->flash_timing = hb_flash_timing_worst;
            else return fail(err, err_len, "--flash-timing: \"%s\" is neither typical nor worst", val);
        } else if (!std::strcmp(name, "--logic")) {
            // The reason is already in err, so -1 is returned directly and nothing overwrites it.
            if (!read_logic_file(val, err, err_len)) return -1;
            // The pointer is taken after the read, since filling the vector may move its storage.
            cfg->logic_file = logic_file.data();
            cfg->logic_file_len = logic_file.size();
        } else if (!std::strcmp(name, "--run-for")) {
            char *e = nullptr;
            errno = 0;
            double s = strtod(val, &e);
            // strtod also accepts "inf" and "nan"; a NaN would pass both comparisons, so isfinite
            // has to stop it.
            if (errno || e == val || *e || !std::isfinite(s) || s <= 0 || s > 1.8e10)
                return fail(err, err_len, "--run-for: \"%s\" is not a number of seconds above 0", val);
            cfg->run_for_ns = uint64_t(std::llround(s * 1e9));
            // A run time of 0 means "until stopped", so a tiny request such as 1e-10 s, which
            // rounds to 0 ns, becomes 1 ns.
            if (cfg->run_for_ns == 0) cfg->run_for_ns = 1;
        } else if (!std::strcmp(name, "--preempt")) {
            char *e = nullptr;
            errno = 0;
            unsigned long long v = strtoull(val, &e, 0);
            if (errno || e == val || *e || val[0] == '-')
                return fail(err, err_len, "--preempt: \"%s\" is not a number", val);
            cfg->preempt = 1;
            cfg->preempt_start = v;
        } else if (!std::strcmp(name, "--net")) {
            if (!std::strcmp(val, "on")) cfg->net.cable = 1;
            else if (!std::strcmp(val, "off")) cfg->net.cable = 0;
            else return fail(err, err_len, "--net: \"%s\" is not on or off", val);
        } else if (!std::strcmp(name, "--net-addr")) {
            if (!parse_ip_all(val, cfg->net.host_addr) || cfg->net.host_addr[0] != 127)
                return fail(err, err_len, "--net-addr: \"%s\" is not an address in 127.0.0.0/8", val);
        } else if (!std::strcmp(name, "--net-map")) {
            const char *eq2 = std::strchr(val, '=');
            // Built in a local, so a map that fails a later test never enters the array.
            hb_net_map m;
            if (!eq2 || !parse_ip(val, eq2, m.fw) || !parse_ip_all(eq2 + 1, m.host))
                return fail(err, err_len, "--net-map: \"%s\" is not FWADDR=HOSTADDR", val);
            if (m.host[0] != 127) return fail(err, err_len, "--net-map: %s is not in 127.0.0.0/8", eq2 + 1);
            if (cfg->net.map_count >= HB_NET_MAP_MAX) return fail(err, err_len, "--net-map: more than %d maps", HB_NET_MAP_MAX);
            cfg->net.map[cfg->net.map_count++] = m;
        } else if (!std::strcmp(name, "--net-dhcp")) {
            if (!std::strcmp(val, "none")) cfg->net.dhcp_mode = HB_DHCP_SILENT;
            else if (!std::strcmp(val, "fail")) cfg->net.dhcp_mode = HB_DHCP_FAIL;
            else {
                const char *slash = std::strchr(val, '/');
                // The comma is searched from the slash on, so the two separators must come in the
                // order ADDR/BITS,GATEWAY.
                const char *comma = slash ? std::strchr(slash, ',') : nullptr;
                uint8_t ip[4], gw[4];
                char *e = nullptr;
                long bits = slash ? strtol(slash + 1, &e, 10) : -1;
                // The number must end exactly at the comma. "/,"  also ends there but gives 0
                // bits, which the range refuses.
                if (!slash || !comma || e != comma || bits < 1 || bits > 30 || !parse_ip(val, slash, ip) ||
                    !parse_ip_all(comma + 1, gw))
                    return fail(err, err_len, "--net-dhcp: \"%s\" is not ADDR/BITS,GATEWAY, none or fail", val);
                // A prefix of 20 shifts by 12 and gives 0xFFFFF000, which the loop below stores
                // high byte first as 255.255.240.0.
                uint32_t m = bits ? 0xFFFFFFFFu << (32 - bits) : 0;
                cfg->net.dhcp_mode = HB_DHCP_LEASE;
                std::memcpy(cfg->net.lease_ip, ip, 4);
                std::memcpy(cfg->net.lease_gateway, gw, 4);
                // The option has no field for a DNS server, so the lease names the gateway as one.
                std::memcpy(cfg->net.lease_dns, gw, 4);
                for (int k = 0; k < 4; ++k) cfg->net.lease_mask[k] = uint8_t(m >> (24 - 8 * k));
            }
        } else if (!std::strcmp(name, "--net-server")) {
            const char *colon = std::strrchr(val, ':');
            char *e = nullptr;
            long port = colon ? strtol(colon + 1, &e, 10) : -1;
            // "ADDR:" leaves e at the terminator with port 0, so it is the lower bound that
            // refuses an empty port.
            if (!colon || !parse_ip(val, colon, cfg->net.server_ip) || !e || *e || port < 1 || port > 65534)
                return fail(err, err_len, "--net-server: \"%s\" is not ADDR:PORT", val);
            cfg->net.server_set = 1;
            cfg->net.server_port = uint16_t(port);
        }
    }
    // Standard input can feed one UART only; another UART on it takes it from UART1's default.
    int stdio_count = 0;
    for (int n = 0; n < HB_UART_COUNT; ++n) stdio_count += cfg->uart[n].kind == HB_ATTACH_STDIO;
    // With "--uart0 stdio" alone the count is 2, UART1 gives way and 1 remains. With "--uart0
    // stdio --uart2 stdio" it is 3, and the 2 left are an error. Doing this after the loop makes
    // the order of the options irrelevant.
    if (stdio_count > 1 && !uart_given[1]) {
        cfg->uart[1].kind = HB_ATTACH_NONE;
        stdio_count--;
    }
    if (stdio_count > 1) return fail(err, err_len, "only one UART can use stdio");
    // A flag is needed because 0 is a valid seed and cannot stand for "not given".
    if (!key_given) {
        std::random_device rd;
        // The first draw is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined; the second draw fills the low half.
        cfg->sram_key = (uint64_t(rd()) << 32) ^ rd();
        cfg->sram_key_random = 1;
    }
    return 0;
}

} // extern "C"
