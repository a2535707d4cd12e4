/*
 * Drives relay outputs by comparing each channel's wanted state with the last one handled and
 * passing on the differences. Each polling call reads the record from SRAM into a local copy,
 * works on it and writes it back, so flags, counters and sequence numbers survive between calls
 * only through that write. For the H3 module the polling side sends set frames and then queries,
 * while the reply side clears the flags that keep them going. The N7 path sends no frame itself
 * and hands its pending channels to another record.
 */
#include "bus/relay_module.h"

#include <cstring>

#include "board/checksum.h"
#include "board/cpu_cost.h"
#include "board/debug.h"
#include "board/event_log.h"
#include "board/spi_sram.h"
#include "board/uart.h"
#include "bus/dev_fun.h"
#include "chip.h"
#include "net/room_state.h"

namespace {

constexpr uint16_t PRIV_LEN = sizeof(NOR_HVOUT_INFO);

uint8_t *bytes_of(NOR_HVOUT_INFO *p) { return reinterpret_cast<uint8_t *>(p); }

// GBK texts of the relay take-over.
const char TEXT_RELAY_INIT_ON[] = "\xbc\xcc\xb5\xe7\xc6\xf7 \xb3\xf5\xca\xbc\xbb\xaf:\xb5\xda%d\xc2\xb7 \xbf\xaa";  // relay start-up: channel %d on
const char TEXT_RELAY_INIT_OFF[] = "\xbc\xcc\xb5\xe7\xc6\xf7 \xb3\xf5\xca\xbc\xbb\xaf:\xb5\xda%d\xc2\xb7 \xb9\xd8"; // relay start-up: channel %d off
const char TEXT_RELAY_PENDING[] = "\xbc\xcc\xb5\xe7\xc6\xf7\xbf\xd8\xd6\xc6\xb1\xea\xd6\xbe\xd6\xc3\xce\xbb:\xb5\xda%d\xc2\xb7"; // relay change flagged: channel %d

// The number advances in the record copy only, so the caller must write the record back or the
// next frame repeats it.
uint8_t next_sn(NOR_HVOUT_INFO *p) {
    uint8_t sn = p->RELAYSn;
    KZR_SN_Get(&sn, H3RELAYSnMin, H3RELAYSnMax);
    p->RELAYSn = sn;
    return sn;
}

void send_query(const Device_Public_Information_G &h, NOR_HVOUT_INFO *p) {
    // The 0 before the command keeps the checksum's place until the frame is sealed.
    uint8_t f[H3EXPAND_QUERY_LEN] = {0, next_sn(p), H3EXPANDTYPE, h.addr, H3EXPAND_QUERY_LEN, 0, H3EXPAND_QUERY_CMD};
    KZR_Bus_Frame_Seal(f, sizeof f, PKT_CHKSUM);
    MCU485_SendString(h.port, f, sizeof f);
}

// The two offline marks are handled apart: DevOffline decides whether the return is logged,
// DevOfflineLast whether the fault state is cleared. Once both say online, further calls only
// reset the send count.
void note_online(const Device_Public_Information_G &h, NOR_HVOUT_INFO *p) {
    if (p->DevOffline == DEV_IS_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "DevHVoutInfo LogInfo_Device_Online...........");
        LOG_Device_Online_Record(h.type, h.addr, 1);
    }
    p->DevSendCnt = 0;
    p->DevOffline = DEV_IS_ONLINE;
    if (p->DevOfflineLast == DEV_IS_OFFLINE) {
        p->DevOfflineLast = DEV_IS_ONLINE;
        Write_Device_Fault_State(h.type, h.addr, In_ErrFun_LineState, 0);
    }
}

} // namespace

void TQM_RS485_H3RELAY_Data_Init(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv) {
    hdr->polling_cf = DEV_FUN_ID_H3RELAY_POLLING;
    hdr->processing_cf = DEV_FUN_ID_H3RELAY_PROCESSING;
    if (priv->HVoutLoopValidNum > H3RELAY_SET_CHANNELS)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "H3 relay %d: channels %d-%d are read back, the set frame cannot switch them",
                    hdr->addr, H3RELAY_SET_CHANNELS + 1, priv->HVoutLoopValidNum);
}

void TQM_RS485_N7RELAY_Data_Init(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv) {
    hdr->polling_cf = DEV_FUN_ID_N7RELAY_POLLING;
    hdr->processing_cf = DEV_FUN_ID_N7RELAY_PROCESSING;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s loops:%d", __func__, priv->HVoutLoopValidNum);
}

// ---------------------------------------------------------------- H3 relay module

