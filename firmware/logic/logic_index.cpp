#include "logic/logic_index.h"

#include <cstddef>
#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/packed.h"
#include "board/spi_sram.h"
#include "bus/dev_list.h"
#include "bus/port_manage.h"
#include "chip.h"
#include "logic/dev_dly.h"

namespace {

// SPI SRAM layout of the indexes.
constexpr uint32_t DLY_BUCKETS = 4096; // over twice the most delay nodes
static_assert(DLY_BUCKETS / 8 == LOGIC_DLY_MAP_LEN, "a bit per delay bucket");
constexpr uint32_t ACT_BUCKETS = 2048; // over twice the most actions
constexpr uint32_t OUTPUTS_MAX = DevActionNumMax * DevCtrlNumMax;

struct __attribute__((packed)) ActNo_Bucket {
    uint16_t no;
    uint16_t slot; // slot index + 1; 0: empty
};

// The records of one input: the key, and what the records with it look like so far.
struct __attribute__((packed)) Group_Entry {
    uint8_t type;
    uint8_t addr;
    uint16_t in_addr;
    uint16_t in_type;
    uint16_t count;  // members: 1, or 2 for two or more
    uint16_t prefix; // leading multi-press members
    uint16_t head;   // the first record
    uint8_t open;    // no member outside the multi-press prefix yet
    uint8_t pad;
};
static_assert(sizeof(Group_Entry) == 14, "Group_Entry layout");

constexpr uint32_t DLY_BUCKETS_ADDR = SRAM_Logic_Index_Start_Addr;
constexpr uint32_t ACTNO_BUCKETS_ADDR = DLY_BUCKETS_ADDR + 2 * DLY_BUCKETS;
constexpr uint32_t GROUP_BUCKETS_ADDR = ACTNO_BUCKETS_ADDR + sizeof(ActNo_Bucket) * ACT_BUCKETS;
constexpr uint32_t GROUPS_ADDR = GROUP_BUCKETS_ADDR + 2 * ACT_BUCKETS;
constexpr uint32_t ACT_ENTRIES_ADDR = GROUPS_ADDR + sizeof(Group_Entry) * DevActionNumMax;
constexpr uint32_t OUTPUTS_ADDR = ACT_ENTRIES_ADDR + sizeof(Logic_Action_Entry) * DevActionNumMax;
constexpr uint32_t PICKS_ADDR = OUTPUTS_ADDR + DEV_ACTION_OUTCFG_LEN * OUTPUTS_MAX;
constexpr uint32_t DEVICES_ADDR = PICKS_ADDR + 2 * OUTPUTS_MAX;
constexpr uint32_t FIRST_ACTIONS_ADDR = DEVICES_ADDR + sizeof(Logic_Dev_Table);
constexpr uint32_t HEADS_ADDR = FIRST_ACTIONS_ADDR + 2 * LOGIC_DEV_ENTRIES_MAX;
constexpr uint32_t DELAYED_ADDR = HEADS_ADDR + 2 * DevActionNumMax;
constexpr uint32_t INDEX_END = DELAYED_ADDR + sizeof(Logic_Delayed_Output) * OUTPUTS_MAX;
static_assert(INDEX_END <= SRAM_Logic_Index_End_Addr + 1, "logic indexes fit their area");

uint16_t groups_used; // groups of this table

// The index is written as streams of fixed-size items in order: the entries, the outputs,
// the delayed outputs with their action, the actions that open a multi-press group. While
// the scan builds the table the items gather in RAM it lends (Logic_Index_Stage_Begin) and
// go to the SRAM in runs, when their part of it is full and at Logic_Index_Stage_End.
// Without a stage each goes at once.
struct Stream {
    uint32_t sram;  // where item 0 goes
    uint8_t size;   // bytes an item
    uint8_t *ram;   // the stage's part, nullptr without a stage
    uint16_t cap;   // items the part holds
    uint16_t first; // items already in the SRAM: the index of the first one in the part
    uint16_t count; // items in the part
};
enum : uint8_t { S_ENTRIES, S_OUTPUTS, S_DELAYED, S_HEADS, S_COUNT };
Stream streams[S_COUNT] = {
    {ACT_ENTRIES_ADDR, sizeof(Logic_Action_Entry), nullptr, 0, 0, 0},
    {OUTPUTS_ADDR, DEV_ACTION_OUTCFG_LEN, nullptr, 0, 0, 0},
    {DELAYED_ADDR, sizeof(Logic_Delayed_Output), nullptr, 0, 0, 0},
    {HEADS_ADDR, 2, nullptr, 0, 0, 0},
};

template <typename T> void sram_get(T *v, uint32_t addr) { SRAM_Read_Buff(reinterpret_cast<uint8_t *>(v), sizeof *v, addr); }
template <typename T> void sram_put(const T &v, uint32_t addr) {
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&v), sizeof v, addr);
}

