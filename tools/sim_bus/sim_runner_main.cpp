// kestrine-sim-bus: simulated bus devices on one line of a running kestrine program, reached
// through the program's Unix socket attachment (--uartN unix:PATH), paced by the wall clock.
//
//   build/host/kestrine --uart2 unix:/tmp/active.sock &
//   build/host/tools/kestrine-sim-bus --line /tmp/active.sock --baud 9600 --device bus-ack:5
//
// Every frame on the line is printed, both ways, with the time since the runner joined the
// line (on a unit paced by the wall clock, its virtual time since then) and, for models
// that read their frames, one line of what it says. With --keys, digits typed on the
// terminal go to the models that take keys (a key panel presses that key); q ends.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim_bus.h"
#include "sim_models.h"

namespace {

// The steady clock does not follow changes of the system time, so timers and printed times stay in
// order.
uint64_t wall_ns() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Bytes due now are written at once; later ones wait in timers_ beside the callbacks given to
// at(). Nothing here runs by itself: the main loop has to call run_due() and sleep no longer than
// it says. The descriptor is borrowed, and main closes it.
class SocketTransport : public sim::Transport {
public:
    explicit SocketTransport(int fd) : fd_(fd) {}
    uint64_t now_ns() override { return wall_ns(); }
    void at(uint64_t t_ns, std::function<void()> fn) override { timers_.emplace(t_ns, std::move(fn)); }
    void send(uint64_t t_ns, const std::vector<uint8_t> &bytes, uint32_t) override {
        if (t_ns > now_ns()) {
            // The bytes are copied into the timer, as the caller's vector may be gone by then.
            timers_.emplace(t_ns, [this, bytes] { write_all(bytes); });
        } else {
            write_all(bytes);
        }
    }
    // Runs the timers that are due; returns the wait until the next one in ms (-1: none).
    int run_due() {
        // The clock is read again for each timer, so one that falls due while another runs is
        // still served in this call.
        while (!timers_.empty() && timers_.begin()->first <= now_ns()) {
            // Take the function out and erase its entry before the call: it may add an earlier
            // timer, and erasing begin() afterwards would then remove the wrong one.
            auto fn = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
            fn();
        }
        if (timers_.empty()) return -1;
        uint64_t wait = timers_.begin()->first - now_ns();
        // Rounded up so that poll does not wake early and spin: 2.4 ms gives 3, and 0.4 ms gives 1
        // instead of 0.
        return int(wait / 1000000u) + 1;
    }

private:
    void write_all(const std::vector<uint8_t> &b) {
        size_t off = 0;
        while (off < b.size()) {
            // A stream socket may take only part of the bytes, so the loop goes on from off. On a
            // failed write the rest is dropped and the caller is not told.
            ssize_t n = ::write(fd_, b.data() + off, b.size() - off);
            if (n <= 0) return;
            off += size_t(n);
        }
    }
    int fd_;
    // A multimap keeps entries with equal times, and they run in the order they were added.
    std::multimap<uint64_t, std::function<void()>> timers_;
};

// Retries about every 100 ms, so the runner may be started before the unit: wait_s = 10 allows 101
// tries. Each try takes a new socket, because the state of one whose connect failed is not
// defined. The caller owns the descriptor returned; -1 means none.
int connect_unix(const std::string &path, int wait_s) {
    for (int tries = 0; tries <= wait_s * 10; tries++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
}

// Zero point of the printed times, set in main once the line is joined.
uint64_t start_ns;

void show(const char *way, uint8_t addr, const std::vector<uint8_t> &b, const std::string &reading) {
    std::printf("%9.3f s %s %02X:", double(wall_ns() - start_ns) / 1e9, way, addr);
    for (uint8_t v : b) std::printf(" %02X", v);
    if (!reading.empty()) std::printf("   %s", reading.c_str());
    std::printf("\r\n");
    std::fflush(stdout);
}

// The terminal in single-key mode while --keys runs, restored at every way out.
termios saved_tty;
// True only while changed settings are in force, so tty_restore() does nothing when there is no
// saved state to put back.
bool tty_raw = false;
void tty_restore() {
    if (tty_raw) tcsetattr(0, TCSANOW, &saved_tty);
    tty_raw = false;
}
// _exit skips the atexit functions, so the terminal has to be restored here first.
void on_signal(int) {
    tty_restore();
    _exit(0);
}
void tty_keys() {
    // With a pipe or file as standard input there are no settings to change; the main loop still
    // reads keys from it.
    if (!isatty(0) || tcgetattr(0, &saved_tty) != 0) return;
    termios t = saved_tty;
    // Without ICANON a key arrives without Enter, and without ECHO it does not mix with the
    // printed frames. ISIG stays on, so Ctrl-C still raises SIGINT, which on_signal handles.
    t.c_lflag &= tcflag_t(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) tty_raw = true;
    std::atexit(tty_restore);
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
}

int usage(const char *why) {
    if (why) std::fprintf(stderr, "kestrine-sim-bus: %s\n", why);
    std::fprintf(stderr,
                 "usage: kestrine-sim-bus --line PATH [--baud N] [--run-for S] [--quiet] [--keys] --device MODEL:ADDR[:ARGS]...\n"
                 "  --line PATH    the Unix socket of a kestrine --uartN unix:PATH attachment\n"
                 "  --keys         typed digits go to the devices (a key panel presses that key); q ends\n"
                 "  --baud N       the devices' rate (default 9600)\n"
                 "  --run-for S    stop after S seconds of wall-clock time (default: until the unit goes)\n"
                 "models:\n");
    for (const sim::Model &m : sim::models()) std::fprintf(stderr, "  %s\n", m.help);
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::string path;
    uint32_t baud = 9600;
    double run_for = 0;
    bool quiet = false;
    bool keys = false;
    std::vector<std::string> devices;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto val = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--quiet") {
            quiet = true;
        } else if (a == "--keys") {
            keys = true;
        } else if (a == "--help") {
            return usage(nullptr);
        } else if ((v = val()) == nullptr) {
            // The value is fetched before the name is checked, so an unknown option at the end of
            // the command line is also reported here.
            return usage("missing value");
        } else if (a == "--line") {
            path = std::strncmp(v, "unix:", 5) == 0 ? v + 5 : v;
        } else if (a == "--baud") {
            // Base 0 also takes 0x numbers. Text that is no number gives 0, which the check after
            // the loop refuses.
            baud = uint32_t(std::strtoul(v, nullptr, 0));
        } else if (a == "--run-for") {
            run_for = std::strtod(v, nullptr);
        } else if (a == "--device") {
            devices.push_back(v);
        } else {
            return usage("unknown option");
        }
    }
    if (path.empty() || devices.empty() || baud == 0) return usage("a line and at least one device are needed");

