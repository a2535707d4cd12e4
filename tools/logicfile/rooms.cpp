/*
 * Builds a big room in memory by filling Device and Action structures and passing them to a
 * Writer, with no text description involved. Devices go in first, grouped by port, then the
 * actions, whose inputs and outputs are computed to point at those devices. The pseudo-random
 * choices start from a fixed seed, so each call gives the same room and figures taken from it can
 * be compared.
 */
#include "logicfile/rooms.h"

#include <string>

namespace kzlogic {

namespace {

// Fills the fields that vary between devices and gives the rest common values. Output names count
// from 1, so two outputs are named "Loop 1" and "Loop 2".
Device device(uint8_t type, uint8_t addr, uint8_t port, uint8_t version, int inputs, int outputs) {
    Device d;
    d.type = type;
    d.addr = addr;
    d.port = port;
    d.version = version;
    // Local devices have no serial line and get 0; the POLL and ACTIVE ports share 9600.
    d.baud = port == ListBus ? 115200 : port == ListLocal ? 0 : 9600;
    d.retry = 3;
    d.wait_ms = 50;
    for (int i = 0; i < inputs; i++) d.inputs.push_back({1, 0, 0, 0});
    for (int k = 0; k < outputs; k++) d.output_names.push_back("Loop " + std::to_string(k + 1));
    return d;
}

} // namespace

Writer largest_room() {
    Writer w;
    Info info;
    info.author = "Kestrine bench";
    info.hotel_name = "Largest room";
    info.project_code = 1182;
    info.data_version = {9, 6, 0};
    w.info(info);
    // BUS: the bus I/O module, its relay view, eight dimmer modules.
    w.device(device(38, 0, ListBus, 1, 0, 0));
    w.device(device(1, 0, ListBus, 1, 0, 24));
    for (uint8_t a = 1; a <= 8; a++) w.device(device(24, a, ListBus, 5, 0, 4));
    // POLL: twelve thermostats, eight relay modules.
    for (uint8_t a = 1; a <= 12; a++) w.device(device(7, a, ListPoll, 1, 0, 1));
    for (uint8_t a = 1; a <= 8; a++) w.device(device(1, a, ListPoll, 2, 0, 8));
    // ACTIVE: 32 key panels of 8 keys.
    for (uint8_t a = 1; a <= 32; a++) w.device(device(6, a, ListActive, 1, 8, 8));
    // Local: the services and fourteen low-voltage outputs.
    w.device(device(4, 1, ListLocal, 1, 0, 16));
    for (uint8_t a = 1; a <= 14; a++) w.device(device(3, a, ListLocal, 1, 0, 20));

    uint32_t r = 1;
    // A linear congruential generator whose 32-bit wraparound is intended. The upper half is used
    // because the low bits of such a generator repeat quickly. All choices share one sequence, so
    // adding or moving a call changes everything after it.
    auto next = [&r](uint32_t n) {
        r = r * 1103515245u + 12345u;
        return (r >> 16) % n;
    };
    for (int n = 0; n < 960; n++) {
        Action a;
        a.number = uint16_t(n + 1);
        a.name = "Scene " + std::to_string(n + 1);
        a.in_type = 6;
        // Thirty actions in a row share a panel, and 960 / 30 gives the 32 panels. For n = 45 the
        // address is 2, the loop 7 and the event 2.
        a.in_addr = uint8_t(1 + (n / 30) % 32);
        a.in_loop = uint16_t(1 + (n / 2) % 8);
        a.in_event = uint16_t(1 + n % 2);
        // The last four of each thirty get mode 11; the next step then moves them all to the same
        // key and event.
        a.mode = (n % 30) >= 26 ? 11 : (n % 7 == 3 ? 2 : 1);
        if (a.mode == 11) a.in_loop = 8, a.in_event = 1; // a multi-press group on key 8
        for (int k = 0; k < 4; k++) {
            Output o;
            switch (next(4)) {
            case 0: o.dev_type = 24, o.dev_addr = uint8_t(1 + next(8)), o.loop = uint16_t(1 + next(4)); break;
            // Address 0 is the relay view on the BUS port, 1 to 8 are the relay modules on the
            // POLL port.
            case 1: o.dev_type = 1, o.dev_addr = uint8_t(next(9)), o.loop = uint16_t(1 + next(8)); break;
            case 2: o.dev_type = 6, o.dev_addr = a.in_addr, o.loop = a.in_loop; break;
            // Actions are numbered 1 to 960, so the scene picked here always exists.
            default: o.dev_type = 0, o.loop = uint16_t(1 + next(960)); break;
            }
            o.way = uint8_t(1 + next(4));
            o.value = uint8_t(next(101));
            if (next(4) == 0) o.delay = uint8_t(1 + next(30)), o.unit = uint8_t(1 + next(3));
            a.outputs.push_back(o);
        }
        w.action(a);
    }
    return w;
}

} // namespace kzlogic