void sram_zero(uint32_t addr, uint32_t len) {
    static const uint8_t zeros[256] = {};
    for (uint32_t done = 0; done < len; done += sizeof zeros) {
        uint32_t n = len - done < sizeof zeros ? len - done : sizeof zeros;
        SRAM_Write_Buff(zeros, uint16_t(n), addr + done); // a constant: the CPU writes it
    }
}

// Fibonacci hashing onto a power-of-two table.
uint32_t hash_bucket(uint64_t key, uint32_t buckets) {
    CPU_CHARGE(CPU_COST_SCAN_ITEM);
    uint64_t h = (key + 1) * 0x9E3779B97F4A7C15ull;
    return uint32_t(h >> 40) & (buckets - 1);
}

uint64_t input_key(uint8_t type, uint8_t addr, uint16_t in_addr, uint16_t in_type) {
    return uint64_t(type) | uint64_t(addr) << 8 | uint64_t(in_addr) << 16 | uint64_t(in_type) << 32;
}
uint64_t dly_key(uint32_t target, uint16_t loop) { return uint64_t(target) | uint64_t(loop) << 32; }

uint32_t group_addr(uint16_t g) { return GROUPS_ADDR + uint32_t(g) * sizeof(Group_Entry); }
uint32_t entry_addr(uint16_t n) { return ACT_ENTRIES_ADDR + uint32_t(n) * sizeof(Logic_Action_Entry); }

void stream_flush(Stream &st) {
    if (st.ram != nullptr && st.count != 0)
        SRAM_DMA_Write_Buff(st.ram, uint16_t(st.size * st.count), st.sram + uint32_t(st.size) * st.first);
    st.first = uint16_t(st.first + st.count);
    st.count = 0;
}

void stream_put(Stream &st, const void *item) {
    if (st.ram == nullptr) {
        SRAM_Write_Buff(static_cast<const uint8_t *>(item), st.size, st.sram + uint32_t(st.size) * st.first);
        st.first++;
        return;
    }
    if (st.count == st.cap) stream_flush(st);
    std::memcpy(st.ram + st.size * st.count, item, st.size);
    CPU_CHARGE(CPU_COST_COPY_BYTE * st.size);
    st.count++;
}

uint16_t stream_total(const Stream &st) { return uint16_t(st.first + st.count); }

// A changed field of an entry already made: in the stage while it is there.
template <typename T> void entry_patch(uint16_t n, uint32_t offset, T v) {
    Stream &st = streams[S_ENTRIES];
    if (st.ram != nullptr && n >= st.first && n < st.first + st.count) {
        std::memcpy(st.ram + st.size * (n - st.first) + offset, &v, sizeof v);
        return;
    }
    sram_put(v, entry_addr(n) + offset);
}

// The action numbers as runs of consecutive numbers in consecutive slots, in RAM: a
// configuration tool numbers its scenes in order, so a table is a few runs and the first
// slot of a number needs no SRAM access. A table of more runs than the RAM holds goes to the
// number hash in the SRAM instead, which is built from the runs at that moment.
constexpr uint8_t ACTNO_RUNS_MAX = 32;
struct ActNo_Run {
    uint16_t first_no;
    uint16_t first_slot;
    uint16_t len;
};
ActNo_Run actno_runs[ACTNO_RUNS_MAX];
uint8_t actno_runs_used;
uint8_t actno_hashed; // the numbers are in the SRAM hash, not in the runs

void add_action_number(uint16_t n, uint16_t no) {
    for (uint32_t b = hash_bucket(no, ACT_BUCKETS), probes = 0; probes < ACT_BUCKETS;
         b = (b + 1) & (ACT_BUCKETS - 1), probes++) {
        uint32_t at = ACTNO_BUCKETS_ADDR + sizeof(ActNo_Bucket) * b;
        ActNo_Bucket k;
        sram_get(&k, at);
        if (KZ_GET(k, slot) == 0) {
            k = ActNo_Bucket{};
            KZ_SET(k, no, no);
            KZ_SET(k, slot, uint16_t(n + 1));
            sram_put(k, at);
            return;
        }
        if (KZ_GET(k, no) == no) return; // the first record of the number stays
    }
}

void note_action_number(uint16_t n, uint16_t no) {
    CPU_CHARGE(CPU_COST_SCAN_ITEM);
    if (actno_hashed) {
        add_action_number(n, no);
        return;
    }
    if (actno_runs_used != 0) {
        ActNo_Run &r = actno_runs[actno_runs_used - 1];
        if (uint32_t(r.first_no) + r.len == no && uint32_t(r.first_slot) + r.len == n) {
            r.len++;
            return;
        }
    }
    if (actno_runs_used < ACTNO_RUNS_MAX) {
        actno_runs[actno_runs_used++] = ActNo_Run{no, n, 1};
        return;
    }
    // Too many runs: every number so far into the hash, in slot order, then this one.
    actno_hashed = 1;
    sram_zero(ACTNO_BUCKETS_ADDR, sizeof(ActNo_Bucket) * ACT_BUCKETS);
    for (uint8_t i = 0; i < actno_runs_used; i++) {
        const ActNo_Run &r = actno_runs[i];
        for (uint16_t k = 0; k < r.len; k++) add_action_number(uint16_t(r.first_slot + k), uint16_t(r.first_no + k));
    }
    add_action_number(n, no);
}

