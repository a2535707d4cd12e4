#include "bus/dev_fun.h"

#include "pctest/pc_test.h"

namespace {
// Constant, so that the table lives in flash.
constexpr Dev_Fun_Entry Dev_Fun_Table[DEV_FUN_ID_COUNT] = {
    {DEV_FUN_KIND_NONE, {.polling = nullptr}},                                   // DEV_FUN_ID_NONE
    {DEV_FUN_KIND_PROCESSING, {.processing = KZR_PC_DEVICE_TEST_Data_Processing}}, // DEV_FUN_ID_PC_TEST_PROCESSING
};
} // namespace

__attribute__((weak)) const Dev_Fun_Entry *Dev_Fun_Test_Entry(uint32_t index) {
    (void)index;
    return nullptr;
}

const Dev_Fun_Entry *Dev_Fun_Lookup(uint32_t slot, uint8_t kind) {
    if (slot == DEV_FUN_SLOT_NONE || slot == DEV_FUN_SLOT_UNSET) return nullptr;
    const Dev_Fun_Entry *e;
    if (slot >= DEV_FUN_TEST_ID_BASE) {
        e = Dev_Fun_Test_Entry(slot - DEV_FUN_TEST_ID_BASE);
        if (e == nullptr) return nullptr;
    } else if (slot < DEV_FUN_ID_COUNT) {
        e = &Dev_Fun_Table[slot];
    } else {
        return nullptr;
    }
    if (e->kind != kind || kind == DEV_FUN_KIND_NONE) return nullptr;
    return e;
}

uint8_t Dev_Fun_Call_Polling(uint32_t slot, uint32_t rec, uint8_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_POLLING);
    if (e == nullptr) return 0;
    uint8_t r = e->fn.polling(rec);
    if (result != nullptr) *result = r;
    return 1;
}

uint8_t Dev_Fun_Call_Processing(uint32_t slot, uint32_t rec, uint32_t frame_addr, uint16_t len, uint8_t *result) {
    const Dev_Fun_Entry *e = Dev_Fun_Lookup(slot, DEV_FUN_KIND_PROCESSING);
    if (e == nullptr) return 0;
    uint8_t r = e->fn.processing(rec, frame_addr, len);
    if (result != nullptr) *result = r;
    return 1;
}
