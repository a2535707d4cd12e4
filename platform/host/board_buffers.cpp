// Ownership of the firmware's shared scratch buffers. Each buffer is used by one caller at
// a time; a take while the buffer is held means two modules would write it at once, which
// on the chip corrupts one of them without a trace. Here it stops the run, naming the
// place that holds the buffer and the place that asked for it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "board_core.h"
#include "chip.h"

namespace hbc {
namespace {

struct Holder {
    const void *buf;
    const char *where; // the place that holds it, nullptr while free
};
constexpr int kBuffers = 16;
Holder holders[kBuffers];

Holder *find(const void *buf) {
    Holder *free_slot = nullptr;
    for (Holder &h : holders) {
        if (h.buf == buf) return &h;
        if (!h.buf && !free_slot) free_slot = &h;
    }
    if (free_slot) free_slot->buf = buf;
    return free_slot;
}

[[noreturn]] void fault(const char *what, const char *name, const char *where, const char *holder) {
    fprintf(stderr, "shared buffer %s %s at %s%s%s (virtual time %" PRIu64 " ns)\n", name, what, where,
            holder ? ", held since " : "", holder ? holder : "", sh ? sh->now_ns : 0);
    if (unit_child) stop_run(3);
    abort();
}

} // namespace

void buffers_chip_reset() {
    for (Holder &h : holders) h = Holder{nullptr, nullptr};
}

} // namespace hbc

using namespace hbc;

extern "C" {

void hb_buff_take(const void *buf, const char *name, const char *where) {
    Holder *h = find(buf);
    if (!h) fault("taken with too many buffers in use", name, where, nullptr);
    if (h->where) fault("taken again before it was given back", name, where, h->where);
    h->where = where;
}

void hb_buff_give(const void *buf, const char *name, const char *where) {
    Holder *h = find(buf);
    if (!h || !h->where) fault("given back but not taken", name, where, nullptr);
    h->where = nullptr;
}

void hb_buff_take_over(const void *buf, const char *name, const char *where) {
    (void)name;
    (void)where;
    Holder *h = find(buf);
    if (h) h->where = nullptr;
}

} // extern "C"