// While the scan lends RAM for them: which group buckets this table has taken (a bucket
// whose bit is clear is free, whatever the SRAM holds there), known once the table starts
// under the stage; and a direct-mapped cache of groups by their first bucket, whose changes
// reach the SRAM when the group leaves the cache or the stage ends. A group that is not in
// its cache entry is as the SRAM has it. With both, a new group reaches the SRAM only when
// it leaves the cache (a bit per group tells which are there): until then a probe that
// meets its bucket knows it is another key's, since a group of the key looked for would
// have been in that key's cache entry.
struct Group_Cached {
    Group_Entry e;
    uint16_t g1;   // group index + 1; 0: empty
    uint8_t dirty; // count .. open differ from the SRAM
};
constexpr uint32_t GROUP_USED_BYTES = ACT_BUCKETS / 8;
constexpr uint32_t GROUP_STORED_BYTES = (DevActionNumMax + 7) / 8;
struct Group_Ram {
    uint8_t *used_ram;   // GROUP_USED_BYTES lent with the stage
    uint8_t *stored_ram; // GROUP_STORED_BYTES lent with the stage
    uint8_t *used;       // used_ram once this table started under the stage, else nullptr
    uint8_t *stored;     // stored_ram then, when there is a cache, else nullptr
    Group_Cached *cache;
    uint16_t slots;
};
Group_Ram group_ram;

bool bit_get(const uint8_t *bits, uint32_t i) {
    CPU_CHARGE(CPU_COST_SCAN_ITEM);
    return bits[i / 8] & (1u << (i % 8));
}
void bit_set(uint8_t *bits, uint32_t i) { bits[i / 8] = uint8_t(bits[i / 8] | 1u << (i % 8)); }

uint64_t group_key(const Group_Entry &e) { return input_key(e.type, e.addr, KZ_GET(e, in_addr), KZ_GET(e, in_type)); }

void group_write_back(Group_Cached *c) {
    if (c->g1 == 0) return;
    uint16_t g = uint16_t(c->g1 - 1);
    if (group_ram.stored != nullptr && !bit_get(group_ram.stored, g)) {
        sram_put(c->e, group_addr(g));
        bit_set(group_ram.stored, g);
        c->dirty = 0;
        return;
    }
    if (!c->dirty) return;
    // count .. open, the fields that change.
    constexpr uint32_t first = offsetof(Group_Entry, count), end = offsetof(Group_Entry, pad);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&c->e) + first, end - first, group_addr(uint16_t(c->g1 - 1)) + first);
    c->dirty = 0;
}

// The cache entry of the groups whose probe starts at bucket home, emptied for group g
// (what it held written back first).
Group_Cached *group_cache_take(uint32_t home, uint16_t g) {
    Group_Cached *c = &group_ram.cache[(home * group_ram.slots) / ACT_BUCKETS];
    group_write_back(c);
    c->g1 = uint16_t(g + 1);
    c->dirty = 0;
    return c;
}

void group_ram_reset(void) {
    if (group_ram.cache != nullptr) {
        std::memset(group_ram.cache, 0, sizeof(Group_Cached) * group_ram.slots);
        CPU_CHARGE(CPU_COST_FILL_BYTE * sizeof(Group_Cached) * group_ram.slots);
    }
    group_ram.used = group_ram.used_ram;
    if (group_ram.used != nullptr) {
        std::memset(group_ram.used, 0, GROUP_USED_BYTES);
        CPU_CHARGE(CPU_COST_FILL_BYTE * GROUP_USED_BYTES);
    }
    group_ram.stored = group_ram.cache != nullptr ? group_ram.stored_ram : nullptr;
    if (group_ram.stored != nullptr) {
        std::memset(group_ram.stored, 0, GROUP_STORED_BYTES);
        CPU_CHARGE(CPU_COST_FILL_BYTE * GROUP_STORED_BYTES);
    }
}

