// Figures of the key-panel room run as a whole unit (tools/room/panel_room.h), in virtual
// time: key press to the first output frame on the wire, against its pacing limit, and the
// longest watchdog-feed gap of the run. Prints `name value unit`.
//
// The limit adds what the way of a press may take: the key frame's wire time, the line's
// idle gap that closes it (10 ms at 9600 baud), at most one 50 ms action-task period, the
// ACTIVE port's turn (one idle listen of 5 ms) and the indicator frame's wire time.
#include <cstdio>
#include <string>

#include "board_fixture.h"
#include "room/panel_room.h"
#include "sim_bus.h"
#include "sim_panel.h"

int Firmware_Main(void);

int main() {
    std::string err;
    kzlogic::Bytes file = room::panel_room_file(&err);
    if (file.empty()) {
        std::fprintf(stderr, "bench_room: %s\n", err.c_str());
        return 1;
    }
    // Key 1 toggles the reading light: every press gives an indicator frame. The presses
    // fall at every phase of the action task's 50 ms period.
    room::Scenario sc;
    for (int i = 0; i < 40; i++) sc.presses.push_back({1000 * MS + uint64_t(i) * 237 * MS + uint64_t(i % 10) * 5 * MS, 0});
    hb_config cfg;
    hb_config_defaults(&cfg);
    cfg.logic_file = file.data();
    cfg.logic_file_len = file.size();
    cfg.run_for_ns = sc.presses.back().t_ns + 500 * MS;
    hb_run_result result{};
    if (hb_run_unit(&cfg, [] { Firmware_Main(); }, room::panel_room_setup, &sc, &result) != 0 || result.status != 0) {
        std::fprintf(stderr, "bench_room: the unit did not run to its end\n");
        return 1;
    }
    const std::vector<room::Sent> frames = room::unit_frames(2);
    uint64_t worst = 0;
    size_t seen = 0;
    for (const room::Press &p : sc.presses) {
        for (const room::Sent &f : frames) {
            if (f.end_ns <= p.t_ns) continue;
            if (f.end_ns - p.t_ns > worst) worst = f.end_ns - p.t_ns;
            seen++;
            break;
        }
    }
    if (seen != sc.presses.size()) {
        std::fprintf(stderr, "bench_room: %zu of %zu presses gave a frame\n", seen, sc.presses.size());
        return 1;
    }
    const double byte_ms = double(sim::byte_ns(room::PANEL_BAUD)) / 1e6;
    const double limit = double(room::key_frame(0).size()) * byte_ms + 10.0 + 50.0 + 5.0 + 5.0 * byte_ms;
    const double ms = double(worst) / 1e6;
    std::printf("key_to_output_frame %.2f ms\n", ms);
    std::printf("key_to_output_limit %.2f ms\n", limit);
    std::printf("key_to_output_ratio %.2f x\n", ms / limit);
    std::printf("room_unit_longest_feed_gap %.3f ms\n", double(hb_wdt_longest_gap_ns()) / 1e6);
    return 0;
}
