// Server reports and their acknowledgements: the power-change, device-state, periodic and
// reboot-reason reports, the room-rent and time queries, the scans that make reports due,
// and the server's room-rent command. The communication task calls the senders through its
// sender table (net/udp_comm.h) and the dispatcher calls the handlers.
//
// Reports carry: 0x35 the power-change channels pending since the last acknowledgement;
// 0x36 up to 26 room-state records and 26 device-fault records, the batch that the
// acknowledgement (or the abandoned exchange) retires from both rings; 0x34 the room's
// power, presence, services, rent, dim level and the thermostat and energy-monitor readings;
// 0x33 the launcher text and the reset reason; 0x32 and 0x08 ask for rent and time.
#pragma once

#include <cstdint>

// Scans at every scan tick: they set the due bits 0x01 and 0x02 of active_cmd_flag.
uint8_t UDP_ActSend_PowerChange_Scan_State(void); // returns the new pending bits
void Udp_Scan_Roomstate(void);

// Senders: the library's send result (0 sent), 1 when nothing was sent.
uint8_t Udp_Internal_Power_Change_Report_CMD(void); // 0x35
uint8_t Udp_Internal_RoomState(void);               // 0x36
uint8_t Udp_Internal_Periodic_Report_PackSend(void); // 0x34
uint8_t Udp_Internal_Reboot_Reason_Report_CMD(void); // 0x33
uint8_t Udp_Internal_GetRoomRent_CMD(void);          // 0x32
uint8_t Udp_Internal_GetTime_CMD(void);              // 0x08
// A device-state report abandoned after its last transmission: both ring read pointers move
// past the batch in flight, as an acknowledgement would move them.
void Udp_Internal_RoomState_Drop_Batch(void);

// Acknowledgement handlers (data, length): 0 accepted, 1 not the exchange's number, 0xF0
// CRC error.
uint8_t Udp_Internal_Power_Change_Report_Process(const uint8_t *data, uint16_t len);
uint8_t Udp_Internal_RoomState_Process(const uint8_t *data, uint16_t len);
uint8_t Udp_Internal_Periodic_Report_Process(const uint8_t *data, uint16_t len);
uint8_t Udp_Internal_Reboot_Reason_Report_Process(const uint8_t *data, uint16_t len);
uint8_t Udp_Internal_GetRoomRent_Process(const uint8_t *data, uint16_t len);
uint8_t Udp_Internal_GetTime_Process(const uint8_t *data, uint16_t len);

// The periodic report's thermostat entries (8 bytes each: type 7, address, loop 0, length 3,
// state word of the state last queued for the server, tenths of the indoor temperature),
// in device-list order, at most max; returns their number.
uint8_t Find_TempDevice_List_Information(uint8_t *buf, uint8_t max);

// Server command 0x0C: set the room-rent state.
uint8_t Udp_Internal_RoomRent_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