// Finds or opens the group of the record's input and places the record in it, as the walk
// of each record over every other one sees it: the records of one input share; a key
// panel's leading multi-press records form its multi-press group, the first one holding
// their count; a record of another mode closes the group for those after it.
void add_action_group(uint16_t n, Logic_Action_Entry *a, const DEV_ACTION_INFO *rec) {
    KZ_SET(*a, pos, uint16_t(LOGIC_INDEX_NONE));
    Dev_Action_U64Cond cond = KZ_GET(rec->DevActionCond, DevActionU64Cond);
    if (U64Cond_Get(cond, U64COND_DevActionOutFlag_POS, U64COND_DevActionOutFlag_WIDTH) != 0) return;
    const Dev_Action_Input &in = rec->DevActionInput;
    uint16_t in_addr = KZ_GET(in, inAddr), in_type = KZ_GET(in, inType);
    bool multi = in.DevType == DEV_RS485_SWT && rec->SceneExcute == LIGHT_SCENE_MULTI;
    uint64_t key = input_key(in.DevType, in.DevAddr, in_addr, in_type);
    uint32_t home = hash_bucket(key, ACT_BUCKETS);
    Group_Entry local;
    Group_Entry *e = nullptr;
    Group_Cached *cached = nullptr;
    uint16_t found = 0; // the group of e
    if (group_ram.cache != nullptr) {
        Group_Cached *c = &group_ram.cache[(home * group_ram.slots) / ACT_BUCKETS];
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * 6);
        if (c->g1 != 0 && group_key(c->e) == key) {
            cached = c;
            e = &c->e;
            found = uint16_t(c->g1 - 1);
        }
    }
    for (uint32_t b = home, probes = 0; e == nullptr && probes < ACT_BUCKETS; b = (b + 1) & (ACT_BUCKETS - 1), probes++) {
        uint32_t at = GROUP_BUCKETS_ADDR + 2 * b;
        uint16_t v = 0;
        bool free;
        if (group_ram.used != nullptr) {
            free = !bit_get(group_ram.used, b);
            if (!free) sram_get(&v, at);
        } else {
            sram_get(&v, at);
            // As in the delay-node table: a bucket that names no group of this table yet is free.
            free = v == 0 || v > groups_used;
        }
        if (free) {
            uint16_t g = groups_used++;
            Group_Entry *ne = group_ram.cache != nullptr ? &group_cache_take(home, g)->e : &local;
            *ne = Group_Entry{in.DevType, in.DevAddr, 0, 0, 0, 0, 0, uint8_t(multi ? 1 : 0), 0};
            KZ_SET(*ne, in_addr, in_addr);
            KZ_SET(*ne, in_type, in_type);
            KZ_SET(*ne, count, uint16_t(1));
            KZ_SET(*ne, prefix, uint16_t(multi ? 1 : 0));
            KZ_SET(*ne, head, n);
            if (group_ram.stored == nullptr) sram_put(*ne, group_addr(g)); // else when it leaves the cache
            sram_put(uint16_t(g + 1), at);
            if (group_ram.used != nullptr) bit_set(group_ram.used, b);
            if (multi) {
                KZ_SET(*a, pos, uint16_t(0));
                uint16_t head = n;
                stream_put(streams[S_HEADS], &head); // the first pass writes its panel count
            }
            KZ_SET(*a, prefix, KZ_GET(*ne, prefix));
            return;
        }
        uint16_t g = uint16_t(v - 1);
        // A group not in the SRAM yet is in the cache, not in this key's entry: another key's.
        if (group_ram.stored != nullptr && !bit_get(group_ram.stored, g)) continue;
        // The group of this key would be in its cache entry: the SRAM has it as it is.
        sram_get(&local, group_addr(g));
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * 6);
        if (group_key(local) != key) continue;
        if (group_ram.cache != nullptr) {
            cached = group_cache_take(home, g);
            cached->e = local;
            CPU_CHARGE(CPU_COST_COPY_BYTE * sizeof local);
            e = &cached->e;
        } else {
            e = &local;
        }
        found = g;
    }
    if (e == nullptr) return; // a full table: never, with twice the most actions
    // The group changes with its second member, a member of its multi-press prefix, the
    // first member that closes the prefix.
    uint16_t head = KZ_GET(*e, head);
    bool changed = false;
    a->shared = 1;
    if (KZ_GET(*e, count) < 2) {
        KZ_SET(*e, count, uint16_t(2));
        entry_patch(head, offsetof(Logic_Action_Entry, shared), uint8_t(1));
        changed = true;
    }
    if (e->open && multi) {
        uint16_t pos = KZ_GET(*e, prefix);
        KZ_SET(*a, pos, pos);
        KZ_SET(*e, prefix, uint16_t(pos + 1));
        entry_patch(head, offsetof(Logic_Action_Entry, prefix), uint16_t(pos + 1));
        changed = true;
    } else if (!multi && e->open) {
        e->open = 0; // the walk of a multi-press record stops at this one
        changed = true;
    }
    if (!changed) return;
    if (cached != nullptr) {
        cached->dirty = 1;
        return;
    }
    // Without a cache: written back at once, count .. open.
    constexpr uint32_t first = offsetof(Group_Entry, count), end = offsetof(Group_Entry, pad);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(e) + first, end - first, group_addr(found) + first);
}

