// Readers of the two report rings for tests: the records queued since the rings were last
// emptied (read pointer to write pointer), read directly from the SPI SRAM.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "board/sram_map.h"
#include "board_fixture.h"
#include "bus/dev_list.h"

// (type, addr, loop, state) of a room-state record.
using RoomStateRec = std::tuple<uint8_t, uint8_t, uint16_t, uint16_t>;
// (type, addr, fault type, fault state) of a device-fault record.
using FaultRec = std::tuple<uint8_t, uint8_t, uint8_t, uint8_t>;

inline std::vector<RoomStateRec> roomstate_records() {
    std::vector<RoomStateRec> out;
    uint32_t r = sram_dw(SRAM_RoomState_ReadPtr_Addr), w = sram_dw(SRAM_RoomState_WritePtr_Addr);
    const uint8_t *s = hb_sram();
    for (uint32_t p = r; p + 6 <= w; p += 6)
        out.emplace_back(s[p], s[p + 1], uint16_t(s[p + 2] | s[p + 3] << 8), uint16_t(s[p + 4] | s[p + 5] << 8));
    return out;
}

inline std::vector<FaultRec> fault_records() {
    std::vector<FaultRec> out;
    uint32_t r = sram_dw(SRAM_DevFault_Readaddr), w = sram_dw(SRAM_DevFault_Writeaddr);
    const uint8_t *s = hb_sram();
    for (uint32_t p = r; p + 6 <= w; p += 6) out.emplace_back(s[p], s[p + 1], s[p + 4], s[p + 5]);
    return out;
}
