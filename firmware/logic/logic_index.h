// Indexes of the room logic in free SPI SRAM (from 0x500000), so that the start of the room
// logic finds records by key instead of walking whole tables (RAM is 32 KB; the tables are
// far larger):
//  - for every action, what the action-table passes need of it (its input, its place among
//    the actions of the same input, its outputs as stored), added as the scan stores each
//    record, and the first slot of each action number;
//  - the device records (type, address, valid check byte), taken once the lists exist, and
//    the first action whose input is each of them;
//  - the delay nodes by target and loop, kept by the delay list itself, and the node each
//    delayed output got, in the order of the first pass.
// Hash tables are open-addressed with 16-bit entries (index + 1, 0 empty); a hit is confirmed
// against the record it names or the key it holds, so an entry never gives a wrong answer.
#pragma once

#include <cstdint>

#include "logic/action_table.h"
#include "logic/dev_dly.h"

#define LOGIC_INDEX_NONE 0xFFFFu

// ---- actions (kept by Add_DevAction_To_List; the table's first record empties the index)
struct __attribute__((packed)) Logic_Action_Entry {
    uint8_t in_type;
    uint8_t in_addr;
    uint16_t in_loop;   // inAddr, from 0
    uint16_t pos;       // place among the input's leading multi-press panel actions, LOGIC_INDEX_NONE if none
    uint16_t prefix;    // the first record of an input: how many leading multi-press actions it has
    uint8_t outputs;    // DevCtrlNum: the entries' outputs follow one another in the output table
    uint8_t head_sum;   // 8-bit sum of record bytes 0..50, which the passes leave alone
    uint8_t shared;     // another record has the same input; never-firing records take no part
};
static_assert(sizeof(Logic_Action_Entry) == 11, "Logic_Action_Entry layout");

// head_sum: the 8-bit sum of the record's bytes 0..50, which the passes leave alone.
// staged: the record's DevCtrlNum outputs in the room Logic_Index_Outputs_Room gave, or NULL
// when they are to be taken from rec.
void Logic_Index_Add_Action(uint16_t n, const DEV_ACTION_INFO *rec, uint8_t head_sum,
                            const Dev_Action_OutCfg *staged = nullptr);
// While a stage is lent: room for the next count outputs (at most DevCtrlNumMax) in the
// stage, for the build to normalise a record's outputs into; NULL without a stage.
Dev_Action_OutCfg *Logic_Index_Outputs_Room(uint8_t count);
// The delayed outputs in slot and output order, each with its action and what names its
// node (target type and address, loop); the actions that open a multi-press group (in slot
// order), the only ones that can number one.
struct __attribute__((packed)) Logic_Delayed_Output {
    uint16_t action;
    uint8_t DevType;
    uint8_t DevAddr;
    uint16_t DevOutputLoop;
};
uint16_t Logic_Index_Delayed_Count(void);
void Logic_Index_Delayed_Read(uint16_t first, uint16_t count, Logic_Delayed_Output *d);
uint16_t Logic_Index_Heads_Count(void);
void Logic_Index_Heads_Read(uint16_t first, uint16_t count, uint16_t *heads);
// While the scan builds the table it lends len bytes of RAM in which the entries and
// outputs gather before they go to the SRAM in runs, and cache_len bytes at cache_ram for
// the index's own use; the end writes what is left. Reads of the index come after the end.
// false: too little RAM, no stage (and cache_ram is not used).
bool Logic_Index_Stage_Begin(uint8_t *ram, uint16_t len, uint8_t *cache_ram, uint16_t cache_len);
void Logic_Index_Stage_End(void);
// count entries from action first; count outputs from output first (Dev_Action_OutCfg each).
void Logic_Index_Actions_Read(uint16_t first, uint16_t count, Logic_Action_Entry *e);
void Logic_Index_Outputs_Read(uint16_t first, uint16_t count, Dev_Action_OutCfg *cfg);
// Slot of the first record whose ActionNo is no, 0 when none.
uint32_t Logic_Index_ActionNo_First(uint16_t no);