uint32_t device_slot(uint8_t i) { return SRAM_Device_List_Start_Addr + uint32_t(i) * SRAM_Device_List_Size; }

constexpr uint8_t CHAIN_END = 0xFF;
constexpr uint32_t DEV_TABLE_KEPT = offsetof(Logic_Dev_Table, first_of_bucket); // count and entries
static_assert((LOGIC_DEV_BUCKETS & (LOGIC_DEV_BUCKETS - 1)) == 0, "a power of two");

uint8_t dev_bucket(uint8_t type, uint8_t addr) { return uint8_t((type * 37u + addr) & (LOGIC_DEV_BUCKETS - 1)); }

void chains_build(Logic_Dev_Table *t) {
    std::memset(t->first_of_bucket, CHAIN_END, sizeof t->first_of_bucket);
    CPU_CHARGE(CPU_COST_FILL_BYTE * sizeof t->first_of_bucket);
    for (int i = t->count - 1; i >= 0; i--) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        uint8_t b = dev_bucket(t->e[i].type, t->e[i].addr);
        t->next[i] = t->first_of_bucket[b];
        t->first_of_bucket[b] = uint8_t(i);
    }
}

} // namespace

// ---------------------------------------------------------------- actions

Dev_Action_OutCfg *Logic_Index_Outputs_Room(uint8_t count) {
    Stream &st = streams[S_OUTPUTS];
    if (st.ram == nullptr || count > st.cap) return nullptr;
    if (st.count + count > st.cap) stream_flush(st);
    return reinterpret_cast<Dev_Action_OutCfg *>(st.ram + st.size * st.count);
}

void Logic_Index_Add_Action(uint16_t n, const DEV_ACTION_INFO *rec, uint8_t head_sum, const Dev_Action_OutCfg *staged) {
    if (n == 0) {
        // The numbers start as runs; the group table needs no clearing (add_action_group).
        actno_runs_used = 0;
        actno_hashed = 0;
        groups_used = 0;
        group_ram_reset();
        for (Stream &st : streams) st.first = st.count = 0;
    }
    note_action_number(n, KZ_GET(rec->DevActionCore, ActionNo));
    // The entry is made where it is to be: in the stage while there is one.
    Stream &es = streams[S_ENTRIES];
    Logic_Action_Entry own;
    Logic_Action_Entry *a = &own;
    if (es.ram != nullptr) {
        if (es.count == es.cap) stream_flush(es);
        a = reinterpret_cast<Logic_Action_Entry *>(es.ram + es.size * es.count);
    }
    std::memset(a, 0, sizeof *a);
    a->in_type = rec->DevActionInput.DevType;
    a->in_addr = rec->DevActionInput.DevAddr;
    KZ_SET(*a, in_loop, KZ_GET(rec->DevActionInput, inAddr));
    add_action_group(n, a, rec);
    Stream &os = streams[S_OUTPUTS];
    a->outputs = rec->DevCtrlNum;
    a->head_sum = head_sum;
    // The outputs as stored (already in the stage when staged), and the delayed ones once
    // more with their action.
    for (uint8_t k = 0; k < rec->DevCtrlNum; k++) {
        const Dev_Action_OutCfg &o = staged != nullptr ? staged[k] : rec->DevActionOutput[k].DevActionOutCfg;
        if (staged == nullptr) stream_put(os, &o);
        if (o.DelayCont == 0) continue;
        Logic_Delayed_Output d;
        KZ_SET(d, action, n);
        d.DevType = o.DevType;
        d.DevAddr = o.DevAddr;
        KZ_SET(d, DevOutputLoop, KZ_GET(o, DevOutputLoop));
        stream_put(streams[S_DELAYED], &d);
    }
    if (staged != nullptr) os.count = uint16_t(os.count + rec->DevCtrlNum);
    if (es.ram != nullptr) es.count++;
    else stream_put(es, a);
}

bool Logic_Index_Stage_Begin(uint8_t *ram, uint16_t len, uint8_t *cache_ram, uint16_t cache_len) {
    // The group buckets' bits first; the heads are few; the rest in thirds for the entries,
    // the outputs and the delayed ones (each third holds a record's outputs at least).
    constexpr uint16_t HEADS_PART = 64;
    constexpr uint16_t BITS = GROUP_USED_BYTES + GROUP_STORED_BYTES;
    if (len < BITS + HEADS_PART + 3 * DEV_ACTION_OUTCFG_LEN * DevCtrlNumMax) return false; // no stage
    group_ram.used_ram = ram;
    group_ram.stored_ram = ram + GROUP_USED_BYTES;
    group_ram.used = group_ram.stored = nullptr; // known once the table starts
    ram += BITS;
    len = uint16_t(len - BITS);
    group_ram.slots = uint16_t(cache_len / sizeof(Group_Cached));
    group_ram.cache = group_ram.slots != 0 ? reinterpret_cast<Group_Cached *>(cache_ram) : nullptr;
    if (group_ram.cache != nullptr) {
        std::memset(group_ram.cache, 0, sizeof(Group_Cached) * group_ram.slots);
        CPU_CHARGE(CPU_COST_FILL_BYTE * sizeof(Group_Cached) * group_ram.slots);
    }
    uint16_t third = uint16_t((len - HEADS_PART) / 3);
    const uint16_t parts[S_COUNT] = {third, third, third, HEADS_PART};
    for (uint8_t i = 0; i < S_COUNT; i++) {
        Stream &st = streams[i];
        st.ram = ram;
        st.cap = uint16_t(parts[i] / st.size);
        st.first = st.count = 0;
        ram += parts[i];
    }
    return true;
}