void TQM_Rs485_H3RELAY_Set_Frame(const Device_Public_Information_G *hdr, const NOR_HVOUT_INFO *priv, uint8_t sn,
                                 uint8_t *f) {
    // The channel bits are ORed in below, so the frame must start at zero. Channels past the loop
    // count stay 00, which is neither on nor off.
    std::memset(f, 0, H3EXPANDCTRLLEN);
    f[PKT_ADD_FM] = 0;
    f[PKT_TYPE] = sn;
    f[PKT_DevType] = H3EXPANDTYPE;
    f[PKT_ADD_TO] = hdr->addr;
    f[PKT_LEN] = H3EXPANDCTRLLEN;
    f[PKT_CMD] = H3EXPAND_SET_CMD;
    uint8_t n = HVout_Loops(*priv);
    // Twenty channels at four a byte fill the five parameter bytes up to the frame's end; a higher
    // count would write past it.
    if (n > H3RELAY_SET_CHANNELS) n = H3RELAY_SET_CHANNELS;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        uint8_t bits = priv->DevHVoutState[i] == 1 ? 2 : 1;
        // Example: index 5 switched on gives 2 << 2 = 0x08 in the second parameter byte. Any state
        // other than 1 is sent as off.
        f[PKT_PARA + i / 4] = uint8_t(f[PKT_PARA + i / 4] | (bits << (2 * (i % 4))));
    }
    KZR_Bus_Frame_Seal(f, H3EXPANDCTRLLEN, PKT_CHKSUM);
}

void TQM_Rs485_H3RELAY_Ctrl(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv) {
    uint8_t f[H3EXPANDCTRLLEN];
    TQM_Rs485_H3RELAY_Set_Frame(hdr, priv, next_sn(priv), f);
    MCU485_SendString(hdr->port, f, sizeof f);
    LOG_Device_COMM_Send_Control_Record(hdr->port, hdr->baud, f, sizeof f);
}

// Without an acknowledgement a change gives four set frames: the count goes 3, 2, 1, 0 over three
// polls, and the fourth clears DevChangeFlag but still sends. One query follows. An
// acknowledgement after the first set frame leaves a count of 2, enough for up to three queries
// until a read-back arrives.
uint8_t TQM_H3RELAYCycleCtrl(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G h;
    NOR_HVOUT_INFO p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    const uint8_t n = HVout_Loops(p);
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        if (p.DevHVoutState[i] == p.DevHVoutStateLast[i]) continue;
        p.DevChangeFlag = 1;
        p.HVoutCtrlCnt = H3RELAY_CTRL_SENDS;
        // The change is marked as seen at once; from here DevChangeFlag keeps the resends going.
        // Another change meanwhile starts the count again.
        p.DevHVoutStateLast[i] = p.DevHVoutState[i];
        p.H3Relay_ReadFlag = 1;
    }
    if (p.DevChangeFlag == 1) {
        if (p.HVoutCtrlCnt > 0) p.HVoutCtrlCnt--;
        else p.DevChangeFlag = 0;
        TQM_Rs485_H3RELAY_Ctrl(&h, &p);
    } else if (p.H3Relay_ReadFlag == 1) {
        // The queries that follow a change read the module's states back.
        if (p.HVoutCtrlCnt > 0) p.HVoutCtrlCnt--;
        else p.H3Relay_ReadFlag = 0;
        send_query(h, &p);
    } else {
        // No write-back is needed: a difference found above would have set DevChangeFlag, so the
        // copy is unchanged here.
        return 0;
    }
    // The tracker holds copies of the three fields, so its results must be put back before the
    // record is written.
    Dev_Online_Track t{p.DevSendCnt, p.DevOffline, p.DevOfflineLast};
    KZR_Dev_Offline_Note_Send(h.type, h.addr, H3RELAY_OFFLINE_SENDS, &p.comm_record, &t);
    p.DevSendCnt = t.send_cnt;
    p.DevOffline = t.offline;
    p.DevOfflineLast = t.offline_last;
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    return 1;
}

uint8_t TQM_Rs485_H3RELAY_Reply(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *p, const uint8_t *f, uint16_t len,
                                uint8_t *write) {
    CPU_CHARGE(CPU_COST_TASK);
    *write = 0;
    // Checked before any byte is read: 7 bytes is the shortest frame that reaches the command
    // byte.
    if (len > RECDATALENMAX || (len != H3EXPAND_ACK_LEN && len != H3EXPAND_STATE_LEN)) return 1;
    if (f[PKT_ADD_FM] != hdr->addr || CheckSum(f, len) != 0) return 1;
    // From here the copy differs from the record, so it is written back even if the command is
    // then refused.
    KZR_Communication_Record(&p->comm_record, KZR_COMM_OPT_REPLY, 1);
    *write = 1;
    switch (f[PKT_CMD]) {
    case H3EXPAND_ACK_CMD:
        note_online(*hdr, p);
        // H3Relay_ReadFlag stays set, so the next poll turns from set frames to queries.
        p->DevChangeFlag = 0;
        LOG_Device_COMM_Control_Reply_Record(hdr->port, hdr->baud, f, len);
        return 0;
    case H3EXPAND_STATE_CMD: {
        // The read-back holds three state bytes: a shorter frame holds none.
        if (len != H3EXPAND_STATE_LEN) return 1;
        p->DevSendCnt = 0;
        // States read back while a set frame is due, or for a channel changed since the
        // last poll, are older than the wanted state: they change nothing.
        if (p->DevChangeFlag == 1) return 0;
        p->H3Relay_ReadFlag = 0;
        // The lowest channel is in the lowest bit of the first state byte. Example: index 9 is bit
        // 1 of f[8].
        const uint32_t bits = uint32_t(f[7]) | (uint32_t(f[8]) << 8) | (uint32_t(f[9]) << 16);
        const uint8_t n = HVout_Loops(*p);
        CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
        for (uint8_t i = 0; i < n; i++) {
            if (p->DevHVoutState[i] != p->DevHVoutStateLast[i]) continue;
            const uint8_t reported = (bits >> i) & 1u;
            if (reported == p->DevHVoutState[i]) continue;
            p->DevHVoutState[i] = reported;
            // The server counts channels from 1 and takes 1 for on, 2 for off: index 4 found off
            // is reported as channel 5, state 2.
            Udp_Addtion_Roomstate(hdr->type, hdr->addr, uint16_t(i + 1), reported ? 1 : 2);
        }
        return 0;
    }
    default: return 1;
    }
}

