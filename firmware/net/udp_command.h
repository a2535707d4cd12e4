// Server and PC commands over UDP: device control, season table, register read and write,
// event-log upload settings, day and night hours, and the executor of queued device-control
// records. Handlers take (data, length, source IP, source port) and answer 0 done, 0xF0
// rejected (CRC or length; no reply then), other small values ignored. Replies go to the
// sender and carry the request's number.
#pragma once

#include <cstdint>

// 0x0F: a batch of 6-byte device actions (type, address, loop counted from 1, state),
// stored in the SPI SRAM for the executor; a batch repeated by its sender under the same
// number is acknowledged but not stored again.
uint8_t Udp_Internal_Device_Control_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// 0x13: the season table (two bits a month) into register SeasonStatus.
uint8_t Udp_Internal_SingleTempCtrl_dis(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// 0x30 and 0x31: register words of the block's working copy by offset (at most 0x6FC).
uint8_t Udp_Internal_ReadRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
uint8_t Udp_Internal_WriteRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// 0xD9 and 0xDA: the event-log upload settings, set and read.
uint8_t Udp_Internal_TFTPDNSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
uint8_t Udp_Internal_TFTPData_Read_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);
// 0xDB: the day start and end hours.
uint8_t Udp_Internal_DayTimeSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);

// Runs the stored batch, all its records in one visit, at most once per 10 ms (running
// state of the UDP layer, after the communication task): each record goes to DevActionCtrl
// with its loop counted from 0 (a scene request, type 0, keeps its scene number and is
// written to the event log; a thermostat is first marked as controlled from the network).
void Udp_Internal_Dev_Control_Processing(void);

// Marks the thermostat a device action names (type 7, its address) as controlled from the
// network with the action's state; 1 when there is no such thermostat.
uint8_t Find_TempDevice_Set_NetCtrlFlag(const uint8_t *record);

// Observer of every record the executor hands to DevActionCtrl (NULL when unused), for
// tests and tools.
typedef void (*Udp_DevCtrl_Observer)(const uint8_t record[6]);
extern Udp_DevCtrl_Observer Udp_DevCtrl_Hook;
