// Server and PC commands over UDP: device control, season table, register read and write,
// event-log upload settings, day and night hours, and the executor of queued device-control
// records. Handlers take (data, length, source IP, source port) and answer 0 done, 0xF0 CRC
// error, other small values ignored; until the commands are built they answer 1.
#pragma once

#include <cstdint>

uint8_t Udp_Internal_Device_Control_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port); // 0x0F
uint8_t Udp_Internal_SingleTempCtrl_dis(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);     // 0x13
uint8_t Udp_Internal_ReadRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);   // 0x30
uint8_t Udp_Internal_WriteRegister_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);  // 0x31
uint8_t Udp_Internal_TFTPDNSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);      // 0xD9
uint8_t Udp_Internal_TFTPData_Read_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);  // 0xDA
uint8_t Udp_Internal_DayTimeSet_Process(const uint8_t *data, uint16_t len, const uint8_t ip[4], uint16_t port);     // 0xDB

// Runs the queued device-control records of the server's batches (running state of the UDP
// layer, after the communication task).
void Udp_Internal_Dev_Control_Processing(void);
