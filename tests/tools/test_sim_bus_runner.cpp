// The socket runner against the kestrine program: a room whose only device is the bus I/O
// module on the BUS port, the program's BUS UART on a Unix socket, and kestrine-sim-bus on
// the other end with the module's model. Both run on the wall clock, so the test waits for
// what it looks for (within a generous bound) and asserts nothing about time.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bus/dev_list.h"
#include "devices/bus_io.h"
#include "logicfile/logic_writer.h"

extern char **environ;

namespace {

// A program started by the test, ended by the test.
struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output (-1: not read)
};

Child start(const std::vector<std::string> &args, bool read_output, const std::string &log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int pipe_fd[2] = {-1, -1};
    if (read_output && pipe(pipe_fd) == 0) {
        posix_spawn_file_actions_adddup2(&fa, pipe_fd[1], 1);
        posix_spawn_file_actions_addclose(&fa, pipe_fd[0]);
        posix_spawn_file_actions_addclose(&fa, pipe_fd[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    Child c;
    if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pipe_fd[1] >= 0) close(pipe_fd[1]);
    c.out = pipe_fd[0];
    return c;
}

int finish(Child &c, int sig) {
    if (c.pid <= 0) return -1;
    if (sig) kill(c.pid, sig);
    int st = 0;
    waitpid(c.pid, &st, 0);
    c.pid = -1;
    if (c.out >= 0) close(c.out);
    c.out = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string file_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// One line of the runner: "<time> s unit > AA: b0 b1 ...   reading" for a frame the unit
// sent, "<time> s   dev > AA: ..." for one a device sent.
struct Seen {
    bool from_unit;
    std::vector<uint8_t> bytes;
};

bool parse(const std::string &line, Seen *s) {
    size_t way = line.find("unit > "), dev = line.find("dev > ");
    if (way == std::string::npos && dev == std::string::npos) return false;
    s->from_unit = way != std::string::npos;
    size_t colon = line.find(": ", s->from_unit ? way : dev);
    if (colon == std::string::npos) return false;
    size_t end = line.find("   ", colon); // the reading, if any, follows three spaces
    std::istringstream in(line.substr(colon + 2, end == std::string::npos ? std::string::npos : end - colon - 2));
    s->bytes.clear();
    std::string tok;
    while (in >> tok) {
        if (tok.size() != 2 || !std::isxdigit(uint8_t(tok[0])) || !std::isxdigit(uint8_t(tok[1]))) break;
        s->bytes.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
    }
    return true;
}

} // namespace

TEST(SocketRunner, BusIoModuleAnswersThePollAndTheUnitGoesOnToConfigureItsInputs) {
    const std::string dir = testing::TempDir();
    const std::string tag = std::to_string(getpid());
    const std::string logic = dir + "runner_room_" + tag + ".logic";
    const std::string sock = dir + "runner_bus_" + tag + ".sock";
    const std::string unit_log = dir + "runner_unit_" + tag + ".log";
    const std::string runner_log = dir + "runner_sim_" + tag + ".log";
    unlink(sock.c_str());

    kzlogic::Writer w;
    kzlogic::Info info;
    info.hotel_name = "Runner test";
    w.info(info);
    kzlogic::Device io;
    io.type = Dev_BUS_N7IO;
    io.addr = 1;
    io.port = kzlogic::ListBus;
    io.baud = 115200;
    io.version = 1;
    io.retry = 3;
    io.wait_ms = 20;
    w.device(io);
    const kzlogic::Bytes file = w.file();
    std::ofstream(logic, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));

    // The unit runs until the test has seen enough (its run time only bounds a test that fails).
    Child unit = start({KZ_KESTRINE, "--logic", logic, "--uart3", "unix:" + sock, "--seed", "1", "--run-for", "120"},
                       false, unit_log);
    ASSERT_GT(unit.pid, 0);
    Child runner = start({KZ_SIM_BUS, "--line", sock, "--baud", "115200", "--device", "bus-io:1"}, true, runner_log);
    ASSERT_GT(runner.pid, 0);

    // Frames the unit sent and the runner heard, replies it sent back, and a frame that the
    // unit sends only once a reply has decided the module's generation.
    bool heard_inquire = false, replied = false, heard_config_after_reply = false;
    std::string transcript, pending;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!heard_config_after_reply && std::chrono::steady_clock::now() < give_up) {
        pollfd p{runner.out, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[1024];
        ssize_t n = read(runner.out, buf, sizeof buf);
        if (n <= 0) break; // the runner ended
        pending.append(buf, size_t(n));
        for (size_t e; (e = pending.find('\n')) != std::string::npos; pending.erase(0, e + 1)) {
            std::string line = pending.substr(0, e);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            transcript += line + "\n";
            Seen s;
            if (!parse(line, &s) || s.bytes.size() < 7) continue;
            const uint8_t cmd = s.bytes[6];
            if (s.from_unit && cmd == KZR_N7IO_Inquire_CMD) heard_inquire = true;
            if (!s.from_unit) replied = true;
            if (s.from_unit && cmd == KZR_N7IO_Set_Di_CMD && replied) heard_config_after_reply = true;
        }
    }

    // The unit goes first: the runner ends when its line closes.
    finish(unit, SIGTERM);
    int runner_status = finish(runner, 0);
    unlink(sock.c_str());
    unlink(logic.c_str());

    const std::string why = "runner said:\n" + transcript + file_text(runner_log) + "unit said:\n" + file_text(unit_log);
    EXPECT_TRUE(heard_inquire) << "the unit's poll reached the runner\n" << why;
    EXPECT_TRUE(replied) << "the module answered\n" << why;
    EXPECT_TRUE(heard_config_after_reply) << "the answer reached the unit, which configures the inputs next\n" << why;
    EXPECT_EQ(runner_status, 0) << why;
    unlink(unit_log.c_str());
    unlink(runner_log.c_str());
}
