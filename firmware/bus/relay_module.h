// Relay module drivers: the module side of a relay output record (local/hv_output.h),
// chosen by its Protocol.
//
// H3 relay module (protocol 2), a bus module of its own on the POLL or BUS port: a change
// of the wanted states is sent in a set frame (0x20) up to 4 times until the module
// acknowledges it (0x30), then queries (0x24) read the module's states back (0x34); a
// channel the module reports otherwise is taken over as the wanted state and reported to
// the server. Frames: [0][sequence 8..15][0x0E][address][length][checksum][command]; the
// set frame carries 2 bits a channel from byte 7 (01 off, 10 on) for channels 1-20 in its
// 12 bytes, so channels 21-24 of a larger module are read back but cannot be switched.
//
// N7 relay (protocol 1, address 0 on the BUS list): the bus I/O module's relays. It sends
// nothing: its polling function copies changed channels into the bus I/O module's record,
// whose own polling function sends them, and returns 0 so that the engine goes on at once.
#pragma once

#include <cstdint>

#include "bus/dev_list.h"
#include "devices/bus_io.h"
#include "local/hv_output.h"

#define H3EXPANDTYPE 0x0Eu
#define H3EXPANDCTRLLEN 12u
#define H3EXPAND_QUERY_LEN 7u
#define H3EXPAND_ACK_LEN 7u
#define H3EXPAND_STATE_LEN 10u
#define H3EXPAND_SET_CMD 0x20u
#define H3EXPAND_QUERY_CMD 0x24u
#define H3EXPAND_ACK_CMD 0x30u
#define H3EXPAND_STATE_CMD 0x34u
#define H3RELAYSnMin 8u
#define H3RELAYSnMax 15u
#define H3RELAY_SET_CHANNELS 20u // channels the set frame carries
#define H3RELAY_OFFLINE_SENDS 4u
#define H3RELAY_CTRL_SENDS 3u    // resends of a change after its first send
#define RECDATALENMAX 24u        // longest frame the H3 relay check looks at

// Sub-inits called by the relay creation: they fill the polling and processing functions.
void TQM_RS485_H3RELAY_Data_Init(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv);
void TQM_RS485_N7RELAY_Data_Init(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv);

// H3 relay: polling function (1 sent, 0 nothing due) and processing function (0 accepted).
uint8_t TQM_H3RELAYCycleCtrl(uint32_t rec);
uint8_t TQM_Rs485_H3RELAY_Check(uint32_t rec, uint32_t frame_addr, uint16_t len);
// The H3 reply check on RAM copies: the frame is exactly len bytes. 0 accepted, 1 refused;
// *write says whether the copies changed and must be written back.
uint8_t TQM_Rs485_H3RELAY_Reply(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv, const uint8_t *frame,
                                uint16_t len, uint8_t *write);
// Builds and sends the set frame with the wanted state of every switchable channel.
void TQM_Rs485_H3RELAY_Ctrl(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv);
// The set frame of a record copy (sequence byte given), 12 bytes.
void TQM_Rs485_H3RELAY_Set_Frame(const Device_Public_Information_G *hdr, const NOR_HVOUT_INFO *priv, uint8_t sn,
                                 uint8_t *frame);

// N7 relay: polling function (always 0) and processing function (refuses every frame).
uint8_t TQM_N7RELAYCycleCtrl(uint32_t rec);
uint8_t TQM_Rs485_N7RELAY_Check(uint32_t rec, uint32_t frame_addr, uint16_t len);
// Copies the channels whose bit is set in DevChangeFlag into the record of the bus I/O
// module at io_rec (0 off: mode 1, 1 on: mode 2), marked pending there; their bits are
// cleared. 0 when the module record is not valid (nothing changes).
uint8_t TQM_Rs485_N7RELAY_Ctrl(Device_Public_Information_G *hdr, NOR_HVOUT_INFO *priv, uint32_t io_rec);
