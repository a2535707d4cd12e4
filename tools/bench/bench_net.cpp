// Figures of the network layer on the in-process host board: the modelled time of one pass
// of the link manager and the network library's main task (with their global status), with
// the unit online and idle, and with one 530-byte frame dispatched in the pass; and the
// road of a room-state record: from Udp_Addtion_Roomstate to its device-state report on the
// wire and to its retirement by the server's acknowledgement, and the records per second a
// full ring drains at. A local socket stands in for the server; it answers the
// registration, the rent and time queries and acknowledges every report. Prints
// `name value unit`.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "board/board_time.h"
#include "board/checksum.h"
#include "board/debug.h"
#include "board/register_block.h"
#include "board/spi_flash.h"
#include "board/spi_sram.h"
#include "board/sram_map.h"
#include "chip.h"
#include "host_board.h"
#include "host_net.h"
#include "net/net_info.h"
#include "net/net_task.h"
#include "net/room_state.h"
#include "net/udp_frame.h"
#include "net_lib.h"
#include "startup.h"

namespace {

constexpr uint64_t MS = 1000000;
int server_fd = -1;
uint16_t server_port;

std::vector<uint8_t> frame(uint8_t cmd, uint16_t no, size_t len, uint8_t fill = 0x5A) {
    std::vector<uint8_t> f(len, fill);
    UDP_Add_Header(f.data(), cmd, uint16_t(len), no);
    NetCRC16(f.data(), uint16_t(len));
    return f;
}

// The server sends to the unit's main socket now; the datagram is there for the next pass.
void send_to_unit(const std::vector<uint8_t> &f) {
    uint8_t ip[4];
    uint16_t port;
    if (hb_net_port_of(server_info.local_port, ip, &port) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    std::memcpy(&to.sin_addr.s_addr, ip, 4);
    to.sin_port = htons(port);
    sendto(server_fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    hb_net_wait_readable(server_info.local_port, 2000);
}

void server_heard(void *) {
    uint8_t buf[2048];
    pollfd p{server_fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return;
    ssize_t n;
    while ((n = recv(server_fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        if (n < ssize_t(UDP_FRAME_MIN_LEN)) continue;
        const uint16_t no = uint16_t(buf[9] | buf[10] << 8);
        switch (buf[8]) {
        case Search_Cmd:
            if (n == UDP_REGISTER_LEN) send_to_unit(frame(Search_Cmd, 0xFFFF, UDP_FRAME_MIN_LEN));
            break;
        case In_Get_RoomRent_Cmd: send_to_unit(frame(In_Get_RoomRent_Cmd, no, 18, 2)); break;
        case In_QueryTime_Cmd: {
            std::vector<uint8_t> t = frame(In_QueryTime_Cmd, no, 25, 1);
            t[15] = 0xEA, t[16] = 0x07, t[19] = 4, t[20] = 12, t[21] = 0, t[22] = 0;
            NetCRC16(t.data(), uint16_t(t.size()));
            send_to_unit(t);
            break;
        }
        case In_Reboot_Reason_Cmd:
        case In_Power_Change_Cmd:
        case In_DevState_Cmd: send_to_unit(frame(buf[8], no, UDP_FRAME_MIN_LEN)); break;
        default: break;
        }
    }
}

void pass() {
    NetWork_Task();
    CH57xNET_MainTask();
    if (CH57xNET_QueryGlobalInt() != 0) CH57xNET_HandleGlobalInt();
}

} // namespace

int main() {
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.net.cable = 1;
    cfg.net.negotiation_ms = 100;
    if (hb_init(&cfg) != 0) return 1;
    SPI_SRAM_Init();
    Flash_Init();
    Dbg_Switch = 0;
    R32_SYSTICK_LOAD = 3199;
    R32_SYSTICK_VAL = 0;
    R32_SYSTICK_CTRL = SYSTICK_CTRL_CLKSOURCE | SYSTICK_CTRL_TICKINT | SYSTICK_CTRL_ENABLE;

    server_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server_fd < 0 || bind(server_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) return 1;
    socklen_t sl = sizeof sa;
    getsockname(server_fd, reinterpret_cast<sockaddr *>(&sa), &sl);
    server_port = ntohs(sa.sin_port);
    const uint8_t lo[4] = {127, 0, 0, 1};
    hb_net_listen(lo, server_port, server_heard, nullptr);

    // Static address, the local server on this host; no name to look up answers, so the
    // look-ups give up first (virtual time only).
    std::memset(hb_sram() + SRAM_Register_Start_Addr, 0xFF, Register_OFFSET_LEN);
    Register_Write_DW(0xFF010102u, Register_NetInfo_EN_OFFSET);
    Register_Write_DW(0x0100007Fu, Register_WebServerIP_OFFSET);
    Register_Write_DW(server_port, Register_WebServerPort_OFFSET);
    const uint8_t ip[4] = {127, 0, 0, 1}, mask[4] = {255, 0, 0, 0};
    SRAM_Write_Buff(ip, 4, SRAM_Register_Start_Addr + Register_NetIP_OFFSET);
    SRAM_Write_Buff(mask, 4, SRAM_Register_Start_Addr + Register_NetMask_OFFSET);
    SRAM_Write_Buff(ip, 4, SRAM_Register_Start_Addr + Register_DNSServerIP_OFFSET);

    const uint64_t deadline = 200 * 1000 * MS;
    while (hb_now_ns() < deadline && !(server_info.net_sta == NET_COMPLETE && server_info.online_state >= 2)) pass();
    if (server_info.online_state < 2) {
        std::fprintf(stderr, "bench_net: the unit did not come online\n");
        return 1;
    }
    // The rent and time queries and the reboot report that follow the registration.
    const uint64_t settle = hb_now_ns() + 3000 * MS;
    while (hb_now_ns() < settle) pass();
    // Idle online passes over 2 s (the 100-ms steps and the scans included).
    uint64_t n = 0, sum = 0, longest = 0;
    const uint64_t end = hb_now_ns() + 2000 * MS;
    while (hb_now_ns() < end) {
        const uint64_t t0 = hb_now_ns();
        pass();
        const uint64_t d = hb_now_ns() - t0;
        sum += d;
        if (d > longest) longest = d;
        n++;
    }
    // Passes that take one 530-byte frame each (a command without handler: checks, table,
    // receive record).
    uint64_t fsum = 0, fn = 0;
    for (int i = 0; i < 50; i++) {
        send_to_unit(frame(In_RoomState_Cmd, uint16_t(i + 1), NET_REV_LEN));
        const uint64_t t0 = hb_now_ns();
        pass();
        fsum += hb_now_ns() - t0;
        fn++;
        for (int k = 0; k < 20; k++) pass();
    }
    // The road of a record, queued at 20 phases of the 0.9-s scan tick.
    double wire_sum = 0, retire_sum = 0;
    const int records = 20;
    for (int i = 0; i < records; i++) {
        const uint64_t wait = hb_now_ns() + uint64_t(137 + 45 * i) * MS;
        while (hb_now_ns() < wait) pass();
        const size_t sent_before = hb_net_sent_count();
        const uint64_t t0 = hb_now_ns();
        Udp_Addtion_Roomstate(6, 1, uint16_t(i), 1);
        uint64_t t_wire = 0;
        while (hb_now_ns() < t0 + 10000 * MS) {
            pass();
            for (size_t k = sent_before; t_wire == 0 && k < hb_net_sent_count(); k++) {
                const hb_net_sent *snd = hb_net_sent_at(k);
                if (snd->len > 8 && snd->data[8] == In_DevState_Cmd) t_wire = snd->t_ns;
            }
            if (t_wire && SRAM_Read_DW(SRAM_RoomState_ReadPtr_Addr) == SRAM_Read_DW(SRAM_RoomState_WritePtr_Addr)) break;
        }
        wire_sum += double(t_wire - t0);
        retire_sum += double(hb_now_ns() - t0);
    }
    // A full ring (334 records) drained by consecutive reports.
    const uint64_t d0 = hb_now_ns();
    for (uint16_t i = 0; i < 334; i++) Udp_Addtion_Roomstate(6, 1, i, 1);
    while (hb_now_ns() < d0 + 60000 * MS &&
           SRAM_Read_DW(SRAM_RoomState_ReadPtr_Addr) != SRAM_Read_DW(SRAM_RoomState_WritePtr_Addr))
        pass();
    const double drain_s = double(hb_now_ns() - d0) / 1e9;

    std::printf("net_pass_online_idle %.2f us\n", double(sum) / double(n) / 1000.0);
    std::printf("net_pass_online_idle_longest %.1f us\n", double(longest) / 1000.0);
    std::printf("net_pass_frame_530 %.1f us\n", double(fsum) / double(fn) / 1000.0);
    std::printf("room_state_to_wire %.0f ms\n", wire_sum / records / 1e6);
    std::printf("room_state_to_retired %.0f ms\n", retire_sum / records / 1e6);
    std::printf("room_state_records_per_s %.1f records/s\n", 334.0 / drain_s);
    close(server_fd);
    return 0;
}