    int fd = connect_unix(path, 10);
    if (fd < 0) {
        std::fprintf(stderr, "kestrine-sim-bus: cannot connect to %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    auto tr = std::make_unique<SocketTransport>(fd);
    // The pointer is about to be moved into the line; the loop still needs a plain one to call
    // run_due().
    SocketTransport *t = tr.get();
    sim::Line line(std::move(tr));
    start_ns = wall_ns();
    std::vector<std::unique_ptr<sim::Device>> devs;
    std::vector<const sim::Model *> dev_models;
    for (const std::string &d : devices) {
        std::vector<std::string> parts;
        size_t s = 0;
        // The loop pushes the pieces that end at a colon, and the line after it pushes the last
        // one: "bus-ack:5" gives two parts and so no args, "bus-ack:5:x" gives args = {"x"}.
        for (size_t e; (e = d.find(':', s)) != std::string::npos; s = e + 1) parts.push_back(d.substr(s, e - s));
        parts.push_back(d.substr(s));
        const sim::Model *m = parts.size() >= 2 ? sim::find_model(parts[0]) : nullptr;
        if (m == nullptr) return usage("unknown device model");
        auto dev = std::make_unique<sim::Device>(line, baud, uint8_t(std::strtoul(parts[1].c_str(), nullptr, 0)));
        m->install(*dev, std::vector<std::string>(parts.begin() + 2, parts.end()));
        if (!quiet) {
            // Wrapped only after install, which is where a model sets on_frame. The frame is
            // printed before the model's own handler can react to it; inner is empty for a model
            // that set none.
            auto inner = dev->on_frame;
            dev->on_frame = [inner, m](sim::Device &dv, const sim::Frame &f) {
                show("unit >", dv.addr, f.bytes, m->describe ? m->describe(dv, f.bytes, true) : "");
                if (inner) inner(dv, f);
            };
        }
        devs.push_back(std::move(dev));
        dev_models.push_back(m);
    }

    if (keys) {
        tty_keys();
        std::printf("keys 1-9 press the panel's keys, q ends\r\n");
        std::fflush(stdout);
    }
    // shown[i] is how many entries of device i's spoken list have been dealt with, so each is
    // printed once. Under --quiet the count moves on without printing.
    std::vector<size_t> shown(devs.size(), 0);
    const uint64_t end = run_for > 0 ? wall_ns() + uint64_t(run_for * 1e9) : 0;
    for (;;) {
        // Timers run before the lists are looked at and before the sleep, so that whatever they
        // add to spoken is shown in this same turn.
        int wait = t->run_due();
        // What the devices put on the line, as it goes out.
        for (size_t i = 0; i < devs.size(); i++) {
            for (; shown[i] < devs[i]->spoken.size(); shown[i]++) {
                if (quiet) continue;
                const sim::Burst &b = devs[i]->spoken[shown[i]];
                show("  dev >", devs[i]->addr, b.bytes,
                     dev_models[i]->describe ? dev_models[i]->describe(*devs[i], b.bytes, false) : "");
            }
        }
        if (end) {
            uint64_t now = wall_ns();
            if (now >= end) break;
            int left = int((end - now) / 1000000u) + 1;
            // Sleep until the next timer or the end of the run, whichever is nearer. A wait of -1
            // would sleep without limit, so it is replaced too: a timer in 500 ms with 120.5 ms
            // left gives 121.
            if (wait < 0 || wait > left) wait = left;
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        int r = poll(p, keys ? 2 : 1, wait);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && keys && (p[1].revents & POLLIN)) {
            char c = 0;
            if (::read(0, &c, 1) <= 0 || c == 'q' || c == 'Q') break;
            for (size_t i = 0; i < devs.size(); i++)
                if (dev_models[i]->key) dev_models[i]->key(*devs[i], c);
            // Back to run_due() first, as a key may have set a timer. Bytes waiting on the socket
            // are not lost: the next poll returns for them at once.
            continue;
        }
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP))) {
            uint8_t buf[512];
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break; // the unit has gone
            // All bytes of one read get the same arrival time.
            uint64_t now = wall_ns();
            for (ssize_t k = 0; k < n; k++) line.unit_byte(now, baud, buf[k], false);
        }
    }
    close(fd);
    return 0;
}
