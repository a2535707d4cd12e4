#include "net/room_state.h"

#include "board/debug.h"
#include "board/packed.h"
#include "board/spi_sram.h"

namespace {
constexpr uint32_t RING_START = SRAM_RoomState_Start_Addr;
constexpr uint32_t RING_END = SRAM_RoomState_End_Addr;
static_assert(ROOMSTATE_RING_BYTES % ROOMSTATE_RECORD_LEN == 0, "records never straddle the wrap");

bool ring_pointer_valid(uint32_t p) { return p >= RING_START && p <= RING_END; }

// Position within the ring; the end of the area is the same place as its start.
uint32_t ring_off(uint32_t p) { return p == RING_END ? 0 : p - RING_START; }
uint32_t ring_dist(uint32_t from, uint32_t to) {
    return (ring_off(to) + ROOMSTATE_RING_BYTES - ring_off(from)) % ROOMSTATE_RING_BYTES;
}
uint32_t ring_advance(uint32_t p, uint32_t n) { return RING_START + (ring_off(p) + n) % ROOMSTATE_RING_BYTES; }

void ring_set_all(uint32_t p) {
    SRAM_Write_DW(p, SRAM_RoomState_WritePtr_Addr);
    SRAM_Write_DW(p, SRAM_RoomState_ReadPtr_Addr);
    SRAM_Write_DW(p, SRAM_RoomState_InFlight_Addr);
}

// The ring is full: the oldest record gives way to the new one. The in-flight pointer goes
// with the read pointer when the read pointer passes it (no batch in flight, or a stale
// value), so that an acknowledgement cannot move the read pointer back over the ring.
void ring_drop_oldest(uint32_t w, uint32_t r) {
    const uint32_t f = SRAM_Read_DW(SRAM_RoomState_InFlight_Addr);
    const uint32_t new_r = ring_advance(r, ROOMSTATE_RECORD_LEN);
    const bool passed =
        !ring_pointer_valid(f) || ring_dist(r, f) < ROOMSTATE_RECORD_LEN || ring_dist(r, f) > ring_dist(r, w);
    SRAM_Write_DW(new_r, SRAM_RoomState_ReadPtr_Addr);
    if (passed) SRAM_Write_DW(new_r, SRAM_RoomState_InFlight_Addr);
    Dbg_Println(DBG_BIT_NET_STATUS, "%s ring full, oldest record dropped, read %08X", __func__, unsigned(new_r));
}
} // namespace

void Udp_Addtion_Roomstate(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    uint32_t w = SRAM_Read_DW(SRAM_RoomState_WritePtr_Addr);
    uint32_t r = SRAM_Read_DW(SRAM_RoomState_ReadPtr_Addr);
    if (!ring_pointer_valid(w) || !ring_pointer_valid(r)) {
        ring_set_all(RING_START);
        w = r = RING_START;
    }

    uint8_t rec[ROOMSTATE_RECORD_LEN];
    rec[0] = type;
    rec[1] = addr;
    put_u16(rec, 2, loop);
    put_u16(rec, 4, state);

    uint32_t fit = ROOMSTATE_RECORD_LEN; // bytes that go in before the end of the area
    uint32_t new_w;
    if (w + ROOMSTATE_RECORD_LEN > RING_END) {
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep_1 %08X!!!", __func__, unsigned(w));
        fit = RING_END - w;
        new_w = RING_START + (ROOMSTATE_RECORD_LEN - fit);
    } else {
        new_w = w + ROOMSTATE_RECORD_LEN;
    }

    if (ring_off(new_w) == ring_off(r)) ring_drop_oldest(w, r);

    if (fit != 0) SRAM_Write_Buff(rec, uint16_t(fit), w);
    if (fit < ROOMSTATE_RECORD_LEN) SRAM_Write_Buff(rec + fit, uint16_t(ROOMSTATE_RECORD_LEN - fit), RING_START);
    SRAM_Write_DW(new_w, SRAM_RoomState_WritePtr_Addr);
}

void Udp_RoomState_Ring_Reset(void) { ring_set_all(RING_START); }

void DevFault_Ring_Reset(void) {
    SRAM_Write_DW(SRAM_DevFault_Start_Addr, SRAM_DevFault_WritePtr_Addr);
    SRAM_Write_DW(SRAM_DevFault_Start_Addr, SRAM_DevFault_ReadPtr_Addr);
    SRAM_Write_DW(SRAM_DevFault_Start_Addr, SRAM_DevFault_InFlight_Addr);
}

void Udp_PowerChange_Block_Clear(void) {
    for (uint32_t a = SRAM_PowerChange_Pending_Addr; a <= SRAM_PowerChange_Periodic_Addr; a++) SRAM_Write_Byte(0, a);
    for (uint32_t ch = 0; ch < POWERCHANGE_CHANNELS; ch++) SRAM_Write_DW(0, SRAM_PowerChange_Stamp_Addr(ch));
}