void Logic_Index_Stage_End(void) {
    for (Stream &st : streams) {
        stream_flush(st);
        st.ram = nullptr;
    }
    for (uint16_t i = 0; group_ram.cache != nullptr && i < group_ram.slots; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        group_write_back(&group_ram.cache[i]);
    }
    group_ram = Group_Ram{};
}

uint16_t Logic_Index_Heads_Count(void) { return stream_total(streams[S_HEADS]); }
uint16_t Logic_Index_Delayed_Count(void) { return stream_total(streams[S_DELAYED]); }

void Logic_Index_Heads_Read(uint16_t first, uint16_t count, uint16_t *heads) {
    if (count) SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(heads), uint16_t(2 * count), HEADS_ADDR + 2u * first);
}

void Logic_Index_Delayed_Read(uint16_t first, uint16_t count, Logic_Delayed_Output *d) {
    if (count)
        SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(d), uint16_t(sizeof *d * count),
                           DELAYED_ADDR + uint32_t(sizeof *d) * first);
}

void Logic_Index_Actions_Read(uint16_t first, uint16_t count, Logic_Action_Entry *e) {
    if (count) SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(e), uint16_t(sizeof *e * count), entry_addr(first));
}

void Logic_Index_Outputs_Read(uint16_t first, uint16_t count, Dev_Action_OutCfg *cfg) {
    if (count)
        SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(cfg), uint16_t(DEV_ACTION_OUTCFG_LEN * count),
                           OUTPUTS_ADDR + DEV_ACTION_OUTCFG_LEN * uint32_t(first));
}

uint32_t Logic_Index_ActionNo_First(uint16_t no) {
    uint16_t num = DevActionGlobal.DevActionNum;
    if (num == 0) return 0;
    if (!actno_hashed) {
        // The lowest slot among the runs that hold the number.
        uint32_t best = num;
        for (uint8_t i = 0; i < actno_runs_used; i++) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            const ActNo_Run &r = actno_runs[i];
            if (no < r.first_no || no - r.first_no >= r.len) continue;
            uint32_t slot = uint32_t(r.first_slot) + (no - r.first_no);
            if (slot < best) best = slot;
        }
        return best < num ? DevAction_Slot_Addr(uint16_t(best)) : 0;
    }
    for (uint32_t b = hash_bucket(no, ACT_BUCKETS), probes = 0; probes < ACT_BUCKETS;
         b = (b + 1) & (ACT_BUCKETS - 1), probes++) {
        ActNo_Bucket k;
        sram_get(&k, ACTNO_BUCKETS_ADDR + sizeof(ActNo_Bucket) * b);
        uint16_t slot = KZ_GET(k, slot);
        if (slot == 0 || slot > num) return 0;
        if (KZ_GET(k, no) == no) return DevAction_Slot_Addr(uint16_t(slot - 1));
    }
    return 0;
}

// ---------------------------------------------------------------- devices

namespace {

// The header bytes that the coordinates write.
uint8_t coord_bytes_sum(const uint8_t *hdr) {
    return uint8_t(hdr[DEV_OFF_CHECK] + hdr[DEV_OFF_DEVCOORD] + hdr[DEV_OFF_DEVCOORD + 1] + hdr[DEV_OFF_ACTIONCOORD] +
                   hdr[DEV_OFF_ACTIONCOORD + 1]);
}

} // namespace