// ---- device records (the start of the room logic, once the four lists are built)
// valid_at: LOGIC_DEV_VALID always, LOGIC_DEV_INVALID never, else 1 + the action whose pass
// made the record valid (a key panel's count written with a fresh check byte).
// rest_sum and action_coord serve the coordinates, which write DevCoord, ActionCoord and
// the check byte alone: rest_sum is the 8-bit sum of the bytes the check covers (data_len
// of them, the 50 of the header when data_len is out of range) but for the check byte,
// DevCoord and ActionCoord; action_coord is ActionCoord as it stands.
#define LOGIC_DEV_VALID 0u
#define LOGIC_DEV_INVALID 0xFFFFu
struct __attribute__((packed)) Logic_Dev_Entry {
    uint8_t type;
    uint8_t addr;
    uint16_t valid_at;
    uint8_t rest_sum;
    uint16_t action_coord;
};
#define LOGIC_DEV_ENTRIES_MAX 79u
#define LOGIC_DEV_BUCKETS 64u
struct Logic_Dev_Table {
    uint8_t count; // slots from 0x100 up to the end of the local list
    Logic_Dev_Entry e[LOGIC_DEV_ENTRIES_MAX];
    // The records of each (type, address) bucket in slot order (0xFF ends a chain), made
    // when the table is built or loaded; only count and e are kept in the SRAM.
    uint8_t first_of_bucket[LOGIC_DEV_BUCKETS];
    uint8_t next[LOGIC_DEV_ENTRIES_MAX];
};
// Reads every record once (header and private data into rec_buf, SRAM_Device_List_Size
// bytes) for its entry, and keeps the table in the SRAM.
void Logic_Index_Devices_Build(Logic_Dev_Table *t, uint8_t *rec_buf);
// The entry's rest_sum after the record's header hdr was written with a fresh check byte.
void Logic_Index_Device_Rewritten(Logic_Dev_Entry *e, const uint8_t *hdr);
void Logic_Index_Devices_Load(Logic_Dev_Table *t);
void Logic_Index_Devices_Save(const Logic_Dev_Table *t);
// As Find_AllDevice_List_Information: the first valid record with type and addr, or 0. The
// lookup sees the check bytes as they stood when action `at` looked (`outputs`: at its
// outputs, after its own key panel count; else at its input); LOGIC_INDEX_NONE: now.
uint32_t Logic_Index_Find_Device(const Logic_Dev_Table *t, uint8_t type, uint8_t addr, uint16_t at, bool outputs);
// As Find_AllDevice_List_Information2 with list selector 2: the ACTIVE list only, by the
// port managers' counts, whatever the check byte; 0 when none.
uint32_t Logic_Index_Find_Active(const Logic_Dev_Table *t, uint8_t type, uint8_t addr);

// First action of each device record (the coordinates' ActionCoord).
#define LOGIC_NO_ACTION 0xFFFFu
void Logic_Index_First_Actions_Save(const uint16_t first[LOGIC_DEV_ENTRIES_MAX]);
void Logic_Index_First_Actions_Load(uint16_t first[LOGIC_DEV_ENTRIES_MAX]);

// ---- delay nodes (kept by Add_DevDly_To_List)
// Node index of (target, loop) among the first count nodes, LOGIC_INDEX_NONE when none; then
// *free_bucket (may be NULL) is where a new node count of that key is noted.
uint16_t Logic_Index_Dly_Find(uint32_t target, uint16_t loop, uint16_t count, uint32_t *free_bucket = nullptr);
// Notes node n at the bucket the failed find gave.
void Logic_Index_Dly_Add(uint32_t free_bucket, uint16_t n);
// While nodes are made from none (DevDlyNum 0), the index may keep in ram which buckets they
// take, so that a probe ends at a free bucket without reading it, and gather the new nodes
// in nodes_len bytes at nodes before they go to the SRAM in runs; until the end, which
// writes what is left. Meanwhile nothing but the index's probes reads the nodes.
#define LOGIC_DLY_MAP_LEN 512u
void Logic_Index_Dly_Map_Begin(uint8_t ram[LOGIC_DLY_MAP_LEN], uint8_t *nodes, uint16_t nodes_len);
void Logic_Index_Dly_Map_End(void);
// Where node n is to be made: in the RAM of the map when it gathers nodes and n is the next,
// else NULL (the caller writes the node itself). Logic_Index_Dly_Node_Made: it is made.
Struct_Dev_Dly *Logic_Index_Dly_Node_Room(uint16_t n);
void Logic_Index_Dly_Node_Made(void);
// A bit of a 4096-bit filter for (target, loop): clear means no node has that key.
uint16_t Logic_Index_Dly_Filter_Bit(uint32_t target, uint16_t loop);
// The node each delayed output got in the first pass (LOGIC_INDEX_NONE: none), in its order.
void Logic_Index_Dly_Picks_Write(uint32_t first, uint16_t count, const uint16_t *picks);
void Logic_Index_Dly_Picks_Read(uint32_t first, uint16_t count, uint16_t *picks);
