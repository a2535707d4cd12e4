// The kestrine programs: the room control unit on the host board. Each boot runs the
// firmware's start-up in a fresh process; the memories live as long as the run, or in a
// state folder across runs.
#include <cstdio>
#include <cstring>

#include "board/register_block.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "host_board.h"

int Firmware_Main(); // the firmware's main(), renamed for the host

namespace {

void firmware_entry(void) { Firmware_Main(); }

// --net-server: before the first boot the unit is commissioned as a PC tool would do it,
// through the firmware's own register-block routines: local server on (byte 0x32), its
// address (0x18) and port (0x1C), saved to the flash.
void commission(void *arg) {
    const hb_config *cfg = static_cast<const hb_config *>(arg);
    size_t size = 0;
    uint8_t *area = static_cast<uint8_t *>(hb_shared_area(&size));
    if (!cfg->net.server_set || !area || size == 0) return;
    uint8_t &done = area[size - 1]; // the run's last shared byte: commissioned once per run
    if (done) return;
    done = 1;
    SPI_SRAM_Init();
    Flash_Init();
    Read_Flash_Register_Data();
    uint32_t en = Register_Read_DW(Register_NetInfo_EN_OFFSET);
    en = (en & ~0x00FF0000u) | 0x00010000u;
    Register_Write_DW(en, Register_NetInfo_EN_OFFSET);
    const uint8_t *ip = cfg->net.server_ip;
    Register_Write_DW(uint32_t(ip[0]) | (uint32_t(ip[1]) << 8) | (uint32_t(ip[2]) << 16) | (uint32_t(ip[3]) << 24),
                      Register_WebServerIP_OFFSET);
    Register_Write_DW(cfg->net.server_port, Register_WebServerPort_OFFSET);
    Retain_Flash_Register_Data();
}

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
    if (hb_run_unit(&cfg, firmware_entry, commission, &cfg, &res) != 0) return 1;
    switch (res.status) {
    case 0:
    case 1: return 0;
    case 2: return 3;
    default: return 4;
    }
}
