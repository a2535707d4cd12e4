// The UDP layer once the link is up (Udp_Internal_Task) and the communication task
// (KZR_UDP_Comm_Task): registration with the server, heartbeat, server silence, and the due
// reports of active_cmd_flag served one at a time, lowest bit first, with acknowledgement
// and retransmission; also the delayed system-information reply of a LAN search.
#pragma once

#include <cstdint>

enum UDP_INTERNAL_STA : uint8_t {
    STA_INIT = 0,
    STA_INIT_WAIT = 1,
    STA_INIT_IDLE = 2,
    STA_SEND_RETRY = 8, // the running state
};

// Due-report bits of active_cmd_flag.
#define UDP_ActSend_PowerChange_Flag 0x01u // 0x35, acknowledged
#define UDP_ActSend_DevState_Flag 0x02u    // 0x36, acknowledged
#define UDP_ActSend_Periodic_Flag 0x04u    // 0x34
#define UDP_ActSend_Reboot_Flag 0x08u      // 0x33, acknowledged
#define UDP_ActSend_RoomState_Flag 0x10u   // 0x32 room-rent query, acknowledged
#define UDP_ActSend_TimeSync_Flag 0x20u    // 0x08 time query, acknowledged
#define UDP_ActSend_Heart_Flag 0x40u       // 0x02
#define UDP_ACTSEND_BITS 7u

// The sender of each due bit, by bit number (0x01 -> [0] .. 0x40 -> [6]). A sender builds
// and sends its frame and returns the library's result (1 when it sent nothing). Senders of
// acknowledged reports take their number from UDP_Exchange_Frame_No. The table is RAM so
// that a test can put a fixture sender in a slot.
typedef uint8_t (*UDP_Report_Sender)(void);
extern UDP_Report_Sender UDP_Report_Senders[UDP_ACTSEND_BITS];

// The frame number of the exchange in progress: a first transmission (udp_retry_cnt 0)
// takes the next number and keeps it; a retransmission repeats it, whatever other frames
// the unit has numbered meanwhile.
uint16_t UDP_Exchange_Frame_No(void);

// The common acknowledgement rule, for the handlers of the acknowledged replies: the CRC
// (0xF0 when wrong), then the exchange's number (1 when another, or when the exchange in
// progress is of another kind); an accepted reply ends the
// exchange of its bit (udp_send_flag 0, the bit cleared) and is a sign of life of the server.
// 0 when accepted: the caller then does its kind's own work.
uint8_t Udp_Internal_Report_Ack(const uint8_t *data, uint16_t len, uint8_t bit);

// Once per main-loop pass while the link is complete.
void Udp_Internal_Task(void);
// Paces itself to 100-ms steps; the delayed system-information reply runs on every call.
void KZR_UDP_Comm_Task(void);
