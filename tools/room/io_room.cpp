/*
 * Sets up the simulated devices of a room with three serial lines and reads back what the unit
 * sent. io_room_file builds the logic file; io_room_setup then creates the lines, attaches a
 * device to each and schedules the scenario's events before the run. The devices live in one
 * static structure, because callbacks reach them long after the set-up has returned. bus_frames
 * works on the log afterwards.
 */
#include "room/io_room.h"

#include <memory>

#include "host_board.h"
#include "logicfile/room_text.h"
#include "sim_bus.h"
#include "sim_panel.h"

#ifndef KZ_SOURCE_DIR
// The fallback is the current directory, so the program must then be started from the top of the
// source tree.
#define KZ_SOURCE_DIR "."
#endif

namespace room {

namespace {

// Each boot runs in a process of its own: the lines and the devices live as long as it.
struct Io_Room_Devices {
    // Declared before the devices built on them, so that the lines are destroyed after those
    // devices.
    std::unique_ptr<sim::BoardLine> active, bus, poll;
    std::unique_ptr<sim::Device> panel;
    sim::PanelState panel_state;
    std::unique_ptr<sim::BusIoSim> module;
    std::unique_ptr<sim::H3RelaySim> h3;
    std::vector<std::pair<uint64_t, uint8_t>> door;
};
Io_Room_Devices devs;

// The argument points at an element of devs.door: its time has served for scheduling, its level is
// applied to input 0.
void door_change(void *arg) {
    const auto *change = static_cast<const std::pair<uint64_t, uint8_t> *>(arg);
    devs.module->set_level(0, change->second);
}

} // namespace

kzlogic::Bytes io_room_file(std::string *err) {
    kzlogic::Writer w;
    if (!kzlogic::room_from_file(std::string(KZ_SOURCE_DIR) + "/tools/examples/io_room.toml", &w, err)) return {};
    return w.file();
}

void io_room_setup(void *arg) {
    const IoScenario *sc = static_cast<const IoScenario *>(arg);
    devs.active = std::make_unique<sim::BoardLine>(2);
    devs.bus = std::make_unique<sim::BoardLine>(3);
    devs.poll = std::make_unique<sim::BoardLine>(0);
    devs.panel = std::make_unique<sim::Device>(*devs.active, PANEL_BAUD, IO_PANEL_ADDR);
    sim::install_key_panel(*devs.panel, &devs.panel_state);
    for (const Press &p : sc->presses)
        devs.panel->speak_at(p.t_ns, sim::panel_key_frame(IO_PANEL_ADDR, {{p.key, 1}}, 3));
    devs.module = std::make_unique<sim::BusIoSim>(*devs.bus, sc->gen);
    devs.h3 = std::make_unique<sim::H3RelaySim>(*devs.poll, IO_H3_BAUD, IO_H3_ADDR, IO_H3_CHANNELS);
    if (sc->hand_channel >= 0) {
        const uint8_t ch = uint8_t(sc->hand_channel);
        // The flag lives in the closure, so the hand switch happens once, after the first set that
        // leaves key 3's channel on. It is raised before the switch is made.
        devs.h3->after_set = [ch, done = false](sim::H3RelaySim &m, unsigned) mutable {
            if (done || !(m.states & (1u << IO_H3_KEY3_CHANNEL))) return;
            done = true;
            m.switch_by_hand(ch, true);
        };
    }
    // The scheduled callbacks get pointers into this copy, so the vector must not be changed or
    // resized after the loop below.
    devs.door = sc->door;
    for (const auto &change : devs.door) hb_schedule(change.first, door_change, const_cast<void *>(static_cast<const void *>(&change)));
}

std::vector<Sent> bus_frames(int uart) {
    std::vector<Sent> out;
    for (Sent &s : unit_frames(uart)) {
        // Frames sent back to back arrive as one burst: split them by their length bytes.
        size_t at = 0;
        // Byte 4 holds the length of the whole frame, and 7 bytes is the least accepted. A burst
        // of 16 bytes with two frames of 8 is cut at 0 and 8, and the loop ends at 16.
        while (at + 7 <= s.bytes.size()) {
            const size_t len = s.bytes[at + 4];
            // Also guards the loop itself: a length of 0 would never move it on.
            if (len < 7 || at + len > s.bytes.size()) break;
            std::vector<uint8_t> f(s.bytes.begin() + long(at), s.bytes.begin() + long(at + len));
            // The rest of the burst is dropped, because the next start is known only from a good
            // frame's length.
            if (!sim::bus_frame_ok(f)) break;
            // Each frame carries the times of its whole burst, not its own.
            out.push_back({s.start_ns, s.end_ns, f});
            at += len;
        }
    }
    return out;
}

} // namespace room