void Logic_Index_Devices_Build(Logic_Dev_Table *t, uint8_t *rec_buf) {
    uint32_t end = SRAM_Read_DW(SRAM_NORMAL_Device_List_Addr);
    if (end < SRAM_Device_List_Start_Addr || end > SRAM_Device_List_End_Addr) end = SRAM_Device_List_End_Addr;
    t->count = 0;
    for (uint8_t i = 0; i < LOGIC_DEV_ENTRIES_MAX && device_slot(i) < end; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        // The header, then the rest of what its check covers, in two reads.
        uint32_t slot = device_slot(i);
        SRAM_Read_Buff(rec_buf, DEV_HEADER_LEN, slot);
        uint16_t data_len = get_u16(rec_buf, DEV_OFF_DATA_LEN);
        uint16_t cover = data_len < DEV_HEADER_LEN || data_len > SRAM_Device_List_Size ? DEV_HEADER_LEN : data_len;
        if (cover > DEV_HEADER_LEN)
            SRAM_DMA_Read_Buff(rec_buf + DEV_HEADER_LEN, uint16_t(cover - DEV_HEADER_LEN), slot + DEV_HEADER_LEN);
        uint8_t sum = uint8_t(~CheckSum(rec_buf, cover));
        // Valid as Device_Data_Check has it: data_len at most 512 and its bytes summing to 0xFF.
        uint8_t valid_sum = data_len < DEV_HEADER_LEN ? uint8_t(~CheckSum(rec_buf, data_len)) : sum;
        bool valid = data_len <= SRAM_Device_List_Size && valid_sum == 0xFF;
        Logic_Dev_Entry &e = t->e[i];
        e.type = rec_buf[DEV_OFF_TYPE];
        e.addr = rec_buf[DEV_OFF_ADDR];
        KZ_SET(e, valid_at, uint16_t(valid ? LOGIC_DEV_VALID : LOGIC_DEV_INVALID));
        e.rest_sum = uint8_t(sum - coord_bytes_sum(rec_buf));
        KZ_SET(e, action_coord, get_u16(rec_buf, DEV_OFF_ACTIONCOORD));
        t->count = uint8_t(i + 1);
    }
    chains_build(t);
    Logic_Index_Devices_Save(t);
}

void Logic_Index_Device_Rewritten(Logic_Dev_Entry *e, const uint8_t *hdr) {
    // The fresh check byte makes the covered bytes sum to 0xFF.
    e->rest_sum = uint8_t(0xFF - coord_bytes_sum(hdr));
}

void Logic_Index_Devices_Load(Logic_Dev_Table *t) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(t), DEV_TABLE_KEPT, DEVICES_ADDR);
    if (t->count > LOGIC_DEV_ENTRIES_MAX) t->count = 0;
    chains_build(t);
}

void Logic_Index_Devices_Save(const Logic_Dev_Table *t) {
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(t), DEV_TABLE_KEPT, DEVICES_ADDR);
}

uint32_t Logic_Index_Find_Device(const Logic_Dev_Table *t, uint8_t type, uint8_t addr, uint16_t at, bool outputs) {
    for (uint8_t i = t->first_of_bucket[dev_bucket(type, addr)]; i != CHAIN_END; i = t->next[i]) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        if (t->e[i].type != type || t->e[i].addr != addr) continue;
        uint16_t v = KZ_GET(t->e[i], valid_at);
        bool valid = v == LOGIC_DEV_VALID ||
                     (v != LOGIC_DEV_INVALID && (at == LOGIC_INDEX_NONE || v - 1u < at || (outputs && v - 1u == at)));
        if (valid) return device_slot(i);
    }
    return 0;
}

uint32_t Logic_Index_Find_Active(const Logic_Dev_Table *t, uint8_t type, uint8_t addr) {
    uint32_t first = uint32_t(BUS485_Info.device_num) + Poll485_Info.device_num;
    uint32_t end = first + Act485_Info.device_num;
    for (uint32_t i = first; i < end && i < t->count; i++) {
        CPU_CHARGE(CPU_COST_SCAN_ITEM);
        if (t->e[i].type == type && t->e[i].addr == addr) return device_slot(uint8_t(i));
    }
    return 0;
}

void Logic_Index_First_Actions_Save(const uint16_t first[LOGIC_DEV_ENTRIES_MAX]) {
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(first), 2 * LOGIC_DEV_ENTRIES_MAX, FIRST_ACTIONS_ADDR);
}

void Logic_Index_First_Actions_Load(uint16_t first[LOGIC_DEV_ENTRIES_MAX]) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(first), 2 * LOGIC_DEV_ENTRIES_MAX, FIRST_ACTIONS_ADDR);
}

// ---------------------------------------------------------------- delay nodes

// A bucket holds a node index + 1. It ends a probe when it is 0 or names a node that does
// not exist yet (more than count): the table is never cleared, so after a reset or a
// power-on its buckets hold what they held, and each one that names an existing node is
// taken only for the key that node holds. A node's bucket is the first one that ended the
// probe for its key, and stays out of the way of every later probe.
// While the first pass lends it (a table started from no node): a bit per bucket this
// table has taken; a bucket whose bit is clear ends a probe without a read. And RAM in
// which the nodes made meanwhile gather before they go to the SRAM in runs (a probe takes
// the key of a node there from the RAM).
uint8_t *dly_used;
struct Dly_Stage {
    uint8_t *ram;
    uint16_t cap;   // nodes the RAM holds
    uint16_t first; // the first node in the RAM
    uint16_t count;
};
Dly_Stage dly_stage;

