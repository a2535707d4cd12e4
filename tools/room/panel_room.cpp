/*
 * Runs one simulated key panel against the unit and turns the line log into frames.
 * panel_room_setup attaches the panel to its line, lets it answer indicator frames and queues the
 * key presses. unit_frames is used after or during a run and groups the logged bytes by the
 * silence between them, without looking at their content.
 */
#include "room/panel_room.h"

#include <memory>

#include "host_board.h"
#include "logicfile/room_text.h"
#include "sim_bus.h"
#include "sim_panel.h"

#ifndef KZ_SOURCE_DIR
#define KZ_SOURCE_DIR "."
#endif

namespace room {

kzlogic::Bytes panel_room_file(std::string *err) {
    kzlogic::Writer w;
    if (!kzlogic::room_from_file(std::string(KZ_SOURCE_DIR) + "/tools/examples/panel_room.toml", &w, err)) return {};
    return w.file();
}

std::vector<uint8_t> key_frame(uint8_t key) { return sim::panel_key_frame(PANEL_ADDR, {{key, 1}}, 3); }

void panel_room_setup(void *arg) {
    const Scenario *sc = static_cast<const Scenario *>(arg);
    // Each boot runs in a process of its own: the line and the panel live as long as it.
    static std::unique_ptr<sim::BoardLine> line;
    static std::unique_ptr<sim::Device> panel;
    line = std::make_unique<sim::BoardLine>(2);
    panel = std::make_unique<sim::Device>(*line, PANEL_BAUD, PANEL_ADDR);
    // Copied into the closure, so the reply handler does not depend on the scenario.
    const uint64_t until = sc->ack_until_ns;
    panel->on_frame = [until](sim::Device &d, const sim::Frame &f) {
        // Garbled frames, frames that are not indicator frames for this panel, and those at or
        // after the time limit get no answer.
        if (f.garbled || !sim::panel_led_frame(f.bytes, d.addr) || f.t_ns >= until) return;
        d.reply(3 * sim::MS, sim::panel_ack_frame(d.addr));
    };
    for (const Press &p : sc->presses) panel->speak_at(p.t_ns, key_frame(p.key));
}

std::vector<Sent> unit_frames(int uart) {
    std::vector<Sent> out;
    hb_sent_byte b[512];
    size_t n;
    uint64_t last = 0;
    // The log is read in pieces of up to 512 bytes until nothing is left. The frame list and the
    // last time are kept outside the loop, so a frame cut by a piece's end is continued.
    while ((n = hb_line_read(uart, b, 512)) > 0) {
        for (size_t i = 0; i < n; i++) {
            const uint64_t byte = sim::byte_ns(b[i].baud);
            // Logged times mark the end of a byte, hence the subtraction for the start. Ends more
            // than two byte times apart begin a new frame: if a byte takes 1 ms, ends 2 ms apart
            // stay together and 2.1 ms apart are split.
            if (out.empty() || b[i].t_ns - last > 2 * byte) out.push_back({b[i].t_ns - byte, b[i].t_ns, {}});
            out.back().bytes.push_back(b[i].value);
            out.back().end_ns = b[i].t_ns;
            last = b[i].t_ns;
        }
    }
    return out;
}

} // namespace room
