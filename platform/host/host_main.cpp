// The kestrine programs: the room control unit on the host board. Each boot runs the
// firmware's start-up in a fresh process; the memories live as long as the run, or in a
// state folder across runs.
#include <cstdio>
#include <cstring>

#include "host_board.h"

int Firmware_Main(); // the firmware's main(), renamed for the host

namespace {

void firmware_entry(void) { Firmware_Main(); }

const char *program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

} // namespace

int main(int argc, char **argv) {
    const char *name = program_name(argc > 0 ? argv[0] : "kestrine");
    hb_config cfg;
    char err[256] = "";
    int r = hb_parse_options(argc, argv, &cfg, err, sizeof err);
    if (r == 1) {
        fputs(hb_usage(), stdout);
        return 0;
    }
    if (r != 0) {
        fprintf(stderr, "%s: %s (see --help)\n", name, err);
        return 2;
    }
    if (cfg.sram_key_random) fprintf(stderr, "%s: --seed %llu\n", name, (unsigned long long)cfg.sram_key);
    hb_run_result res;
    if (hb_run_unit(&cfg, firmware_entry, nullptr, nullptr, &res) != 0) return 1;
    switch (res.status) {
    case 0:
    case 1: return 0;
    case 2: return 3;
    default: return 4;
    }
}