void dly_stage_flush(void) {
    if (dly_stage.count != 0)
        SRAM_DMA_Write_Buff(dly_stage.ram, uint16_t(DevDlyStructLen * dly_stage.count), DevDly_Node_Addr(dly_stage.first));
    dly_stage.first = uint16_t(dly_stage.first + dly_stage.count);
    dly_stage.count = 0;
}

uint16_t Logic_Index_Dly_Find(uint32_t target, uint16_t loop, uint16_t count, uint32_t *free_bucket) {
    for (uint32_t b = hash_bucket(dly_key(target, loop), DLY_BUCKETS), probes = 0; probes < DLY_BUCKETS;
         b = (b + 1) & (DLY_BUCKETS - 1), probes++) {
        uint32_t at = DLY_BUCKETS_ADDR + 2 * b;
        if (dly_used != nullptr) {
            CPU_CHARGE(CPU_COST_SCAN_ITEM);
            if (!(dly_used[b / 8] & (1u << (b % 8)))) {
                if (free_bucket) *free_bucket = at;
                return LOGIC_INDEX_NONE;
            }
        }
        uint16_t v;
        sram_get(&v, at);
        if (v == 0 || v > count) {
            if (free_bucket) *free_bucket = at;
            return LOGIC_INDEX_NONE;
        }
        uint8_t k[6];
        uint16_t node = uint16_t(v - 1);
        if (dly_stage.ram != nullptr && node >= dly_stage.first && node - dly_stage.first < dly_stage.count) {
            std::memcpy(k, dly_stage.ram + DevDlyStructLen * (node - dly_stage.first) + DEV_DLY_TARGET_OFFSET, sizeof k);
            CPU_CHARGE(CPU_COST_COPY_BYTE * sizeof k);
        } else {
            SRAM_Read_Buff(k, sizeof k, DevDly_Node_Addr(node) + DEV_DLY_TARGET_OFFSET);
        }
        CPU_CHARGE(CPU_COST_COMPARE_BYTE * sizeof k);
        if (get_u32(k, 0) == target && get_u16(k, 4) == loop) return uint16_t(v - 1);
    }
    if (free_bucket) *free_bucket = 0; // a full table: never, with twice the most nodes
    return LOGIC_INDEX_NONE;
}

void Logic_Index_Dly_Add(uint32_t free_bucket, uint16_t n) {
    if (free_bucket == 0) return;
    sram_put(uint16_t(n + 1), free_bucket);
    uint32_t b = (free_bucket - DLY_BUCKETS_ADDR) / 2;
    if (dly_used != nullptr) dly_used[b / 8] = uint8_t(dly_used[b / 8] | 1u << (b % 8));
}

void Logic_Index_Dly_Map_Begin(uint8_t ram[LOGIC_DLY_MAP_LEN], uint8_t *nodes, uint16_t nodes_len) {
    std::memset(ram, 0, LOGIC_DLY_MAP_LEN);
    CPU_CHARGE(CPU_COST_FILL_BYTE * LOGIC_DLY_MAP_LEN);
    dly_used = ram;
    dly_stage = Dly_Stage{nodes, uint16_t(nodes_len / DevDlyStructLen), 0, 0};
    if (dly_stage.cap == 0) dly_stage.ram = nullptr;
}

void Logic_Index_Dly_Map_End(void) {
    if (dly_stage.ram != nullptr) dly_stage_flush();
    dly_stage = Dly_Stage{};
    dly_used = nullptr;
}

Struct_Dev_Dly *Logic_Index_Dly_Node_Room(uint16_t n) {
    if (dly_stage.ram == nullptr || n != dly_stage.first + dly_stage.count) return nullptr;
    if (dly_stage.count == dly_stage.cap) dly_stage_flush();
    return reinterpret_cast<Struct_Dev_Dly *>(dly_stage.ram + DevDlyStructLen * dly_stage.count);
}

void Logic_Index_Dly_Node_Made(void) { dly_stage.count++; }

uint16_t Logic_Index_Dly_Filter_Bit(uint32_t target, uint16_t loop) {
    return uint16_t(hash_bucket(dly_key(target, loop) ^ 0x5A5A5A5Au, 4096));
}

void Logic_Index_Dly_Picks_Write(uint32_t first, uint16_t count, const uint16_t *picks) {
    if (count) SRAM_DMA_Write_Buff(reinterpret_cast<const uint8_t *>(picks), uint16_t(2 * count), PICKS_ADDR + 2 * first);
}

void Logic_Index_Dly_Picks_Read(uint32_t first, uint16_t count, uint16_t *picks) {
    if (count) SRAM_DMA_Read_Buff(reinterpret_cast<uint8_t *>(picks), uint16_t(2 * count), PICKS_ADDR + 2 * first);
}