uint8_t TQM_Rs485_H3RELAY_Check(uint32_t rec, uint32_t frame_addr, uint16_t len) {
    CPU_CHARGE(CPU_COST_TASK);
    // The length must be limited before the read, since the buffer holds RECDATALENMAX bytes.
    if (len > RECDATALENMAX) return 1;
    uint8_t f[RECDATALENMAX];
    SRAM_Read_Buff(f, len, frame_addr);
    Device_Public_Information_G h;
    NOR_HVOUT_INFO p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    uint8_t write = 0;
    uint8_t r = TQM_Rs485_H3RELAY_Reply(&h, &p, f, len, &write);
    if (write) Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    return r;
}

// ---------------------------------------------------------------- N7 relay

uint8_t TQM_Rs485_N7RELAY_Ctrl(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *p, uint32_t io_rec) {
    (void)hdr;
    const uint8_t n = HVout_Loops(*p);
    uint32_t mask = 0, on = 0;
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        // DevChangeFlag holds one bit per channel here, while the H3 driver uses it as a plain 0
        // or 1. Example: channels 0 and 3 pending with only 3 wanted on give mask 0x09 and on
        // 0x08.
        if (!(p->DevChangeFlag & (1u << i))) continue;
        mask |= 1u << i;
        if (p->DevHVoutState[i] == 1) on |= 1u << i;
    }
    // On refusal the bits stay set, so a later poll offers the same channels again.
    if (!BUS_N7IO_Relays_Set(io_rec, mask, on)) return 0;
    p->DevChangeFlag &= ~mask;
    return 1;
}

uint8_t TQM_N7RELAYCycleCtrl(uint32_t rec) {
    CPU_CHARGE(CPU_COST_TASK);
    Device_Public_Information_G h;
    NOR_HVOUT_INFO p;
    Dev_Record_Read(rec, &h, bytes_of(&p), PRIV_LEN);
    const uint32_t io_rec = p.DevN7IOAddr;
    // With no module record nothing is marked as seen, so a difference remains to be found later.
    if (io_rec == 0) return 0;
    const uint8_t n = HVout_Loops(p);
    bool any = false;
    // The module's relay states, once known, are where the channels start.
    uint32_t relays = 0;
    if (p.init_flag == 0 && BUS_N7IO_Relays_Known(io_rec, &relays)) {
        p.init_flag = 1;
        CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
        for (uint8_t i = 0; i < n; i++) {
            const uint8_t st = (relays >> i) & 1u;
            // Both states are set alike, so taking over the module's relays does not count as a
            // change. Example: relays 0x05 starts channels 0 and 2 on and the others off.
            p.DevHVoutState[i] = st;
            p.DevHVoutStateLast[i] = st;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, st ? TEXT_RELAY_INIT_ON : TEXT_RELAY_INIT_OFF, i);
        }
        any = true;
    }
    CPU_CHARGE(CPU_COST_SCAN_ITEM * n);
    for (uint8_t i = 0; i < n; i++) {
        if (p.DevHVoutState[i] == p.DevHVoutStateLast[i]) continue;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, TEXT_RELAY_PENDING, i);
        // If a channel changes again before the handover its bit is already set, and the state
        // read at the handover is the newest one.
        p.DevChangeFlag |= 1u << i;
        p.HVoutCtrlCnt = H3RELAY_CTRL_SENDS;
        p.DevHVoutStateLast[i] = p.DevHVoutState[i];
        any = true;
    }
    if (!any && p.DevChangeFlag == 0) return 0;
    // Changes wait in DevChangeFlag while the module record cannot take them.
    TQM_Rs485_N7RELAY_Ctrl(&h, &p, io_rec);
    // Written even when the handover was refused; otherwise the new pending bits would be lost.
    Dev_Record_Write(rec, &h, bytes_of(&p), PRIV_LEN);
    return 0;
}

uint8_t TQM_Rs485_N7RELAY_Check(uint32_t rec, uint32_t frame_addr, uint16_t len) {
    (void)rec;
    (void)frame_addr;
    (void)len;
    return 1;
}
