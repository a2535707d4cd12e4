// Attachments: a UART's line joined to something outside the board (standard input and
// output, a pseudo terminal, a Unix socket, a serial device). Bytes from outside enter the
// UART at its own rate at the virtual time they are read; bytes the unit sends go out.
//
// The process that owns the run opens everything once, so a terminal path or a socket
// stays the same across boots. A socket peer accepted during a boot is handed to that
// process (SCM_RIGHTS), so the connection outlives the boot like a cable.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include "board_core.h"

namespace hbc {

int io_ctl_fd = -1;

namespace {

struct Att {
    int kind;
    int in_fd, out_fd; // -1 none; for a socket both are the peer
    int listen_fd;
    int pty_slave;
    bool eof;
    uint32_t dev_baud; // rate the device was last set to
    char path[256];
    uint8_t out[4096];
    size_t out_len;
};

Att att[HB_UART_COUNT];
// The output buffers are the board thread's; the hang guard flushes them once the board
// has stopped making calls, so both take this first.
std::timed_mutex out_lock;
bool any_attached;
bool realtime;
int ctl[2] = {-1, -1}; // boots send socket peers to the owner through this pair

int64_t mono_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void att_clear(Att &a) {
    a.kind = HB_ATTACH_NONE;
    a.in_fd = a.out_fd = a.listen_fd = a.pty_slave = -1;
    a.eof = false;
    a.dev_baud = 0;
    a.path[0] = 0;
    a.out_len = 0;
}

speed_t speed_for(uint32_t baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
    }
}

void make_raw(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// A socket peer came or went during a boot: tell the owner of the run.
void tell_owner(int uart, int op, int fd) {
    if (io_ctl_fd < 0) return;
    uint8_t msg[2] = {uint8_t(uart), uint8_t(op)};
    iovec iov{msg, sizeof msg};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
    if (op == 1) {
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    }
    sendmsg(io_ctl_fd, &mh, MSG_DONTWAIT);
}

void peer_gone(int n) {
    Att &a = att[n];
    if (a.in_fd >= 0) close(a.in_fd);
    a.in_fd = a.out_fd = -1;
    a.out_len = 0;
    tell_owner(n, 0, -1);
}

void flush_one(int n) {
    Att &a = att[n];
    if (a.out_len == 0) return;
    if (a.out_fd < 0) {
        a.out_len = 0;
        return;
    }
    size_t off = 0;
    while (off < a.out_len) {
        ssize_t w;
        if (a.kind == HB_ATTACH_UNIX) w = send(a.out_fd, a.out + off, a.out_len - off, MSG_DONTWAIT | MSG_NOSIGNAL);
        else w = write(a.out_fd, a.out + off, a.out_len - off);
        if (w > 0) {
            off += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EPIPE && a.kind == HB_ATTACH_STDIO) a.out_fd = -1; // the reader is gone
        break; // a full terminal or socket drops the rest, like a line nobody listens to
    }
    a.out_len = 0;
}

// Takes in what waits outside for each line, sends out what the unit sent.
void poll_lines(uint64_t now) {
    std::lock_guard<std::timed_mutex> hold(out_lock);
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        Att &a = att[n];
        if (a.kind == HB_ATTACH_NONE) continue;
        if (a.kind == HB_ATTACH_UNIX && a.in_fd < 0) {
            int fd = accept4(a.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                a.in_fd = a.out_fd = fd;
                tell_owner(n, 1, fd);
            }
        }
        flush_one(n);
        uint32_t baud = hb_uart_baud(n);
        if (a.kind == HB_ATTACH_DEVICE && baud && baud != a.dev_baud) {
            a.dev_baud = baud;
            speed_t sp = speed_for(baud);
            termios t;
            if (sp != B0 && tcgetattr(a.in_fd, &t) == 0) {
                cfsetispeed(&t, sp);
                cfsetospeed(&t, sp);
                tcsetattr(a.in_fd, TCSANOW, &t);
            }
        }
        // Bytes from outside wait in the file until the UART can take them at its rate.
        if (a.in_fd < 0 || a.eof || baud == 0 || uart_line_pending(n) >= 16) continue;
        pollfd p{a.in_fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        uint8_t buf[64];
        ssize_t r = read(a.in_fd, buf, sizeof buf);
        if (r > 0) {
            hb_line_write(n, now, buf, size_t(r), baud);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            if (a.kind == HB_ATTACH_UNIX) peer_gone(n);
            else if (a.kind == HB_ATTACH_STDIO) a.eof = true; // an idle line from now on
        }
    }
}

int fail(const char *fmt, const char *a, const char *b) {
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
    io_close();
    return -1;
}

} // namespace

int io_open(const hb_config *c) {
    io_close();
    int stdio_uart = -1;
    bool wants_realtime = false;
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        Att &a = att[n];
        att_clear(a);
        a.kind = c->uart[n].kind;
        std::snprintf(a.path, sizeof a.path, "%s", c->uart[n].path);
        char name[8];
        std::snprintf(name, sizeof name, "uart%d", n);
        switch (a.kind) {
        case HB_ATTACH_NONE: break;
        case HB_ATTACH_STDIO:
            if (stdio_uart >= 0) return fail("%s: standard input and output already serve another UART%s", name, "");
            stdio_uart = n;
            a.in_fd = 0;
            a.out_fd = 1;
            wants_realtime = wants_realtime || isatty(0) || isatty(1); // someone at a terminal
            break;
        case HB_ATTACH_PTY: {
            char pname[256];
            if (openpty(&a.in_fd, &a.pty_slave, pname, nullptr, nullptr) != 0)
                return fail("%s: no pseudo terminal: %s", name, strerror(errno));
            a.out_fd = a.in_fd;
            make_raw(a.pty_slave);
            fcntl(a.in_fd, F_SETFL, fcntl(a.in_fd, F_GETFL) | O_NONBLOCK);
            fcntl(a.in_fd, F_SETFD, FD_CLOEXEC);
            fprintf(stderr, "%s: pty %s\n", name, pname);
            wants_realtime = true;
            break;
        }
        case HB_ATTACH_UNIX: {
            sockaddr_un sa{};
            sa.sun_family = AF_UNIX;
            if (!a.path[0] || std::strlen(a.path) >= sizeof sa.sun_path) return fail("%s: bad socket path \"%s\"", name, a.path);
            std::memcpy(sa.sun_path, a.path, std::strlen(a.path) + 1);
            struct stat st;
            if (lstat(a.path, &st) == 0) {
                if (!S_ISSOCK(st.st_mode)) return fail("%s: %s exists and is not a socket", name, a.path);
                unlink(a.path); // left over from an earlier unit
            }
            a.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (a.listen_fd < 0 || bind(a.listen_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
                listen(a.listen_fd, 1) != 0)
                return fail("%s: cannot listen on %s", name, a.path);
            if (ctl[0] < 0 && socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ctl) != 0)
                return fail("%s: no control socket: %s", name, strerror(errno));
            wants_realtime = true;
            break;
        }
        case HB_ATTACH_DEVICE: {
            a.in_fd = open(a.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (a.in_fd < 0) return fail("%s: cannot open serial device %s", name, a.path);
            a.out_fd = a.in_fd;
            make_raw(a.in_fd);
            wants_realtime = true;
            break;
        }
        default: return fail("%s: unknown attachment%s", name, "");
        }
        if (a.kind != HB_ATTACH_NONE) any_attached = true;
    }
    wants_realtime = wants_realtime || net_realtime(); // a program on the network side
    realtime = c->pace == HB_PACE_REAL || (c->pace == HB_PACE_AUTO && wants_realtime);
    return 0;
}

void io_close() {
    static bool cleared;
    if (!cleared) { // nothing was opened yet: no descriptor in the table is ours
        for (Att &a : att) att_clear(a);
        cleared = true;
    }
    for (int n = 0; n < HB_UART_COUNT; ++n) {
        Att &a = att[n];
        if (a.kind == HB_ATTACH_STDIO) {
            flush_one(n);
        } else {
            if (a.in_fd >= 0) close(a.in_fd);
            if (a.pty_slave >= 0) close(a.pty_slave);
            if (a.listen_fd >= 0) {
                close(a.listen_fd);
                unlink(a.path);
            }
        }
        att_clear(a);
    }
    if (ctl[0] >= 0) close(ctl[0]);
    if (ctl[1] >= 0) close(ctl[1]);
    ctl[0] = ctl[1] = -1;
    io_ctl_fd = -1;
    any_attached = false;
    realtime = false;
}

bool io_active() { return any_attached || realtime; }

bool io_paced() { return realtime; }

void io_boot_start() {
    std::lock_guard<std::timed_mutex> hold(out_lock);
    io_ctl_fd = ctl[1];
    for (int n = 0; n < HB_UART_COUNT; ++n) att[n].out_len = 0;
}

void io_poll() {
    uint64_t now = sh->now_ns;
    if (any_attached) poll_lines(now);
    if (realtime) {
        // Keep pace with the wall clock: a person or a program is on the other side.
        int64_t virt = int64_t(now - sh->pace_virt0_ns);
        int64_t wall = mono_ns() - sh->pace_wall0_ns;
        if (virt > wall) {
            int64_t d = virt - wall;
            if (d > 50000000) d = 50000000;
            std::this_thread::sleep_for(std::chrono::nanoseconds(d));
        }
    }
}

void io_on_tx(int uart, uint8_t v) {
    Att &a = att[uart];
    if (a.kind == HB_ATTACH_NONE) return;
    std::lock_guard<std::timed_mutex> hold(out_lock);
    if (a.out_len == sizeof a.out) flush_one(uart);
    a.out[a.out_len++] = v;
}

void io_flush() {
    std::lock_guard<std::timed_mutex> hold(out_lock);
    for (int n = 0; n < HB_UART_COUNT; ++n) flush_one(n);
}

bool io_flush_from_guard(int wait_ms) {
    if (!out_lock.try_lock_for(std::chrono::milliseconds(wait_ms))) return false;
    for (int n = 0; n < HB_UART_COUNT; ++n) flush_one(n);
    out_lock.unlock();
    return true;
}

void io_after_boot() {
    if (ctl[0] < 0) return;
    for (;;) {
        uint8_t msg[2];
        iovec iov{msg, sizeof msg};
        msghdr mh{};
        mh.msg_iov = &iov;
        mh.msg_iovlen = 1;
        alignas(cmsghdr) char cbuf[CMSG_SPACE(sizeof(int))];
        mh.msg_control = cbuf;
        mh.msg_controllen = sizeof cbuf;
        ssize_t r = recvmsg(ctl[0], &mh, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (r < 2) break;
        int fd = -1;
        cmsghdr *cm = CMSG_FIRSTHDR(&mh);
        if (cm && cm->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
        int n = msg[0];
        if (n >= HB_UART_COUNT) {
            if (fd >= 0) close(fd);
            continue;
        }
        Att &a = att[n];
        if (a.in_fd >= 0) close(a.in_fd);
        a.in_fd = a.out_fd = (msg[1] == 1) ? fd : -1;
    }
}

void io_pace_start() {
    sh->pace_wall0_ns = mono_ns();
    sh->pace_virt0_ns = sh->now_ns;
}

} // namespace hbc
