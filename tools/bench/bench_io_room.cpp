// Figures of the bus I/O room run as a whole unit (tools/room/io_room.h), in virtual time:
// from the start of the panel's key frame for key 1 to the end of the relay frame (0x21)
// on the BUS line and to the end of the H3 set frame on the POLL line, min, median and max
// over presses spread across the action task's 50 ms period, beside the pacing limit and
// its terms. Prints `name value unit`.
//
// The limit adds what the way of a press may take: the key frame's wire time, the ACTIVE
// line's idle gap that closes it (10 ms at 9600 baud), at most one 50 ms action-task
// period, the port's turn and the output frame's wire time. The BUS list of this room is
// the module's record (slot 0) and then its relay record (slot 1), whose poll sends nothing
// but copies a change into the module's record: a change waits at most for the end of the
// module's current turn (its inquire, the module's answer, the 6 ms gap that closes the
// answer and the 20 ms rest), when the relay record copies it and the module's next poll
// carries it. On the POLL line the H3 record is alone and idle between presses: its turn
// is a few main-loop passes.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "room/io_room.h"
#include "sim_bus.h"

int Firmware_Main(void);

namespace {

struct Spread {
    double min, median, max;
};
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

} // namespace

int main() {
    std::string err;
    kzlogic::Bytes file = room::io_room_file(&err);
    if (file.empty()) {
        std::fprintf(stderr, "bench_io_room: %s\n", err.c_str());
        return 1;
    }
    room::IoScenario sc;
    sc.gen = sim::BusIoSim::NXIO;
    for (int i = 0; i < 20; i++) sc.presses.push_back({2000 * MS + uint64_t(i) * 397 * MS + uint64_t(i % 10) * 5 * MS, 0});
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.logic_file = file.data();
    cfg.logic_file_len = file.size();
    cfg.run_for_ns = sc.presses.back().t_ns + 500 * MS;
    hb_run_result result{};
    if (hb_run_unit(&cfg, [] { Firmware_Main(); }, room::io_room_setup, &sc, &result) != 0 || result.status != 0) {
        std::fprintf(stderr, "bench_io_room: the unit did not run to its end\n");
        return 1;
    }
    const std::vector<room::Sent> bus = room::bus_frames(3), poll = room::bus_frames(0);
    std::vector<double> to_relay, to_h3;
    for (const room::Press &p : sc.presses) {
        for (const room::Sent &f : bus) {
            if (f.start_ns < p.t_ns || f.bytes[6] != 0x21) continue;
            to_relay.push_back(double(f.end_ns - p.t_ns) / 1e6);
            break;
        }
        for (const room::Sent &f : poll) {
            if (f.start_ns < p.t_ns || f.bytes[6] != 0x20) continue;
            to_h3.push_back(double(f.end_ns - p.t_ns) / 1e6);
            break;
        }
    }
    if (to_relay.size() != sc.presses.size() || to_h3.size() != sc.presses.size()) {
        std::fprintf(stderr, "bench_io_room: %zu and %zu of %zu presses gave their frames\n", to_relay.size(),
                     to_h3.size(), sc.presses.size());
        return 1;
    }
    auto wire_ms = [](size_t bytes, uint32_t baud) { return double(bytes) * double(sim::byte_ns(baud)) / 1e6; };
    const double key = wire_ms(6, room::PANEL_BAUD), close_gap = 10.0, action = 50.0;
    // The module's turn: inquire out, the module's answer after its 2 ms, the 32-byte answer,
    // the 6 ms gap that closes it, the 20 ms rest (ended when more than 20 ms have passed).
    const double bus_turn = wire_ms(7, 115200) + 2.0 + wire_ms(32, 115200) + 6.0 + 21.0;
    const double relay_frame = wire_ms(13, 115200), h3_frame = wire_ms(12, room::IO_H3_BAUD);
    const double poll_turn = 1.0;
    const Spread r = spread(to_relay), h = spread(to_h3);
    std::printf("io_room_bus_list_module_slot 0 slot\n");
    std::printf("io_room_bus_list_relays_slot 1 slot\n");
    std::printf("io_key_to_relay_frame_min %.2f ms\n", r.min);
    std::printf("io_key_to_relay_frame_median %.2f ms\n", r.median);
    std::printf("io_key_to_relay_frame_max %.2f ms\n", r.max);
    std::printf("io_key_to_relay_limit %.2f ms\n", key + close_gap + action + bus_turn + relay_frame);
    std::printf("io_key_to_h3_frame_min %.2f ms\n", h.min);
    std::printf("io_key_to_h3_frame_median %.2f ms\n", h.median);
    std::printf("io_key_to_h3_frame_max %.2f ms\n", h.max);
    std::printf("io_key_to_h3_limit %.2f ms\n", key + close_gap + action + poll_turn + h3_frame);
    std::printf("io_limit_key_frame %.2f ms\n", key);
    std::printf("io_limit_close_gap %.2f ms\n", close_gap);
    std::printf("io_limit_action_task %.2f ms\n", action);
    std::printf("io_limit_bus_turn %.2f ms\n", bus_turn);
    std::printf("io_limit_relay_frame %.2f ms\n", relay_frame);
    std::printf("io_limit_poll_turn %.2f ms\n", poll_turn);
    std::printf("io_limit_h3_frame %.2f ms\n", h3_frame);
    // The module's turn as it ran: the mean time between two of its inquires in a row.
    double sum = 0;
    int turns = 0;
    for (size_t i = 1; i < bus.size(); i++) {
        if (bus[i].bytes[6] != 0x20 || bus[i - 1].bytes[6] != 0x20) continue;
        sum += double(bus[i].start_ns - bus[i - 1].start_ns) / 1e6;
        turns++;
    }
    std::printf("io_room_bus_turn_measured %.2f ms\n", turns ? sum / turns : 0.0);
    std::printf("io_room_longest_feed_gap %.3f ms\n", double(hb_wdt_longest_gap_ns()) / 1e6);
    return 0;
}
