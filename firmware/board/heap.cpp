#include "heap.h"

#include <cstddef>

#include "board/cpu_cost.h"
#include "chip.h"

// First-fit over one static pool. Each block starts with a 4-byte header: its size in
// bytes (header included, a multiple of 4) and a used bit in bit 0. Neighbouring free
// blocks are merged on release.
namespace {
alignas(8) uint8_t pool[HEAP_POOL_SIZE];
bool ready;

uint32_t header(uint32_t off) {
    uint32_t h;
    __builtin_memcpy(&h, pool + off, 4);
    return h;
}
void set_header(uint32_t off, uint32_t h) { __builtin_memcpy(pool + off, &h, 4); }

void init() {
    set_header(0, HEAP_POOL_SIZE);
    ready = true;
}
} // namespace

void *Heap_Malloc(uint32_t size) {
    if (!ready) init();
    if (size == 0 || size > HEAP_POOL_SIZE) return nullptr;
    uint32_t need = (size + 4 + 7) & ~7u;
    for (uint32_t off = 0; off < HEAP_POOL_SIZE;) {
        CPU_CHARGE(CPU_COST_HEAP_BLOCK);
        uint32_t h = header(off);
        uint32_t len = h & ~1u;
        if (len == 0 || off + len > HEAP_POOL_SIZE) return nullptr; // damaged pool
        if (!(h & 1u) && len >= need) {
            if (len - need >= 16) {
                set_header(off + need, len - need);
                len = need;
            }
            set_header(off, len | 1u);
            return pool + off + 4;
        }
        off += len;
    }
    return nullptr;
}

void Heap_Free(void *p) {
    if (p == nullptr || !ready) return;
    uint8_t *b = static_cast<uint8_t *>(p);
    if (b < pool + 4 || b >= pool + HEAP_POOL_SIZE) return;
    uint32_t target = uint32_t(b - pool) - 4;
    // Walk from the start so that the header is known to be a real block, and merge the
    // freed block with free neighbours on both sides.
    uint32_t prev_free = UINT32_MAX;
    for (uint32_t off = 0; off < HEAP_POOL_SIZE;) {
        CPU_CHARGE(CPU_COST_HEAP_BLOCK);
        uint32_t h = header(off);
        uint32_t len = h & ~1u;
        if (len == 0) return;
        if (off == target) {
            if (!(h & 1u)) return; // already free
            uint32_t next = off + len;
            if (next < HEAP_POOL_SIZE && !(header(next) & 1u)) len += header(next) & ~1u;
            if (prev_free != UINT32_MAX) {
                set_header(prev_free, (header(prev_free) & ~1u) + len);
            } else {
                set_header(off, len);
            }
            return;
        }
        prev_free = (h & 1u) ? UINT32_MAX : off;
        off += len;
    }
}

uint32_t Heap_Free_Bytes(void) {
    if (!ready) init();
    uint32_t best = 0;
    for (uint32_t off = 0; off < HEAP_POOL_SIZE;) {
        CPU_CHARGE(CPU_COST_HEAP_BLOCK);
        uint32_t h = header(off);
        uint32_t len = h & ~1u;
        if (len == 0) break;
        if (!(h & 1u) && len - 4 > best) best = len - 4;
        off += len;
    }
    return best;
}
