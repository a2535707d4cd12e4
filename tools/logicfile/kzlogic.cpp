// kzlogic: turns a readable room description into a logic file for the unit, and checks
// logic files. See tools/README.md.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "logicfile/logic_writer.h"
#include "logicfile/room_text.h"

namespace {

// The exit statuses listed here are the ones check and main return, and the 24 bytes are
// kHeaderLen, so this text has to change along with them.
const char kUsage[] =
    "usage: kzlogic ROOM.toml -o FILE [--data FILE] [--md5]\n"
    "       kzlogic --check FILE\n"
    "  ROOM.toml      the room description (see tools/README.md)\n"
    "  -o FILE        write the logic file: the 24-byte header, then the data\n"
    "  --data FILE    also write the bare data (what a download transfers)\n"
    "  --md5          print the MD5 of the data\n"
    "  --check FILE   verify a logic file's header, MD5 and frame CRCs, and list its frames\n"
    "exit status: 0 done, 1 the file or description has a fault, 2 bad options\n";

// Replaces an existing file. If the open fails, the stream is already in a failed state, the write
// does nothing and the result is false, so callers need no separate test for that.
bool write_file(const std::string &path, const kzlogic::Bytes &b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

int check(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kzlogic: %s cannot be read\n", path.c_str());
        return 1;
    }
    std::stringstream ss;
    // An empty file leaves s empty, and check_file then reports it as shorter than the header
    // rather than as unreadable.
    ss << in.rdbuf();
    std::string s = ss.str();
    kzlogic::Check c = kzlogic::check_file(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    // Also guards the subtraction below: with fewer than kHeaderLen bytes, s.size() - kHeaderLen
    // would wrap to a huge number.
    if (c.header_ok) {
        std::printf("header: flag %08X, length %u (file holds %zu data bytes), MD5 %s\n", unsigned(c.header.flag),
                    unsigned(c.header.length), s.size() - kzlogic::kHeaderLen, kzlogic::hex(c.header.md5).c_str());
        std::printf("flag %s, length %s, MD5 %s\n", c.flag_ok ? "ok" : "WRONG", c.length_ok ? "ok" : "WRONG",
                    c.md5_ok ? "ok" : "WRONG");
    }
    for (const kzlogic::FrameSeen &f : c.frames) {
        std::printf("frame at %6zu: length %4u, serial %4u of %4u, type %2u %s\n", f.offset, f.length, f.serial,
                    f.count, f.type, kzlogic::frame_type_name(f.type));
    }
    std::printf("%zu frames, %zu bytes stepped over\n", c.frames.size(), c.skipped);
    for (const std::string &p : c.problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%s\n", c.ok() ? "ok" : "FAULTY");
    return c.ok() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::string room, out, data_out, check_path;
    bool print_md5 = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Takes the argument after the option as its value, whatever it looks like, and advances i
        // so that the loop does not parse it again. False when the option is the last argument.
        auto value = [&](std::string *dst) {
            if (i + 1 >= argc) return false;
            *dst = argv[++i];
            return true;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "-o") {
            if (!value(&out)) break;
        } else if (a == "--data") {
            if (!value(&data_out)) break;
        } else if (a == "--check") {
            if (!value(&check_path)) break;
        } else if (a == "--md5") {
            print_md5 = true;
        } else if (a.rfind("-", 0) == 0 || !room.empty()) {
            // Reached by an unknown option and also by a second positional argument. rfind from
            // position 0 matches only at the start, so a dash inside a path does no harm.
            std::fprintf(stderr, "kzlogic: unexpected argument \"%s\" (see --help)\n", a.c_str());
            return 2;
        } else {
            room = a;
        }
        if (i == argc - 1) break;
    }
    if (!check_path.empty()) {
        if (!room.empty() || !out.empty() || !data_out.empty()) {
            std::fprintf(stderr, "kzlogic: --check takes only the file to check (see --help)\n");
            return 2;
        }
        return check(check_path);
    }
    // One kind of output is enough: --data or --md5 works without -o.
    if (room.empty() || (out.empty() && data_out.empty() && !print_md5)) {
        std::fprintf(stderr, "kzlogic: give a room description and -o FILE (see --help)\n");
        return 2;
    }
    kzlogic::Writer w;
    std::string err;
    if (!kzlogic::room_from_file(room, &w, &err)) {
        std::fprintf(stderr, "kzlogic: %s\n", err.c_str());
        return 1;
    }
    // Serves the size test, --data and --md5, while w.file() builds the data again from the same
    // writer. The size test comes before both writes, so an oversized room leaves existing output
    // files untouched. Exactly kDataMax (458240 bytes) still passes.
    kzlogic::Bytes data = w.data();
    if (data.size() > kzlogic::kDataMax) {
        std::fprintf(stderr, "kzlogic: %s: the data (%zu bytes) exceed the unit's area of %zu bytes\n", room.c_str(),
                     data.size(), kzlogic::kDataMax);
        return 1;
    }
    if (!out.empty() && !write_file(out, w.file())) {
        std::fprintf(stderr, "kzlogic: %s cannot be written\n", out.c_str());
        return 1;
    }
    // If this second write fails, the file already written for -o stays on disk.
    if (!data_out.empty() && !write_file(data_out, data)) {
        std::fprintf(stderr, "kzlogic: %s cannot be written\n", data_out.c_str());
        return 1;
    }
    // Hashes the data itself, so header overrides held in the writer do not show here.
    if (print_md5) std::printf("%s\n", kzlogic::hex(kzlogic::md5(data.data(), data.size())).c_str());
    return 0;
}
